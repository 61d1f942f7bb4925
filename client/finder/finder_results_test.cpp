// The engine's answers to the browser's cloud operations, the messages of
// failed operations, the sharing flow, server paths and the signed web
// link, on an open browser with a recording window and view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/common/locale_pack.h"
#include "client/common/shell_trace.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/events_test_util.h"
#include "client/coresync/outside_chain_handler.h"
#include "client/coresync/web_helper.h"
#include "client/finder/data/file_item_info.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/finder_shell.h"
#include "client/finder/finder_test_util.h"
#include "client/profiles/profile.h"
#include "client/qui/views/info_panels/info_panels.h"

namespace {

namespace fs = std::filesystem;
using client_test::Lines;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

class FinderResults : public client_test::EventsTest {
 protected:
  FinderResults() {
    client_test::EnsureApplication();
    root_ = home_.root + "/Sync";
    fs::create_directories(root_ + "/docs");
    user_ = SignIn();
    user_->info.user_id = 42;
    user_->info.sync_dir = utf8_to_utf16(root_);
    user_->info.email_activated = true;
    SetLastUsedProfile("42");
    finder_shell::SetMessageBoxHookForTesting(
        [this](const std::u16string& text, const std::u16string& caption,
               unsigned flags) {
          boxes_.push_back(utf16_to_utf8(caption) + "|" + utf16_to_utf8(text) +
                           "|" + std::to_string(flags));
          return finder_shell::kIdOk;
        });
    browser_ =
        std::make_unique<client_test::FinderFixture>(GetDefaultProfile());
  }
  ~FinderResults() override {
    ShownBoxes();
    for (QWidget* w : QApplication::allWidgets()) {
      auto* panel = dynamic_cast<InfoPanelCustomView*>(w);
      if (panel && panel->widget())
        panel->ClosePanel();
      auto* wait = dynamic_cast<InfoPanelWait*>(w);
      if (wait && wait->widget())
        wait->ClosePanel();
    }
    QApplication::processEvents();
    browser_.reset();
    finder_shell::SetMessageBoxHookForTesting(nullptr);
    FolderDataProvider::DestroyInstance();
  }

  Finder* finder() { return browser_->finder.get(); }
  // The message boxes on the screen, as "title|text"; read ones are closed.
  Lines ShownBoxes() {
    Lines out;
    for (QWidget* w : QApplication::allWidgets()) {
      auto* box = dynamic_cast<InfoPanelMessageBox*>(w);
      if (box && box->widget() && box->widget()->isVisible()) {
        out.push_back(utf16_to_utf8(box->title()) + "|" +
                      utf16_to_utf8(box->text()));
        box->ClosePanel();
      }
    }
    QApplication::processEvents();
    return out;
  }
  client_test::RecordingFileView& view() { return browser_->icon; }
  std::u16string Root(const std::string& rest = "") {
    return utf8_to_utf16(root_ + rest);
  }
  // The not-joined panels the controller asked for, and the window's and
  // view's calls, in order.
  Lines Panels() {
    Lines out;
    for (const std::string& s : trace_.steps()) {
      if (s.rfind("InfoPanel", 0) == 0 || s.rfind("Finder::Show", 0) == 0 ||
          s.rfind("OutsideChain", 0) == 0)
        out.push_back(s);
    }
    trace_.Clear();
    return out;
  }

