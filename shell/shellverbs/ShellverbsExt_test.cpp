// The context menu over a real folder tree and a fake engine: selections to
// commands, the codes sent, and the upload's copy into the sync folder.
#include "shell/shellverbs/ShellverbsExt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/text/utf.h"
#include "shell/common/fake_engine_server.h"
#include "shell/common/shell_texts.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// An unopenable file reads as an empty string, so a comparison with the expected text also fails
// when the file is missing.
std::string ReadVerbsFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream would not create missing folders, so they are made first. The temporary stream closes
// at the end of its statement, so the text is readable once the call returns.
void WriteVerbsFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Each test gets its own tree: Sync is the root the fake engine reports, out lies outside it, and
// Sync2 is a sibling whose name merely starts the same.
class ShellverbsExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The texts of the Chinese packs (the menu's own are checked in each
    // language below).
    SetTextLocaleForTesting("zh-CN");
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
    // array.
    char tmpl[] = "/tmp/shell_menu_XXXXXX";
    base_ = ::mkdtemp(tmpl);
    root_ = base_ / "Sync";
    WriteVerbsFile(root_ / "a.txt", "a");
    WriteVerbsFile(root_ / "docs" / "b.txt", "b");
    WriteVerbsFile(base_ / "out" / "c.txt", "outside c");
    WriteVerbsFile(base_ / "out" / "tree" / "d.txt", "outside d");
    WriteVerbsFile(base_ / "Sync2" / "e.txt", "e");
    ASSERT_TRUE(server_.listening());
    // A request of the single byte 1 asks for the root. Anything else is taken as a command and
    // its connection is closed unanswered, yet InvokeCommand must still report success.
    server_.Start([this](const bytes& request) {
      if (request == bytes{1}) {
        if (no_root_)
          return Answer::Reply({2});
        return Answer::Reply(
            RootReply(platform::utf8_to_utf16(root_.string())));
      }
      return Answer::Close();  // commands: no reply
    });
  }
  void TearDown() override {
    // The handler reads root_ and no_root_, so the server stops before the tree goes and the
    // fixture is torn down.
    server_.Stop();
    fs::remove_all(base_);
  }

  // Keeps the menu's order, so comparing the result checks the position of each command as well as
  // its text.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const MenuCommand& c : menu_.QueryContextMenu())
      out.push_back(c.text);
    return out;
  }
  std::string P(const std::string& rel) { return (base_ / rel).string(); }
  // The last request's command byte and path.
  std::pair<int, std::u16string> LastCommand() {
    const std::vector<bytes> r = server_.requests();
    // A command needs six bytes before the path: 10, the code and a four-byte length. The code -1
    // equals no expected one, so a missing or malformed command fails the comparison.
    if (r.empty() || r.back().size() < 6 || r.back()[0] != 10)
      return {-1, u""};
    const bytes& m = r.back();
    // The length is little-endian and counts bytes, not characters: "/a" has length 4 and the
    // bytes 2F 00 61 00. The top byte is widened first because a shift by 24 could reach the sign
    // bit of an int.
    const uint32_t n = m[2] | m[3] << 8 | m[4] << 16 | uint32_t(m[5]) << 24;
    std::u16string path;
    // Bounded by the stated length and by the bytes received, so a truncated message gives a
    // shorter path instead of a read past its end.
    for (uint32_t i = 0; i + 1 < n && 6 + i + 1 < m.size(); i += 2)
      path += char16_t(m[6 + i] | m[7 + i] << 8);
    return {m[1], path};
  }

  fs::path base_, root_;
  PrivateRuntimeFolder runtime_;
  FakeEngineServer server_;
  std::atomic<bool> no_root_{false};
  std::atomic<bool> present_{true};
  // The callback reads present_ at each call, so a test can switch the client off under an
  // existing menu. Declared last, the menu is destroyed before the flag it reads.
  ShellverbsExt menu_{[this] { return present_.load(); }};
};

// Written out instead of looked up with TextIn, so a changed or swapped pack text shows up as a
// failure.
const std::string kView = "在Zembra网站上查看";
const std::string kLink = "获取外链";
const std::string kShare = "共享此文件夹";
const std::string kUpload = "上传到Zembra";
using texts = std::vector<std::string>;

