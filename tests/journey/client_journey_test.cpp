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

#include <chrono>
#include <filesystem>
#include <fstream>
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

  // A first start signed in through its window, the folder chosen, the
  // folder's file in the cloud.
  void StartSignedIn() {
    {
      std::ofstream(client_->sync_folder() / "hello.txt") << "hello\n";
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(client_->sign_in()) << client_->error();
    ASSERT_TRUE(client_->choose_folder()) << client_->error();
    ASSERT_TRUE(wait_until([&] { return client_->in_cloud("/hello.txt"); }))
        << "hello.txt did not reach the cloud";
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

TEST_F(ClientJourney, SignsInSyncsAndQuitsFromTheTray) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(StartSignedIn());
  ASSERT_NO_FATAL_FAILURE(TrayCommand({"退出"}));
  EXPECT_EQ(client_->wait_exit(), 0) << "the tray's Quit";
}

}  // namespace
}  // namespace journey