  std::string root_;
  User* user_ = nullptr;
  client_test::BrowserService browser_service_;
  std::unique_ptr<client_test::FinderFixture> browser_;
  Lines boxes_;
};

// Loads the shipped pack `locale` ("" for none) for the test's length.
class ShippedPack {
 public:
  explicit ShippedPack(const std::string& locale) {
    const char* source = std::getenv("ZEMBRA_SOURCE_DIR");
    if (!locale.empty()) {
      EXPECT_TRUE(LoadLocalePack(
          std::string(source ? source : ".") + "/locales", locale));
    }
  }
  ~ShippedPack() { ResetLocalePackForTesting(); }
};

// The texts as the design quotes them: built in for a program without a
// pack, and the Chinese pack's.
class OperationErrors : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(NoPackAndChinese,
                         OperationErrors,
                         ::testing::Values("", "zh-CN"));

TEST_P(OperationErrors, TitleAndTextByKindAndCode) {
  ShippedPack pack(GetParam());
  EXPECT_EQ(Finder::OperationErrorTitle(10724), u"操作提示(10724)");
  const std::u16string kNet = u"由于网络原因，操作失败，请重试…";
  struct Case {
    int kind;
    int code;
    std::u16string text;
  } cases[] = {
      {0, 10724, u"操作失败，请重试..."},
      {1, 10721, u"文件名超过256字符"},
      {1, 10723, u"文件已不存在，重命名失败"},
      {1, 10724, u"此位置已存在同名文件（夹）"},
      {1, 10730, kNet},
      {1, 10725, u"文件名不允许使用以下字符 \\ / : * ? <>  |"},
      {1, 1, kNet},
      {2, 10722, u"文件名超过256字符"},
      {2, 10731, u"此位置已存在同名文件（夹）"},
      {2, 10725, u"文件名不允许使用以下字符 \\ / : * ? <>  |"},
      {3, 10723, u"文件已不存在"},
      {3, 10724, u"操作失败，请重试..."},
      {4, 10714, u"不可以将文件夹移动到其子文件夹"},
      {4, 10715, u"不可以将文件夹移动到自身"},
      {4, 10716,
       u"同名文件导致后缀数字超过999，目前只允许\uFB01lename(1)~\uFB01lename("
       u"999)"},
      {4, 10721, u"文件名超过256字符，操作失败"},
      {4, 10723, u"文件已不存在，操作失败"},
      {4, 10724, u"文件名重复，操作失败"},
      {4, 14501, u"共享文件夹之间不能互相移动，移动失败"},
      {4, 1, kNet},
      {5, 10716, u"文件名重复，操作失败"},
      {5, 10724, kNet},
      {5, 10801, u"您的Zembra空间不足，操作失败"},
      {5, 14501, u"共享文件夹之间不能互相移动，移动失败"},
      {9, 10724, u"操作失败，请重试..."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Finder::OperationErrorText(c.code, c.kind), c.text)
        << c.kind << " " << c.code;
  // Text C holds two blanks before its bar; 10716 of a move holds the
  // ligature twice.
  const std::u16string c = Finder::OperationErrorText(10725, 2);
  EXPECT_NE(c.find(u">  |"), std::u16string::npos);
  const std::u16string move = Finder::OperationErrorText(10716, 4);
  EXPECT_EQ(std::count(move.begin(), move.end(), u'\uFB01'), 2);
}

// An English desktop reads the same answers in English.
TEST(OperationErrorsInEnglish, NoChineseLeft) {
  ShippedPack pack("en-US");
  EXPECT_EQ(Finder::OperationErrorTitle(10724), u"Operation notice (10724)");
  EXPECT_EQ(Finder::OperationErrorText(10724, 1),
            u"A file or folder of that name is already here");
  const std::u16string c = Finder::OperationErrorText(10725, 2);
  EXPECT_NE(c.find(u"\\ / : * ? <>  |"), std::u16string::npos);
  for (int kind = 0; kind <= 5; ++kind) {
    for (int code : {1, 10714, 10715, 10716, 10721, 10722, 10723, 10724, 10725,
                     10730, 10731, 10801, 14501}) {
      const std::u16string text = Finder::OperationErrorText(code, kind);
      EXPECT_FALSE(text.empty()) << kind << " " << code;
      for (char16_t ch : text)
        EXPECT_FALSE(ch >= 0x3000 && ch <= 0x9FFF) << kind << " " << code;
    }
  }
}

TEST_F(FinderResults, AnswersOfTheEngine) {
  // Rename: success finishes and refreshes; failure reverts and tells. The
  // operation's line is on the screen until the answer.
  finder()->ShowOperationPanel(u"renaming", nullptr);
  ASSERT_NE(finder()->operation_panel(), nullptr);
  EXPECT_TRUE(finder()->operation_panel()->widget()->isVisible());
  EXPECT_EQ(finder()->operation_panel()->label()->text(), "renaming");
  finder()->OnRenameCloudFileResult(0);
  EXPECT_EQ(finder()->operation_panel(), nullptr);
  finder()->OnRenameCloudFileResult(10724);
  EXPECT_EQ(browser_->log,
            (Lines{"icon: FinishEngineRename false true", "icon: Refresh true",
                   "icon: RefreshItemViews", "icon: RevertEngineRename",
                   "icon: FinishEngineRename false false"}));
  Lines panels = Panels();
  ASSERT_EQ(panels.size(), 2u) << testing::PrintToString(panels);
  EXPECT_EQ(panels[0], "Finder::ShowOperationPanel(renaming)");
  EXPECT_EQ(panels[1],
            "InfoPanelMessageBox(操作提示(10724), 38212, "
            "此位置已存在同名文件（夹）)");
  EXPECT_EQ(ShownBoxes(), (Lines{"操作提示(10724)|此位置已存在同名文件（夹）"}));

  // Delete, move and copy close the panel; their errors are kinds 3-5.
  struct Case {
    void (Finder::*handler)(int32_t);
    int32_t code;
    std::string message;
  } cases[] = {
      {&Finder::OnDeleteCloudFilesResult, 10723,
       "InfoPanelMessageBox(操作提示(10723), 38212, 文件已不存在)"},
      {&Finder::OnMoveCloudFilesResult, 10724,
       "InfoPanelMessageBox(操作提示(10724), 38212, 文件名重复，操作失败)"},
      {&Finder::OnCopyCloudFilesResult, 10716,
       "InfoPanelMessageBox(操作提示(10716), 38212, 文件名重复，操作失败)"},
  };
  for (const Case& c : cases) {
    finder()->ShowOperationPanel(u"working", nullptr);
    (finder()->*c.handler)(c.code);
    EXPECT_EQ(finder()->operation_panel(), nullptr);
    panels = Panels();
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[1], c.message);
    (finder()->*c.handler)(0);
    EXPECT_TRUE(Panels().empty());
  }
  browser_->log.clear();
  view().pending_operation = true;
  finder()->OnDeleteCloudFilesResult(0);
  EXPECT_EQ(browser_->log, (Lines{"icon: ClearPendingOperationPath"}));

  // A download into the cache; a new cloud folder.
  browser_->log.clear();
  finder()->OnCacheCloudFilesResult(0);
  finder()->OnCacheCloudFilesResult(5);
  EXPECT_EQ(
      browser_->log,
      (Lines{"window: ShowTip 文件已经添加到下载队列，完成后立即打开 auto"}));
  EXPECT_EQ(Panels(), (Lines{"InfoPanelMessageBox(操作提示(5), 38212, "
                             "操作失败，请重试...)"}));
  browser_->log.clear();
  finder()->ShowWaitPanel(u"making");
  finder()->OnAddCloudDirResult(10724);
  EXPECT_EQ(finder()->info_panel_wait(), nullptr);
  EXPECT_EQ(browser_->log, (Lines{"icon: OnAddCloudDirDone false"}));
  panels = Panels();
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[1],
            "InfoPanelMessageBox(操作提示(10724), 38212, "
            "此位置已存在同名文件（夹）)");

