// The client from start to quit, as a user meets it: the real launcher and
// client of the install layout against the test cloud, on an X server of
// the test's own with a window manager, a tray host and a private session
// bus (journey_kit.h). The tests click and type through the X server at the
// places the client's test control names; what the client did is read from
// the disk, the cloud (its control API) and the bus (the recorded calls of
// the notification service and the file manager).
//
// Each test is one or a few starts of the client; every start ends with its
// exit status checked.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tests/journey/journey_kit.h"

namespace journey {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class ClientJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::path(std::getenv("HOME")) / info->name();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (HasFailure() && client_) {
      std::cerr << "windows: " << client_->ctl().windows().dump() << "\n";
      const std::string log = client_->log();
      std::cerr << "client log (last 6000 bytes):\n"
                << log.substr(log.size() > 6000 ? log.size() - 6000 : 0)
                << "\n";
    }
    client_.reset();
    desktop_.reset();
  }

  // The desktop and the cloud; false (the test fails) when either did not
  // come up.
  void Prepare(desktop::options o = {}) {
    desktop_ = std::make_unique<desktop>(folder_, o);
    ASSERT_TRUE(desktop_->start()) << desktop_->error();
    client_ = std::make_unique<client_run>(desktop_.get(), folder_);
    ASSERT_TRUE(client_->prepare()) << client_->error();
  }

  void Start(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(client_->start(args)) << client_->error();
  }

  // Asks the client to quit with `sig`; its exit status.
  int QuitBySignal(int sig) {
    client_->signal(sig);
    return client_->wait_exit();
  }

  // The tray icon's menu, opened with a right click on the icon.
  void OpenTrayMenu() {
    json tray;
    ASSERT_TRUE(wait_until([&] {
      tray = client_->ctl().tray();
      return tray.value("shown", false);
    })) << tray.dump();
    ASSERT_TRUE(desktop_->click(rect_of(tray), 3));
    ASSERT_TRUE(wait_until([&] { return !client_->ctl().menu().empty(); }))
        << "no menu";
  }
  // Clicks the open menu's entry `text`; for a submenu entry, the pointer
  // rests on it until the submenu shows.
  void PickMenuEntry(const std::string& text) {
    const auto entry = client_->ctl().wait_menu_entry(text);
    ASSERT_TRUE(entry) << "no menu entry " << text << " in "
                       << client_->ctl().menu().dump();
    ASSERT_TRUE(desktop_->click(*entry));
  }
  // A tray command: the menu opened, the entries of `path` picked in turn.
  void TrayCommand(const std::vector<std::string>& path) {
    ASSERT_NO_FATAL_FAILURE(OpenTrayMenu());
    for (const std::string& text : path)
      ASSERT_NO_FATAL_FAILURE(PickMenuEntry(text));
  }

  fs::path folder_;
  std::unique_ptr<desktop> desktop_;
  std::unique_ptr<client_run> client_;
};

