// New documents of the file browser: numbered names, the empty workbook,
// exclusive creation, and cloud-only folders through the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "client/app/client_shell_test_util.h"
#include "client/app/client_test_util.h"
#include "client/common/shell_trace.h"
#include "client/coresync/download_service.h"
#include "client/finder/finder_test_util.h"
#include "client/finder/views/new_document_creator.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// The engine's knowledge of the cloud tree: excluded folders, known paths,
// and the files it was asked to add.
class CloudEngine : public client_test::FakeEngine {
 public:
  // Both sets hold whole UTF-8 paths and are matched exactly. A path below an excluded folder does
  // not count as excluded unless it is inserted itself.
  std::set<std::string> excluded;
  std::set<std::string> known;
  std::vector<std::string> added;

  HRESULT IsSelSyncIgnored(const char16_t* path, int32_t folder) override {
    EXPECT_EQ(folder, 1);
    return excluded.count(utf16_to_utf8(path)) ? S_OK : E_FAIL;
  }
  HRESULT GetPathSyncState(const char16_t* path, int32_t* state) override {
    const bool k = known.count(utf16_to_utf8(path)) > 0;
    *state = k ? 1 : 0;
    return k ? S_OK : E_FAIL;
  }
  HRESULT AddCloudFile(const char16_t* path, int32_t kind) override {
    // One string per call, the path, a space and the kind, so a test compares both at once:
    // "/a.txt" with kind 0 is logged as "<folder>/a.txt 0".
    added.push_back(utf16_to_utf8(path) + " " + std::to_string(kind));
    return S_OK;
  }
};

// Stands in as the process-wide download service for as long as it lives and lends it the test's
// engine. The engine is held as a plain pointer, so it must be declared before the service and
// outlive it.
class CloudService : public DownloadService {
 public:
  explicit CloudService(IPlexa2* engine) {
    DownloadService::SetInstanceForTesting(this);
    plexa2_ = engine;
  }
  ~CloudService() override {
    // The borrowed pointer is dropped before the base destructor runs, and the instance is reset
    // so that later tests don't reach a destroyed service.
    plexa2_ = nullptr;
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override { return true; }
  bool Uninit() override { return true; }
};

// Binary mode keeps the bytes of the workbook as they are. A file that can't be opened reads as an
// empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class NewDocuments : public ::testing::Test {
 protected:
  // folder_ is built from home_.root, which works because home_ is declared first and so is
  // constructed first.
  NewDocuments() : folder_(home_.root + "/Sync/docs") {
    fs::create_directories(folder_);
  }
  // An empty folder means folder_. The creator must answer true for each use here, including the
  // missing folder and the cloud-only one, so the tests look at the disk and the trace for the
  // difference.
  void Create(const std::string& name, const std::string& folder = "") {
    EXPECT_TRUE(NewDocumentCreator::GetInstance()->CreateNewDocument(
        utf8_to_utf16(folder.empty() ? folder_ : folder), utf8_to_utf16(name)));
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_))
      out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted by bytes. A space sorts before a
    // dot, which puts "x (2).txt" ahead of "x.txt" in the expected lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  client_test::ScopedHome home_;
  ScopedShellTrace trace_;
  std::string folder_;
};

TEST_F(NewDocuments, TextDocumentsTakeTheNextFreeNumber) {
  // The open browser's active file view is told each new name.
  client_test::Lines log;
  client_test::RecordingFileView view("icon", &log);
  auto finder = std::make_shared<Finder>(nullptr);
  finder->SetFileViews(&view, &view);
  FinderList::Add(finder);
  const std::string name = "新建文本文档.txt";
  for (int i = 0; i < 3; ++i)
    Create(name);
  // The finder leaves the global list while view and log, both locals, are still alive.
  FinderList::Remove(finder.get());
  EXPECT_EQ(Names(), (std::vector<std::string>{"新建文本文档 (2).txt",
                                               "新建文本文档 (3).txt",
                                               "新建文本文档.txt"}));
  EXPECT_EQ(log, (client_test::Lines{
                     "icon: set_new_item_name 新建文本文档.txt",
                     "icon: set_new_item_name 新建文本文档 (2).txt",
                     "icon: set_new_item_name 新建文本文档 (3).txt"}));
  EXPECT_TRUE(trace_.steps().empty());
  for (const std::string& n : Names())
    EXPECT_EQ(fs::file_size(folder_ + "/" + n), 0u) << n;
}