TEST(ShellTexts, EveryTextInEachLanguage) {
  // The build took every text of the extensions from each pack: none is
  // empty, each language its own.
  for (int id : {kPageTitleText, kPageAccountText, kPageUsedText,
                 kPageFreeText, kPageTotalText, kPagePercentText,
                 kPageSyncFolderText, kNotStartedText, kMenuViewOnWebText,
                 kMenuViewOnWebHelpText, kMenuGetLinkText,
                 kMenuShareFolderText, kMenuShareFolderHelpText,
                 kMenuUploadText, kMenuUploadHelpText}) {
    SCOPED_TRACE(id);
    for (const char* locale : {"en-US", "zh-CN", "zh-TW"})
      EXPECT_FALSE(TextIn(locale, id).empty()) << locale;
    EXPECT_NE(TextIn("en-US", id), TextIn("zh-CN", id));
  }
  EXPECT_EQ(TextIn("zh-CN", kMenuViewOnWebText), kView);
  EXPECT_EQ(TextIn("en-US", kMenuUploadText), "Upload to Zembra");
  EXPECT_EQ(TextIn("zh-TW", kMenuUploadText), "上傳到Zembra");
  // An id that names no text gives an empty string.
  EXPECT_EQ(TextIn("en-US", 1), "");
  // Text takes no locale argument; it follows the one set here.
  SetTextLocaleForTesting("en-US");
  EXPECT_EQ(Text(kPageTitleText), "General");
  SetTextLocaleForTesting("");
}

TEST_F(ShellverbsExtTest, SelectionsToCommands) {
  struct row {
    const char* what;
    std::vector<std::string> selection;  // relative to the test folder
    const char* background;
    texts want;
  };
  // Sync2/e.txt guards against a plain prefix comparison, which would place it inside Sync. The
  // sync folder itself counts as neither inside nor outside and gets no command.
  const row rows[] = {
      {"one file inside", {"Sync/a.txt"}, nullptr, {kView, kLink}},
      {"one folder inside", {"Sync/docs"}, nullptr, {kView, kShare}},
      {"a background inside", {}, "Sync/docs", {kView, kShare}},
      {"the background wins over the selection",
       {"Sync/a.txt"},
       "Sync/docs",
       {kView, kShare}},
      {"the sync folder itself", {"Sync"}, nullptr, {}},
      {"the sync folder's background", {}, "Sync", {}},
      {"two items inside", {"Sync/a.txt", "Sync/docs"}, nullptr, {}},
      {"inside and outside", {"out/c.txt", "Sync/a.txt"}, nullptr, {}},
      {"one file outside", {"out/c.txt"}, nullptr, {kUpload}},
      {"items outside", {"out/c.txt", "out/tree"}, nullptr, {kUpload}},
      {"a sibling sharing the prefix", {"Sync2/e.txt"}, nullptr, {kUpload}},
      {"a missing path counts as outside",
       {"Sync/gone.txt"},
       nullptr,
       {kUpload}},
      {"a background outside", {}, "out", {}},
  };
  for (const row& c : rows) {
    std::vector<std::string> selection;
    for (const std::string& s : c.selection)
      selection.push_back(P(s));
    const std::string background = c.background ? P(c.background) : "";
    // One menu serves all rows, so each row also shows that Initialize replaces the previous
    // selection and background.
    menu_.Initialize(c.background ? &background : nullptr, selection);
    EXPECT_EQ(Texts(), c.want) << c.what;
  }
  // The root was asked once, on the first Initialize.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ShellverbsExtTest, NothingWithoutClientOrRoot) {
  menu_.Initialize(nullptr, {P("Sync/a.txt")});
  // Even a file that normally has two commands adds none when only the default action is wanted.
  EXPECT_TRUE(menu_.QueryContextMenu(/*default_only=*/true).empty());
  // There is no new Initialize here: the client's presence has to be noticed by the query itself.
  present_ = false;
  EXPECT_TRUE(Texts().empty());

  no_root_ = true;
  present_ = true;
  // menu_ already knows its root from the first Initialize, so a new object is needed to receive
  // the answer without one.
  ShellverbsExt fresh([] { return true; });
  fresh.Initialize(nullptr, {P("Sync/a.txt")});
  EXPECT_EQ(fresh.flags(), 0u);
  EXPECT_TRUE(fresh.QueryContextMenu().empty());
  EXPECT_FALSE(fresh.InvokeCommand(0));
}