// The client's windows from the bottom of the window manager's stack to
// its top (X window ids).
std::vector<uint64_t> Stacking(desktop* d) {
  std::string out;
  std::vector<uint64_t> ids;
  if (journey::run({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"},
                   d->env(), &out, 10000) != 0)
    return ids;
  for (size_t at = out.find("0x"); at != std::string::npos;
       at = out.find("0x", at + 2))
    ids.push_back(std::stoull(out.substr(at), nullptr, 16));
  return ids;
}

// Where `id` stands in `stack` (-1: not there).
int StackIndex(const std::vector<uint64_t>& stack, uint64_t id) {
  for (size_t i = 0; i < stack.size(); ++i)
    if (stack[i] == id)
      return static_cast<int>(i);
  return -1;
}

// The file URIs of the file manager's ShowItems calls.
std::vector<std::string> ShownItems(desktop* d) {
  std::vector<std::string> uris;
  for (const json& call : d->bus_calls("ShowItems"))
    if (call.contains("args") && call["args"].is_array() &&
        !call["args"].empty() && call["args"][0].is_array())
      for (const json& u : call["args"][0])
        uris.push_back(u.get<std::string>());
  return uris;
}

std::string FileUri(const fs::path& p) { return "file://" + p.string(); }

// The first start of a new user with a tray on the desktop, from the
// sign-in to the tray's Quit, and the starts after it: what the user sees
// at each step (the window that waits stands above the one that waits for
// it; the tray's icon still before the sync starts, the paused image when
// paused), what reached the cloud and the desktop's file manager, and an
// exit status of 0 from every way of quitting.
TEST_F(ClientJourney, FromFirstSignInToQuitWithATray) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  {
    std::ofstream(client_->sync_folder() / "hello.txt") << "hello\n";
  }
  // SIGTERM while the sign-in window waits: a clean end.
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(client_->ctl().wait_window("登录")) << "no sign-in window";
  json tray;
  ASSERT_TRUE(wait_until([&] {
    tray = client_->ctl().tray();
    return tray.value("shown", false);
  })) << "the icon is not in the tray: " << tray.dump();
  EXPECT_EQ(tray.value("icon", 0), 31002);
  EXPECT_EQ(QuitBySignal(SIGTERM), 0) << "SIGTERM during the sign-in";

  // The sign-in again, through the window.
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(client_->sign_in()) << client_->error();
  // The advice over the choose-folder panel; its OK opens the selective
  // download, which stands above the panel, owned by it.
  const auto advice = client_->ctl().wait_window("提示");
  ASSERT_TRUE(advice) << "no advice";
  const auto ok =
      client_->ctl().wait_widget(advice->value("id", uint64_t{0}), "确定");
  ASSERT_TRUE(ok && desktop_->click(*ok)) << "no OK on the advice";
  const auto selective = client_->ctl().wait_window("Zembra");
  ASSERT_TRUE(selective) << "no selective download window";
  ASSERT_TRUE(client_->ctl().wait_no_window("提示"));
  const auto panel = client_->ctl().wait_window("登录");
  ASSERT_TRUE(panel) << "no choose-folder panel";
  const uint64_t panel_id = panel->value("id", uint64_t{0});
  const uint64_t selective_id = selective->value("id", uint64_t{0});
  json now;
  ASSERT_TRUE(wait_until([&] {
    for (const json& w : client_->ctl().windows())
      if (w.value("id", uint64_t{0}) == selective_id)
        now = w;
    return now.value("transient_for", uint64_t{0}) == panel_id;
  }, 10000)) << "the selective download is not the panel's: " << now.dump();
  std::vector<uint64_t> stack;
  ASSERT_TRUE(wait_until([&] {
    stack = Stacking(desktop_.get());
    return StackIndex(stack, selective_id) > StackIndex(stack, panel_id) &&
           StackIndex(stack, panel_id) >= 0;
  }, 10000)) << "the selective download is below the panel that waits for it";
  // While the folder is chosen nothing syncs: the icon stands still.
  ASSERT_TRUE(wait_until([&] {
    tray = client_->ctl().tray();
    return tray.value("tooltip", "").find("同步尚未开始") != std::string::npos;
  })) << tray.dump();
  std::set<int> shown;
  wait_until([&] {
    shown.insert(client_->ctl().tray().value("icon", 0));
    return false;
  }, 1500);
  EXPECT_EQ(shown, std::set<int>{31002}) << "the icon moved before the sync";

  // The selective download confirmed, the folder typed and confirmed.
  std::optional<rect> enter;
  wait_until([&] {
    for (const json& w : client_->ctl().widgets(selective_id))
      if (w.value("name", "") == "ssenterbtn" && w.value("enabled", false)) {
        enter = rect_of(w);
        return true;
      }
    return false;
  });
  ASSERT_TRUE(enter && desktop_->click(*enter)) << "no OK in the download";
  ASSERT_TRUE(client_->ctl().wait_no_window("Zembra"));
  const auto box =
      client_->ctl().wait_widget(panel_id, "", "qui::EditSingleLine");
  ASSERT_TRUE(box && desktop_->click(*box)) << "no folder box";
  desktop_->key("ctrl+a");
  desktop_->type(client_->sync_folder().string());
  const auto confirm = client_->ctl().wait_widget(panel_id, "确定");
  ASSERT_TRUE(confirm && desktop_->click(*confirm)) << "no confirm button";
  ASSERT_TRUE(client_->wait_log("syncing " + client_->sync_folder().string()))
      << "the sync did not start";
  ASSERT_TRUE(wait_until([&] { return client_->in_cloud("/hello.txt"); }))
      << "hello.txt did not reach the cloud";
  // After a sign-in the user just made, the sync folder comes up through
  // the desktop's opener (here the stand-in records it).
  EXPECT_TRUE(wait_until([&] {
    const auto b = desktop_->browsed();
    return std::count(b.begin(), b.end(), client_->sync_folder().string()) ==
           1;
  })) << "the sync folder did not come up after the sign-in";

  // Pause: the paused image; resume: it syncs again.
  ASSERT_NO_FATAL_FAILURE(TrayCommand({"暂停同步"}));
  EXPECT_TRUE(wait_until([&] {
    return client_->ctl().tray().value("icon", 0) == 31003;
  })) << "no paused image: " << client_->ctl().tray().dump();
  ASSERT_NO_FATAL_FAILURE(TrayCommand({"继续同步"}));
  EXPECT_TRUE(wait_until([&] {
    return client_->ctl().tray().value("icon", 0) == 31004;
  })) << "not idle after the resume: " << client_->ctl().tray().dump();

  // A recently synced file: its folder with the file selected.
  const fs::path hello = client_->sync_folder() / "hello.txt";
  ASSERT_NO_FATAL_FAILURE(TrayCommand({"最近同步的文件", "hello.txt"}));
  ASSERT_TRUE(wait_until([&] {
    const auto uris = ShownItems(desktop_.get());
    return std::count(uris.begin(), uris.end(), FileUri(hello)) == 1;
  })) << "the file manager was not asked to show hello.txt";
  EXPECT_TRUE(desktop_->bus_calls("ShowFolders").empty())
      << "the sync root was opened";

  // The tray host goes away and comes back: the icon returns to it.
  desktop_->stop_tray_host();
  ASSERT_TRUE(wait_until([&] {
    return !client_->ctl().tray().value("shown", true);
  })) << "the icon stayed without a tray";
  ASSERT_TRUE(desktop_->start_tray_host()) << "trayer did not start again";
  ASSERT_TRUE(wait_until([&] {
    return client_->ctl().tray().value("shown", false);
  })) << "the icon did not come back to the tray";

  // The tray's Quit: a clean end.
  ASSERT_NO_FATAL_FAILURE(TrayCommand({"退出"}));
  EXPECT_EQ(client_->wait_exit(), 0) << "the tray's Quit";

  // The next start signs in from the stored session and syncs.
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(wait_until([&] {
    return client_->log_count("syncing " + client_->sync_folder().string()) >=
           2;
  })) << "the next start did not sync";
  EXPECT_FALSE(client_->ctl().wait_window("登录", {}, 1000))
      << "the next start asked to sign in again";
  // The web site and the help centre open in the desktop's browser.
  auto browsed_with = [&](const std::string& part) {
    return wait_until([&] {
      for (const std::string& address : desktop_->browsed())
        if (address.find(part) != std::string::npos)
          return true;
      return false;
    });
  };
  ASSERT_NO_FATAL_FAILURE(TrayCommand({"访问 Zembra 网站"}));
  EXPECT_TRUE(browsed_with("/loginbyclient.php?"))
      << "the browser did not open the web site";
  EXPECT_TRUE(browsed_with("&jump=login")) << "not the sign-in page";
  ASSERT_NO_FATAL_FAILURE(TrayCommand({"帮助", "帮助中心"}));
  EXPECT_TRUE(browsed_with("/html/jump.html?jump=help"))
      << "the browser did not open the help centre";
  // About: its window, closed by its OK.
  ASSERT_NO_FATAL_FAILURE(TrayCommand({"帮助", "关于 Zembra"}));
  const auto about = client_->ctl().wait_window("关于Zembra");
  ASSERT_TRUE(about) << "no about window";
  const auto about_ok =
      client_->ctl().wait_widget(about->value("id", uint64_t{0}), "确定");
  ASSERT_TRUE(about_ok && desktop_->click(*about_ok));
  EXPECT_TRUE(client_->ctl().wait_no_window("关于Zembra"));
  // Settings once the sync runs: the general, network and advanced pages
  // (the proxy section is the network page's), each shown by its tab, then
  // cancelled.
  ASSERT_NO_FATAL_FAILURE(TrayCommand({"设置"}));
  const auto settings = client_->ctl().wait_window("设置");
  ASSERT_TRUE(settings) << "no settings window";
  const uint64_t settings_id = settings->value("id", uint64_t{0});
  for (const char* page : {"网络", "高级", "常规"}) {
    const auto tab = client_->ctl().wait_widget(settings_id, page);
    ASSERT_TRUE(tab && desktop_->click(*tab)) << "no tab " << page;
    EXPECT_TRUE(wait_until([&] {
      for (const json& w : client_->ctl().widgets(settings_id))
        if (w.value("text", "") == page && w.value("checked", false))
          return true;
      return false;
    })) << "the page " << page << " was not shown";
  }
  EXPECT_FALSE(client_->ctl().wait_widget(settings_id, "代理", {}, 1000))
      << "a proxy tab beside the network page";
  const auto cancel = client_->ctl().wait_widget(settings_id, "取消");
  ASSERT_TRUE(cancel && desktop_->click(*cancel));
  EXPECT_TRUE(client_->ctl().wait_no_window("设置"));
  // The sync folder opens in the desktop's file manager.
  ASSERT_NO_FATAL_FAILURE(TrayCommand({"打开同步文件夹"}));
  EXPECT_TRUE(wait_until([&] {
    for (const json& call : desktop_->bus_calls("ShowFolders"))
      if (call["args"].is_array() && !call["args"].empty() &&
          call["args"][0] == json::array({FileUri(client_->sync_folder())}))
        return true;
    return false;
  })) << "the sync folder was not opened";

  // The transfer details' history: "Open" on the uploaded file shows it
  // selected in its folder.
  ASSERT_NO_FATAL_FAILURE(TrayCommand({"传输详情"}));
  const auto details = client_->ctl().wait_window("传输列表");
  ASSERT_TRUE(details) << "no transfer details window";
  const uint64_t details_id = details->value("id", uint64_t{0});
  std::optional<rect> history_tab;
  ASSERT_TRUE(wait_until([&] {
    for (const json& w : client_->ctl().widgets(details_id))
      if (w.contains("tabs") && w["tabs"].size() == 2) {
        history_tab = rect_of(w["tabs"][1]);
        return true;
      }
    return false;
  })) << "no tabs in the transfer details";
  ASSERT_TRUE(desktop_->click(*history_tab));
  // The row's link shows under the pointer.
  auto open_row = [&](const fs::path& file) {
    std::optional<rect> row, link;
    wait_until([&] {
      for (const json& w : client_->ctl().widgets(details_id))
        if (w.value("text", "") == file.string() && w.contains("link")) {
          link = rect_of(w["link"]);
          return true;
        } else if (w.value("text", "") == file.string() && !row) {
          row = rect_of(w);
          desktop_->xdotool({"mousemove", "--sync", std::to_string(row->cx()),
                             std::to_string(row->cy())});
        }
      return false;
    });
    return link && desktop_->click(*link);
  };
  ASSERT_TRUE(open_row(hello)) << "no history row of hello.txt with its link: "
                               << client_->ctl().widgets(details_id).dump();
  ASSERT_TRUE(wait_until([&] {
    const auto uris = ShownItems(desktop_.get());
    return std::count(uris.begin(), uris.end(), FileUri(hello)) == 2;
  })) << "the history's Open did not show hello.txt";
  // A file gone since: the box says so, and SIGTERM with the box open
  // still ends the client cleanly.
  fs::remove(hello);
  ASSERT_TRUE(wait_until([&] { return !client_->in_cloud("/hello.txt"); }))
      << "the deletion did not reach the cloud";
  ASSERT_TRUE(open_row(hello)) << "the history row went";
  const auto gone = client_->ctl().wait_window("此位置不存在");
  ASSERT_TRUE(gone) << "no word of the missing file";
  EXPECT_TRUE(client_->ctl().wait_widget(gone->value("id", uint64_t{0}),
                                         "此文件已被删除或修改"));
  const auto shown_after = ShownItems(desktop_.get());
  EXPECT_EQ(std::count(shown_after.begin(), shown_after.end(), FileUri(hello)),
            2)
      << "a gone file was shown";
  EXPECT_EQ(QuitBySignal(SIGTERM), 0) << "SIGTERM with a box open";
}

}  // namespace
}  // namespace journey