  // Search and phone answers.
  finder()->OnSearchFileResult(0);
  finder()->OnSearchFileResult(3);
  EXPECT_EQ(boxes_, (Lines{"搜索失败|此文件搜索失败或是不存在|0"}));
  browser_->log.clear();
  for (int code : {0, 3, 1})
    finder()->OnPhoneSmsResult(code);
  EXPECT_EQ(browser_->log,
            (Lines{"window: ShowTip m12650 auto", "window: ShowTip m12652 auto",
                   "window: ShowTip m12651 auto"}));
}

TEST_F(FinderResults, ShareCases) {
  auto& engine = *browser_service_.engine;
  auto folder_item = [] {
    FileItemInfo f;
    f.fileData.dwFileAttributes = kFileAttributeDirectory;
    f.dwShellAttributes = kSfgaoFolder;
    return f;
  };
  // A: nothing selected, at the sync folder's root: told, nothing sent.
  view().current = Root();
  finder()->ShareSelection();
  EXPECT_EQ(Panels(), (Lines{"InfoPanelMessageBox(m12637, 38212, m12711)"}));
  // A in search mode.
  view().search = true;
  finder()->ShareSelection();
  EXPECT_EQ(Panels(), (Lines{"InfoPanelMessageBox(m12637, 38212, m12716)"}));
  view().search = false;
  // A in a folder: the shown folder's link, waited for.
  view().current = Root("/docs");
  finder()->ShareSelection();
  EXPECT_EQ(engine.Count("CreateShareSingleFileExternal(1, 0, /docs)"), 1);
  Lines panels = Panels();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0], "InfoPanelWait()");
  EXPECT_NE(finder()->info_panel_wait(), nullptr);
  // The answer goes to the path that was asked for, whatever is selected.
  view().selected = {Root("/docs/other.txt")};
  ShareLinkAnswer answer;
  answer.link = u"https://s.test/x";
  answer.share_id = 9;
  answer.second = 2;
  finder()->OnShareLinkResult(answer);
  panels = Panels();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0],
            "InfoPanelShareWizard(/docs, page 2, 0, https://s.test/x, 9, 2)");
  EXPECT_EQ(finder()->info_panel_wait(), nullptr);

  // B: one file: its public link.
  view().selected = {Root("/docs/a.txt")};
  finder()->ShareSelection();
  EXPECT_EQ(Panels(), (Lines{"OutsideChainHandler::Show(/docs/a.txt)"}));
  // The public-link window asks the engine for the file's link.
  EXPECT_EQ(engine.Count("CreateShareSingleFileExternal(1, 2, /docs/a.txt)"),
            1);
  OutsideChainHandler::DeleteForTesting();
  // C: one folder: a link from the engine; an error and a creator answer.
  view().selected = {Root("/docs/sub")};
  view().selected_infos = {folder_item()};
  finder()->ShareSelection();
  EXPECT_EQ(engine.Count("CreateShareSingleFileExternal(1, 0, /docs/sub)"), 1);
  answer = ShareLinkAnswer();
  answer.result = 7;
  finder()->OnShareLinkResult(answer);
  panels = Panels();
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[1], "InfoPanelShareWizard(/docs/sub, page 0, 7, , 0, 0)");
  finder()->ShareSelection();
  answer = ShareLinkAnswer();
  answer.creator = u"ann";
  finder()->OnShareLinkResult(answer);
  panels = Panels();
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[1], "InfoPanelShareWizard(/docs/sub, page 3, 0, ann, 0, 0)");
  // D: several items.
  view().selected_infos.clear();
  view().selected = {Root("/docs/a"), Root("/docs/b")};
  finder()->ShareSelection();
  EXPECT_EQ(Panels(), (Lines{"InfoPanelMessageBox(m12637, 38212, m12713)"}));

  // Without an activated address: the activation bubble, nothing sent.
  user_->info.email_activated = false;
  browser_->log.clear();
  finder()->CreateShareLink(u"/docs");
  EXPECT_EQ(browser_->log, (Lines{"window: ShowGuideBubble true 1 "}));
  // The folders' link requests (the file's public link is the window's).
  EXPECT_EQ(engine.Count("CreateShareSingleFileExternal(1, 0, "), 3);
}

