// cloud_oper: uploads of local files and folders into cloud folders (read
// where they lie, never copied into the sync folder), new cloud files from
// a built-in template, and a journal entry handed to the change intake
// again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/database_sync.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/file_name_filter.h"
#include "engine/scan/file_request.h"
#include "engine/selsync/cloud_oper.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr char16_t kShareMarker[] = u".zembra";

// The templates of new cloud files: kind 3 and every other kind.
constexpr int64_t kTemplateSize3 = 6324;
constexpr char kTemplateHash3[] = "c79bd36644e3c8e1dbaefb85f116ed3419935fe0";
constexpr char kTemplateMd5_3[] = "3a55465b953b2b5becc5428669f97ce0";
constexpr char kEmptyHash[] = "ffffffffffffffffffffffffffffffffffffffff";

std::string cloud_oper_uploads_utf8(const std::u16string& text) {
  return platform::utf16_to_utf8(text);
}

// stat follows symbolic links, so a link to a folder counts as a folder. When stat fails, the
// answer is false and callers treat the path as a file.
bool is_directory(const std::u16string& path) {
  struct stat st;
  return ::stat(cloud_oper_uploads_utf8(path).c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// Trailing slashes are dropped first, so "/u/pics/" gives "pics". For "/" the result is empty,
// which make_request uses to skip such a source.
std::u16string cloud_oper_uploads_last_component(const std::u16string& path) {
  std::u16string p = path;
  while (p.size() > 1 && p.back() == u'/')
    p.pop_back();
  const size_t slash = p.rfind(u'/');
  return slash == std::u16string::npos ? p : p.substr(slash + 1);
}

// The check for a trailing slash keeps a destination of "/" from giving "//name".
std::u16string cloud_oper_uploads_join(const std::u16string& folder,
                                       const std::u16string& name) {
  if (!folder.empty() && folder.back() == u'/')
    return folder + name;
  return folder + u"/" + name;
}

// Turns each pair of hex digits into one raw byte, so 40 digits become 20 bytes. A single digit
// left at the end is dropped.
std::string hex_bytes(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    const char pair[3] = {hex[i], hex[i + 1], 0};
    out.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
  }
  return out;
}

}  // namespace

// Drops sources whose target the journal already holds as the other type, a folder against a file
// or the reverse, with a tip for each. A name clash of the same type passes. The rest is uploaded
// in a posted task that captures this, so the object must still exist when the task runs.
void cloud_oper::CheckConflict(std::vector<std::u16string> sources,
                               const std::u16string& destination) {
  comp_tree* journal = links().journal();
  std::vector<std::u16string> kept;
  for (const std::u16string& s : sources) {
    const bool dir = is_directory(s);
    const server_path target(cloud_oper_uploads_join(
        destination, cloud_oper_uploads_last_component(s)));
    file_journal_entry e;
    if (journal && journal->get_entry(target, &e) &&
        e.local.dir != (dir ? 1 : 0)) {
      links().show_tip(
          links().locale_text(kTipUploadTitle),
          links().locale_text(dir ? kTipFolderExists : kTipFileExists) +
              u"\r\n" + s);
      continue;
    }
    kept.push_back(s);
  }
  links().post_task([this, kept = std::move(kept), destination]() mutable {
    UploadFileToCloud(std::move(kept), destination);
  });
}

bool cloud_oper::UploadFileToCloud(std::vector<std::u16string> sources,
                                   const std::u16string& destination) {
  std::vector<file_request> requests;
  make_request(sources, destination, &requests);
  // make_request posts full batches itself, so what is left here is the last, partly filled one.
  if (!requests.empty())
    links().add_change_requests(std::move(requests));
  return true;
}

void cloud_oper::post_requests(std::vector<file_request>* requests) {
  links().add_change_requests(std::move(*requests));
  // A moved-from vector has no specified content; clearing it makes it a valid empty batch for
  // make_request to go on filling.
  requests->clear();
}

