/*
 * Creates a new document in a folder under a name that isn't taken, either as an entry in the
 * engine or as a file on disk. CreateNewDocument tries CreateCloudDocument first, which takes over
 * when the engine reports the folder as excluded from sync. Otherwise it writes the file itself,
 * counting the name up until an exclusive create succeeds, and passes the final name to the open
 * browser's view. Both ways build their numbered names with NumberedPath.
 */
#include "client/finder/views/new_document_creator.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "client/coresync/download_service.h"
#include "client/finder/finder.h"
#include "client/finder/views/finder_pieces.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"

// Stands outside any namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
static void InitTemplates() {
  Q_INIT_RESOURCE(templates);
}

namespace {

// How many numbered names are tried before giving up.
constexpr int kMaxNumber = 10000;

size_t NameStart(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? 0 : slash + 1;
}

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty() || folder.back() == u'/')
    return folder + name;
  return folder + u"/" + name;
}

// Creates `path` exclusively with `bytes`: 1 made, 0 the name is taken,
// -1 failed otherwise.
int CreateExclusive(const std::string& path,
                    const std::vector<unsigned char>& bytes) {
  // O_EXCL makes the check and the creation one step, so a file that another program makes in
  // between is reported as taken and not overwritten.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return errno == EEXIST ? 0 : -1;
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so the loop goes on from `done`. With no bytes it
    // is skipped and the file stays empty.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(path.c_str());  // ours, just made: no half workbook stays
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 ? 1 : -1;
}

}  // namespace

NewDocumentCreator* NewDocumentCreator::GetInstance() {
  // Made on first use; the UI thread is the only caller.
  static NewDocumentCreator* instance = new NewDocumentCreator();
  return instance;
}

// Compares the ending exactly, including case: "a.docx" gives 1, "a.DOCX" gives -1.
int NewDocumentCreator::DocumentKind(const std::u16string& path) {
  auto ends = [&](const std::u16string& ext) {
    return path.size() >= ext.size() &&
           path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
  };
  if (ends(u".txt"))
    return 0;
  if (ends(u".docx"))
    return 1;
  if (ends(u".pptx"))
    return 2;
  if (ends(u".xlsx"))
    return 3;
  return -1;
}

std::u16string NewDocumentCreator::NumberedPath(const std::u16string& path,
                                                int k) {
  const size_t start = NameStart(path);
  size_t dot = path.rfind(u'.');
  // A dot in a folder's name doesn't start an extension: "/a.b/note" becomes "/a.b/note (2)",
  // while "/a/x.tar.gz" becomes "/a/x.tar (2).gz".
  if (dot == std::u16string::npos || dot < start)
    dot = path.size();
  return path.substr(0, dot) + u" (" +
         platform::utf8_to_utf16(std::to_string(k)) + u")" + path.substr(dot);
}

std::vector<unsigned char> NewDocumentCreator::WorkbookTemplate() {
  static const bool once = (InitTemplates(), true);
  (void)once;
  QFile file(":/zembra/templates/workbook.xlsx");
  if (!file.open(QIODevice::ReadOnly))
    return {};
  const QByteArray bytes = file.readAll();
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::u16string NewDocumentCreator::MakeUniqueCloudPath(
    const std::u16string& path) {
  DownloadService* service = DownloadService::GetInstance();
  IPlexa2* engine = service ? service->plexa2() : nullptr;
  auto known = [&](const std::u16string& p) {
    int32_t state = 0;
    // A failed query, or no engine, counts as state 0, and the name is taken to be free.
    if (!engine || engine->GetPathSyncState(p.c_str(), &state) != S_OK)
      state = 0;
    return state != 0;
  };
  if (!known(path))
    return path;
  for (int k = 2; k < kMaxNumber; ++k) {
    std::u16string candidate = NumberedPath(path, k);
    if (!known(candidate))
      return candidate;
  }
  // All numbers up to 9999 are in use. The caller queries the state of the returned path again,
  // finds it nonzero and adds nothing.
  return path;
}

bool NewDocumentCreator::CreateCloudDocument(const std::u16string& folder,
                                             const std::u16string& name) {
  const std::u16string path = Join(folder, name);
  const int kind = DocumentKind(path);
  DownloadService* service = DownloadService::GetInstance();
  IPlexa2* engine = service ? service->plexa2() : nullptr;
  // False means the cloud way doesn't apply, and CreateNewDocument goes on to make a local file.
  if (!engine)
    return false;
  // S_OK: the folder is excluded by selective sync, so not on this disk.
  if (engine->IsSelSyncIgnored(folder.c_str(), 1) != S_OK)
    return false;
  const std::u16string unique = MakeUniqueCloudPath(path);
  int32_t state = 0;
  if (engine->GetPathSyncState(unique.c_str(), &state) != S_OK)
    state = 0;
  if (state == 0)
    engine->AddCloudFile(unique.c_str(), kind < 0 ? 0 : kind);
  return true;
}

bool NewDocumentCreator::CreateNewDocument(const std::u16string& folder,
                                           const std::u16string& name) {
  const std::u16string wanted = Join(folder, name);
  if (CreateCloudDocument(folder, name))
    return true;
  std::vector<unsigned char> bytes;
  if (name.find(u".xlsx") != std::u16string::npos) {
    bytes = WorkbookTemplate();
    // Without the template no file is made, rather than an empty workbook.
    if (bytes.empty())
      return true;
  }
  // The first free name; one taken meanwhile moves on to the next.
  std::u16string path = wanted;
  for (int k = 2;; ++k) {
    const int made = CreateExclusive(platform::utf16_to_utf8(path), bytes);
    if (made < 0)
      return true;
    if (made > 0)
      break;
    if (k >= kMaxNumber)
      return true;
    // Numbered from `wanted`, not from the last attempt, which gives "a (3).txt" after "a (2).txt"
    // and not "a (2) (3).txt".
    path = NumberedPath(wanted, k);
  }
  // The open browser's active file view renames it once it is listed.
  if (std::shared_ptr<Finder> finder = FinderList::GetFirst().lock()) {
    if (FinderIconViewContents* view = finder->GetActiveFileView())
      view->set_new_item_name(path.substr(NameStart(path)));
  }
  return true;
}