TEST_F(ShellverbsExtTest, CommandsSendTheirCodes) {
  const std::string file = P("Sync/a.txt"), folder = P("Sync/docs");
  struct row {
    std::string path;
    size_t offset;
    int code;
  };
  // Offsets follow the menu's order: a file has view (12) and link (13), a folder has share (11)
  // at offset 1.
  const row rows[] = {{file, 0, 12}, {file, 1, 13}, {folder, 1, 11}};
  for (const row& c : rows) {
    menu_.Initialize(nullptr, {c.path});
    menu_.QueryContextMenu();
    ASSERT_TRUE(menu_.InvokeCommand(c.offset));
    EXPECT_EQ(LastCommand(),
              std::make_pair(c.code, platform::utf8_to_utf16(c.path)));
    // A command uses up the target, which is why each round initializes and queries again.
    EXPECT_TRUE(menu_.target().empty());
  }
  // An offset past the commands: refused, nothing sent.
  const size_t sent = server_.requests().size();
  menu_.Initialize(nullptr, {file});
  menu_.QueryContextMenu();
  // The file's commands sit at 0 and 1, so 2 is the first offset to refuse.
  EXPECT_FALSE(menu_.InvokeCommand(2));
  EXPECT_EQ(server_.requests().size(), sent);
}

TEST_F(ShellverbsExtTest, UploadCopiesIntoTheRootThenSends16) {
  WriteVerbsFile(root_ / "c.txt", "already in the sync folder");
  ASSERT_EQ(::symlink((base_ / "out" / "c.txt").c_str(),
                      (base_ / "out" / "tree" / "link.txt").c_str()),
            0);
  ASSERT_EQ(::symlink((base_ / "out").c_str(), (base_ / "link-to-out").c_str()),
            0);
  menu_.Initialize(nullptr, {P("out/c.txt"), P("out/tree"), P("link-to-out")});
  ASSERT_EQ(Texts(), texts{kUpload});
  ASSERT_TRUE(menu_.InvokeCommand(0));

  // Never replacing: the copy takes a free name.
  EXPECT_EQ(ReadVerbsFile(root_ / "c.txt"), "already in the sync folder");
  // The number goes before the extension, and counting starts at 2 because the plain name is the
  // first.
  EXPECT_EQ(ReadVerbsFile(root_ / "c (2).txt"), "outside c");
  // Folders whole; links inside and selected links left out.
  EXPECT_EQ(ReadVerbsFile(root_ / "tree" / "d.txt"), "outside d");
  // symlink_status does not follow links, so even a copied link with a missing target would be
  // found.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree" / "link.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link-to-out")));
  EXPECT_TRUE(menu_.upload_list().empty());
  // Then the upload command, naming the folder the copies went to.
  EXPECT_EQ(LastCommand(),
            std::make_pair(16, platform::utf8_to_utf16(root_.string())));

  // Again: the next free names.
  menu_.Initialize(nullptr, {P("out/c.txt"), P("out/tree")});
  menu_.QueryContextMenu();
  ASSERT_TRUE(menu_.InvokeCommand(0));
  EXPECT_EQ(ReadVerbsFile(root_ / "c (3).txt"), "outside c");
  EXPECT_EQ(ReadVerbsFile(root_ / "tree (2)" / "d.txt"), "outside d");
}

TEST_F(ShellverbsExtTest, AFolderHoldingTheRootIsNotCopiedIntoItself) {
  // The sync folder lies inside the selected folder.
  ASSERT_TRUE(CopyIntoFolder(base_.string(), root_.string()));
  // The copy keeps the selected folder's last path component as its name.
  const fs::path copy = root_ / base_.filename();
  EXPECT_EQ(ReadVerbsFile(copy / "out" / "c.txt"), "outside c");
  // Without leaving out the sync folder, the copy would descend into its own output.
  EXPECT_FALSE(fs::exists(copy / "Sync"));
  EXPECT_FALSE(CopyIntoFolder(root_.string(), root_.string()));
}

}  // namespace
}  // namespace shell