// Builds one request per source and, for a folder, one per item below it. An unreadable file ends
// the whole run, while a refused item is left out and the run goes on; each case shows its own tip
// after the loop.
void cloud_oper::make_request(const std::vector<std::u16string>& sources,
                              const std::u16string& destination,
                              std::vector<file_request>* requests) {
  bool aborted = false;
  bool skipped = false;
  const auto take = [&](file_request r) {
    if (is_refused_source(r)) {
      skipped = true;
      return;
    }
    requests->push_back(std::move(r));
    // Requests are added one at a time, so testing for equality is enough to keep the vector from
    // growing past one batch.
    if (requests->size() == kUploadBatchSize)
      post_requests(requests);
  };
  for (const std::u16string& s : sources) {
    file_request r;
    r.has_source = true;
    r.is_dir = is_directory(s) ? 1 : 0;
    if (!r.is_dir && is_unreadable_source(local_path(s))) {
      aborted = true;
      break;
    }
    const std::u16string name = cloud_oper_uploads_last_component(s);
    if (name.empty() || is_invalid_name(name))
      continue;
    r.kind = kRequestChanged;
    r.source_path = local_path(s);
    r.path = cloud_oper_uploads_join(destination, name);
    // Passed by copy, because r.is_dir is still read on the next line.
    take(r);
    if (!r.is_dir)
      continue;
    // The source's parent: every target keeps the source folder's name.
    std::u16string parent = s;
    while (parent.size() > 1 && parent.back() == u'/')
      parent.pop_back();
    // With s = "/home/u/pics" the parent is "/home/u", 7 characters long. An item
    // "/home/u/pics/x.jpg" then leaves "/pics/x.jpg", which under destination "/c" becomes
    // "/c/pics/x.jpg".
    parent = parent.substr(0, parent.rfind(u'/'));
    FileEnumFilter below(local_path(s), true, 3);
    for (std::u16string e = below.Next(); !e.empty(); e = below.Next()) {
      const bool dir = is_directory(e);
      if (!dir && is_unreadable_source(local_path(e))) {
        aborted = true;
        break;
      }
      const std::u16string target = destination + e.substr(parent.size());
      // A marker file is not uploaded. It is paired with the server folder that would have held it
      // and handled in a separate task.
      if (!dir && cloud_oper_uploads_last_component(e) == kShareMarker) {
        std::vector<std::pair<local_path, server_path>> marker{
            {local_path(e), parent_server_path(server_path(target))}};
        links().post_task([this, marker = std::move(marker)]() mutable {
          apply_share_markers(std::move(marker));
        });
        continue;
      }
      file_request child;
      child.kind = kRequestChanged;
      child.has_source = true;
      child.is_dir = dir ? 1 : 0;
      child.source_path = local_path(e);
      child.path = target;
      take(std::move(child));
    }
    if (aborted)
      break;
  }
  if (aborted) {
    // Clears only what is still waiting here; batches that take() has already posted are not
    // called back.
    requests->clear();
    links().show_tip(links().locale_text(kTipUploadTitle),
                     links().locale_text(kTipUnreadableSource));
  }
  if (skipped) {
    links().show_tip(links().locale_text(kTipSkippedTitle),
                     links().locale_text(kTipSkippedDetail));
  }
}

void cloud_oper::apply_share_markers(
    std::vector<std::pair<local_path, server_path>> markers) {
  comp_tree* journal = links().journal();
  for (const auto& [marker, folder] : markers) {
    const int fd = ::open(cloud_oper_uploads_utf8(marker.str()).c_str(),
                          O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      continue;
    // One byte more than read() may fill, and zeroed, so strtoll finds a terminator. Twenty
    // characters hold the longest 64-bit value, a sign and 19 digits.
    char text[21] = {};
    const ssize_t n = ::read(fd, text, 20);
    ::close(fd);
    int64_t ns = 0;
    if (n > 1) {
      // strtoll reports overflow only through errno, so an older value has to be cleared first.
      // Overflow or text without a leading number leaves ns at 0, and the marker is skipped.
      errno = 0;
      char* end = nullptr;
      const long long v = std::strtoll(text, &end, 10);
      if (errno == 0 && end != text)
        ns = v;
    }
    // A marker copied from elsewhere names any number: only a namespace the
    // account holds is linked.
    if (ns == 0 || !links().known_namespace(ns))
      continue;
    file_journal_entry e;
    if (journal && journal->get_entry(folder, &e)) {
      // Leaves alone a folder whose updated state is 4 or 5 and which already carries a namespace
      // on one side: for example local.ns 0 with updated.ns 7, or local.state 0 with local.ns 7.
      const bool cloud = e.updated.state == 4 || e.updated.state == 5;
      if (cloud && ((e.local.ns == 0 && e.updated.ns != 0) ||
                    (e.local.state == 0 && e.local.ns != 0)))
        continue;
      // With local.state 0 the local namespace is reset and saved before the link call. A folder
      // without a record skips this block and is linked directly.
      if (e.local.state == 0) {
        e.local.ns = 0;
        journal->put_entry(e);
      }
    }
    links().link_folder_namespace(folder, ns);
  }
}

// Kind 3 gets the built-in template's size and both hashes; other kinds get size 0 and no MD5. The
// upload is announced only once the record is made, so no notice goes out for a file that could
// not be recorded.
void cloud_oper::add_cloud_file(const server_path& path, int32_t kind) {
  if (path.empty())
    return;
  const bool big = kind == 3;
  if (!links().record_cloud_file(path, big ? kTemplateSize3 : 0,
                                 hex_bytes(big ? kTemplateHash3 : kEmptyHash),
                                 big ? hex_bytes(kTemplateMd5_3) : "")) {
    return;
  }
  links().notify_upload_cloud_files({path});
}

// Clears earlier upload state first, then queues a fresh change request. Whether the entry has a
// local hash decides which of the two clean-up calls applies.
void cloud_oper::reupload_file(const file_journal_entry& entry) {
  const server_path& p = entry.path;
  if (!entry.local.fj_hash.empty())
    links().remove_upload_path(p);
  else
    links().forget_pending_change(p);
  DatabaseSync* db = links().db();
  const std::u16string source = db ? db->get_local_path(p.str()) : u"";
  // Without a stored local path there is nothing to read from, so the clean-up above stands and no
  // request is queued.
  if (source.empty())
    return;
  file_request r;
  r.kind = kRequestChanged;
  r.has_source = true;
  r.is_dir = 0;
  r.path = p.str();
  r.source_path = local_path(source);
  links().add_change_requests({r});
}

}  // namespace engine