TEST_F(FinderResults, ServerPathsAndTheSignedWebLink) {
  struct Case {
    std::string local;
    bool ok;
    std::string server;
  } cases[] = {
      {root_, true, "/"},
      {root_ + "/", true, "/"},
      {root_ + "/a/b.txt", true, "/a/b.txt"},
      {root_ + "/a/", true, "/a"},
      {home_.root + "/SYNC/a", true, "/a"},  // letter case folded
      {root_ + "2/a", false, ""},            // only at a separator
      {"/elsewhere/a", false, ""},
  };
  for (const Case& c : cases) {
    std::u16string server = u"x";
    EXPECT_EQ(Finder::ToServerPath(utf8_to_utf16(c.local), &server), c.ok)
        << c.local;
    EXPECT_EQ(utf16_to_utf8(server), c.server) << c.local;
  }

  // SIGN: MD5 of "/a" followed directly by "b.txt".
  EXPECT_EQ(Finder::WebLocationQuery(u"/a", u"b.txt"),
            u"&protocol=jumpto_file&ifjump=1&PLATFORM=pc&PARENTPATH=/a"
            u"&FILENAME=b.txt&SIGN=2be5e2d5d513021a77c778ee96f35801");
  // Escapes: a blank is %20, never "+", and "+" itself %2B.
  EXPECT_EQ(Finder::EscapeQueryValue("a b+c&d=e#f%g\x01\x7F\xC3\xA9/~"),
            "a%20b%2Bc%26d%3De%23f%25g%01%7F%C3%A9/~");

  // The page: parked for the signed-in session, the query as its suffix.
  WebHelper::ClearParkedForTesting();
  sites_.www_secure = u"https://w.test";
  Finder::OpenWebLocation(Root("/a"), u"b c.txt");
  ASSERT_EQ(WebHelper::ParkedForTesting().size(), 1u);
  const WebPageRequest& r = WebHelper::ParkedForTesting()[0];
  EXPECT_EQ(utf16_to_utf8(r.url),
            "https://w.test/interface/client/clientInteract.php");
  EXPECT_EQ(utf16_to_utf8(r.suffix),
            utf16_to_utf8(Finder::WebLocationQuery(u"/a", u"b c.txt")));
  EXPECT_NE(utf16_to_utf8(r.suffix).find("FILENAME=b%20c.txt&"),
            std::string::npos);

  // 53419 with nothing selected: the shown folder, no name.
  WebHelper::ClearParkedForTesting();
  view().current = Root("/a");
  finder()->command_updater()->UpdateCommandEnabled(53419, true);
  finder()->ExecuteCommand(53419);
  ASSERT_EQ(WebHelper::ParkedForTesting().size(), 1u);
  EXPECT_EQ(WebHelper::ParkedForTesting()[0].suffix,
            Finder::WebLocationQuery(u"/a", u""));
  WebHelper::ClearParkedForTesting();
}

}  // namespace