TEST_F(NewDocuments, OfficeDocumentsAndTheWorkbookTemplate) {
  Create("新建 Word 文档.docx");
  Create("新建 PowerPoint 演示文稿.pptx");
  Create("新建 Excel 工作表.xlsx");
  EXPECT_EQ(fs::file_size(folder_ + "/新建 Word 文档.docx"), 0u);
  EXPECT_EQ(fs::file_size(folder_ + "/新建 PowerPoint 演示文稿.pptx"), 0u);
  const std::vector<unsigned char> tpl = NewDocumentCreator::WorkbookTemplate();
  // Without this lower bound an empty template and an empty file would pass the comparison below.
  ASSERT_GT(tpl.size(), 1000u);
  const std::string bytes = ReadAll(folder_ + "/新建 Excel 工作表.xlsx");
  EXPECT_EQ(bytes, std::string(tpl.begin(), tpl.end()));
  // A zip package with the parts of a workbook.
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  // A zip stores its entry names uncompressed in the headers, so a plain search of the bytes finds
  // them even where the contents are compressed.
  for (const char* part : {"[Content_Types].xml", "xl/workbook.xml",
                           "xl/worksheets/sheet1.xml", "xl/styles.xml",
                           "xl/theme/theme1.xml", "docProps/core.xml"})
    EXPECT_NE(bytes.find(part), std::string::npos) << part;
}

TEST_F(NewDocuments, TakenNamesAreNeverReplaced) {
  // x (2).txt without x.txt: x.txt is free.
  std::ofstream(folder_ + "/x (2).txt") << "two";
  Create("x.txt");
  EXPECT_TRUE(fs::exists(folder_ + "/x.txt"));
  EXPECT_EQ(ReadAll(folder_ + "/x (2).txt"), "two");
  // A folder takes a name as a file does; existing files keep their bytes.
  std::ofstream(folder_ + "/x.txt") << "one";
  fs::create_directory(folder_ + "/x (3).txt");
  // x.txt and x (2).txt are files and x (3).txt is a folder, so the first free number is 4.
  Create("x.txt");
  EXPECT_EQ(ReadAll(folder_ + "/x.txt"), "one");
  EXPECT_TRUE(fs::exists(folder_ + "/x (4).txt"));
  // Names without an extension, and dots in the folder's name.
  Create("README");
  Create("README");
  EXPECT_TRUE(fs::exists(folder_ + "/README (2)"));
  // The number goes before the extension, which is looked for in the last path component alone.
  // The dot in "/a.b" is ignored, and "c.tar.gz" splits at its last dot.
  EXPECT_EQ(utf16_to_utf8(NewDocumentCreator::NumberedPath(u"/a.b/c", 2)),
            "/a.b/c (2)");
  EXPECT_EQ(utf16_to_utf8(NewDocumentCreator::NumberedPath(u"/a/c.tar.gz", 12)),
            "/a/c.tar (12).gz");
  // A folder that is not on disk: nothing made, the view untouched.
  trace_.Clear();
  Create("y.txt", home_.root + "/missing");
  EXPECT_FALSE(fs::exists(home_.root + "/missing"));
  EXPECT_TRUE(trace_.steps().empty());
}

TEST_F(NewDocuments, CloudOnlyFoldersAskTheEngine) {
  auto engine = platform::make_com_object<CloudEngine>();
  CloudService service(engine.get());
  const std::string cloud = home_.root + "/Sync/cloud-only";
  engine->excluded.insert(cloud);
  // Nothing of this folder is on disk, so taken names can be learned from the engine alone. The
  // plain name and (2) are known, which leaves (3) for the first case.
  engine->known.insert(cloud + "/新建 Excel 工作表.xlsx");
  engine->known.insert(cloud + "/新建 Excel 工作表 (2).xlsx");
  struct Case {
    const char* name;
    const char* added;
  } cases[] = {
      {"新建 Excel 工作表.xlsx", "/新建 Excel 工作表 (3).xlsx 3"},
      {"a.txt", "/a.txt 0"},
      {"b.docx", "/b.docx 1"},
      {"c.pptx", "/c.pptx 2"},
  };
  for (const Case& c : cases) {
    engine->added.clear();
    EXPECT_TRUE(NewDocumentCreator::GetInstance()->CreateCloudDocument(
        utf8_to_utf16(cloud), utf8_to_utf16(c.name)));
    // The whole vector is compared, so a second add for the same document would fail too.
    EXPECT_EQ(engine->added, std::vector<std::string>{cloud + c.added})
        << c.name;
  }
  Create("d.txt", cloud);
  EXPECT_FALSE(fs::exists(cloud));  // nothing on the local disk
  EXPECT_TRUE(trace_.steps().empty());
  // A local folder through the same engine: made on disk.
  engine->added.clear();
  // folder_ is not in excluded, so the engine answers E_FAIL for it and the document goes to disk
  // without AddCloudFile.
  Create("e.txt");
  EXPECT_TRUE(engine->added.empty());
  EXPECT_TRUE(fs::exists(folder_ + "/e.txt"));
}

}  // namespace
