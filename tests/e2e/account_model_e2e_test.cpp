// The account model end to end: a new user signs in through the account
// manager's commands with the real host and engine (surfload.so, the
// framework, the stand-in plugins and plexa.so from a folder of links whose
// i18n_config.ini points at the test cloud), chooses a sync folder and the
// sync runs; a later start signs in from the stored session alone. The
// panels are recording stand-ins; the UI loop is the test's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QFileDialog>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "client/app/client_test_util.h"
#include "client/app/zembra_main.h"
#include "client/app/zembra_process_impl.h"
#include "client/common/locale_pack.h"
#include "client/common/zembra_paths.h"
#include "client/coresync/account/account_test_util.h"
#include "client/coresync/account/sync_path_db_mgr.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/client_quit.h"
#include "client/coresync/download_service.h"
#include "client/coresync/event_sinks.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/import_preview.h"
#include "client/coresync/msg_box_message.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/sync_folder.h"
#include "client/coresync/finder_notices.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/views/finder_frame.h"
#include "client/finder/views/finder_frame_view.h"
#include "client/finder/views/finder_parts.h"
#include "client/finder/views/finder_view.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "client/qui/qdgui/qd_resource_bundle.h"
#include "client/qui/qdgui/sel_sync_ctrl.h"
#include "client/qui/sel_sync/qd_select_sync_panel.h"
#include "client/qui/views/account_active/account_active_view.h"
#include "client/qui/views/account_active/account_panels.h"
#include "client/qui/views/account_merge/account_merge_view.h"
#include "client/qui/views/controls/checkbox.h"
#include "client/qui/views/controls/combox.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/import_photos_panels/device_found_panel_view.h"
#include "client/qui/views/import_photos_panels/importing_panel_view.h"
#include "client/qui/views/info_panels/info_panel_smart_phone_wizard.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/setup_panel/devices_mgr_view.h"
#include "client/qui/views/setup_panel/network_pages.h"
#include "client/qui/views/setup_panel/normal_page_view.h"
#include "client/qui/views/setup_panel/setup_view.h"
#include "client/qui/views/status_icon/status_icon.h"
#include "client/qui/views/wizard_bubble/banner_view.h"
#include "client/qui/views/wizard_reg_and_login/folder_picker.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_factory.h"
#include "client/qui/views/wizard_reg_and_login/switcher_panel_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_change_path_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_captcha_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_login_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_reg_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_setup_path_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_vip_buy_view.h"
#include "common/com_utility/setting_view.h"
#include "interfaces/plexa.h"
#include "platform/config/profile_file.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tests/e2e/host_folder.h"
#include "tests/kit/eventually.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

constexpr int kWaitMs = 180000;

class Service : public DownloadService {
 public:
  // With the client's event sinks, as the app installs them.
  Service() {
    DownloadService::SetInstanceForTesting(this);
    InstallEngineSinks(ClientEngineSinks());
  }
  ~Service() override {
    InstallEngineSinks({});
    DownloadService::SetInstanceForTesting(nullptr);
  }
};

std::vector<std::u16string> g_opened;
void RecordOpen(const std::u16string& folder) {
  g_opened.push_back(folder);
}

// The sign-in wizard's real panels; recording ones for the others.
SwitcherPanel* MakeWizardOrRecordingPanel(int id, SwitcherPanel*) {
  if (qui::ViewBase* panel = CreateWizardPanel(id))
    return SwitcherPanelView::Wrap(panel);
  return new client_test::RecordingPanel(client_test::PanelRecorder::current,
                                         id);
}

// The wizard's and the account panels; recording ones for the others.
SwitcherPanel* MakeWizardAccountOrRecordingPanel(int id, SwitcherPanel*) {
  if (qui::ViewBase* panel = CreateWizardPanel(id))
    return SwitcherPanelView::Wrap(panel);
  if (qui::ViewBase* panel = CreateAccountPanel(id))
    return SwitcherPanelView::Wrap(panel);
  return new client_test::RecordingPanel(client_test::PanelRecorder::current,
                                         id);
}

class OnePicker : public FolderPicker {
 public:
  explicit OnePicker(std::u16string folder) : folder_(std::move(folder)) {}
  bool Pick(QWidget*, const std::u16string&, std::u16string* path) override {
    *path = folder_;
    return true;
  }

 private:
  std::u16string folder_;
};

// Recording panels, but the real selective-sync window (panel 7).
SwitcherPanel* MakeRecordingPanel(int id, SwitcherPanel*) {
  return new client_test::RecordingPanel(client_test::PanelRecorder::current,
                                         id);
}

class AccountModelE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    user_id_ = ctl_.seed_account("ann", "ann-secret");
    ASSERT_GT(user_id_, 0);
    host_dir_ = fs::path(home_.root) / "bin";
    // The install layout with a locale pack of the test's own, so that
    // messages are known texts. The engine reads removable volumes and
    // portable devices below an empty fixture machine: the client's device
    // scan at its sync start never looks at this computer's.
    {
      tools::plexa_host::options o = e2e::host_options(host_dir_, &cloud_);
      ASSERT_FALSE(o.bin_dir.empty()) << "ZEMBRA_BIN_DIR names the install folder";
      o.leave_out = {"locales"};
      o.device_root = (fs::path(home_.root) / "machine").string();
      fs::create_directories(o.device_root);
      std::string error;
      ASSERT_TRUE(tools::plexa_host(o).lay_out(&error)) << error;
    }
    fs::create_directories(host_dir_ / "locales");
    std::ofstream(host_dir_ / "locales/zh-CN.strings")
        << "10069=Zembra\n10013=wrong password\n10221=wrong code\n";
    ASSERT_TRUE(LoadLocalePack((host_dir_ / "locales").string(), "zh-CN"));
    DownloadService::SetHostFolderForTesting(host_dir_.string());
    PathService::ResetForTesting();
    RegisterPathProvider();
    SetFolderOpenerForTesting(&RecordOpen);
    SetAutoStartupSwitchForTesting(0);
    Start();
  }
  void TearDown() override {
    Stop();
    SetFolderOpenerForTesting(nullptr);
    SetAutoStartupSwitchForTesting(-1);
    DownloadService::SetHostFolderForTesting("");
    ResetLocalePackForTesting();
    PathService::ResetForTesting();
  }

  // A client's life: the process object, the engine front end, the panels.
  void Start() {
    // A new client process: its one device scan is still to come.
    ResetUsbRescanForTesting();
    process_ = std::make_unique<ZembraProcessImpl>();
    process_->file_thread();
    panels_ = std::make_unique<client_test::PanelRecorder>();
    service_ = std::make_unique<Service>();
    service_->SetScreenSize(1366, 768);  // as the app tells it from Qt
    service_->Init();
    ASSERT_NE(service_->plexa2(), nullptr);
  }
  void Stop() {
    threads_.RunUi();
    // As the shut-down's CloseHelpersAtExit: the browser's data provider
    // (which storing the account on quit makes) stops its threads first.
    FolderDataProvider::DestroyInstance();
    UserMgr::ResetForTesting();
    g_engine_config_dir.clear();
    g_engine_db_dir.clear();
    if (service_)
      service_->Uninit();
    service_.reset();
    panels_.reset();
    if (process_)
      process_->local_state()->CommitPendingWrite();
    threads_.FlushFile();
    process_.reset();
  }

  // Runs the UI loop until `done` holds (bounded).
  template <class F>
  bool RunUntil(F done) {
    return test_kit::eventually(
        [&] {
          threads_.RunUi();
          return done();
        },
        kWaitMs);
  }

  UserInfo Info() {
    UserInfo info;
    UserMgr::GetUserInfo(&info);
    return info;
  }

  // The client starts without a stored account (command 1): the login
  // panel opens; the user types the account and a password (command 11).
  void SignInAsNewUser(const std::string& password) {
    UserMgr::Command(1);
    ASSERT_TRUE(RunUntil([&] { return panels_->Page(0) == 1; }))
        << testing::PrintToString(panels_->log);
    auto login = std::make_unique<UserInfo>();
    login->account = u"ann";
    login->password = utf8_to_utf16(password);
    UserMgr::Command(11, 0, 0, CommandData::Record(std::move(login)));
  }

  // The signed-in new user chooses home/Sync (command 13) and the sync
  // starts; the folder comes back in `root`. `fill` puts files there first.
  void ChooseSyncFolder(
      std::string* root,
      const std::function<void(const std::string&)>& fill = nullptr) {
    ASSERT_TRUE(RunUntil([&] { return panels_->Page(2) == 1; }));
    *root = home_.root + "/Sync";
    fs::create_directories(*root);
    if (fill)
      fill(*root);
    auto choice = std::make_unique<UserInfo>();
    choice->sync_dir = utf8_to_utf16(*root);
    UserMgr::Command(13, 0, 0, CommandData::Record(std::move(choice)));
    ASSERT_TRUE(Info().sync_started);
  }

  // The settings panel as the tray's item opens it once syncing (command
  // 22: panel 5, flags 11); the other panels are recorded.
  void OpenSettingsPanel(SetupView** panel) {
    SetPanelFactoriesForTesting(
        [](int id, SwitcherPanel* parent) -> SwitcherPanel* {
          if (id == 5)
            return SwitcherPanelView::Wrap(
                CreateSetupPanel(SwitcherPanelView::ViewOf(parent)));
          return new client_test::RecordingPanel(
              client_test::PanelRecorder::current, id);
        },
        nullptr);
    UserMgr::Command(22, 5, 11);
    ui_kit_test::Settle();
    *panel = static_cast<SetupView*>(SwitcherPanelView::OpenView(5));
    ASSERT_NE(*panel, nullptr);
  }

  static void Click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    ui_kit_test::Settle();
  }

  // On the network page of the open settings panel: `text` typed over a
  // limit box (upload or download), then OK.
  void TypeNetworkLimit(SetupView* panel, bool upload, const char* text) {
    QWidget* window = panel->GetWidget();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Click(panel->tab(1));
    ASSERT_TRUE(panel->network_page()->isVisible());
    qui::EditSingleLine* box = upload ? panel->network_page()->upload_limit()
                                      : panel->network_page()->download_limit();
    QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier,
                      box->rect().center());
    ui_kit_test::Settle();
    ASSERT_NE(box->edit_wnd(), nullptr);
    QTest::keyClick(box->edit_wnd()->field(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box->edit_wnd()->field(), text);
    ui_kit_test::Settle();
    Click(panel->ok_button());
    EXPECT_EQ(SwitcherPanelView::OpenView(5), nullptr);
  }

  client_test::ScopedHome home_;
  client_test::ClientThreads threads_{/*start_file=*/false};
  cloud_testing::test_cloud cloud_;
  e2e::cloud_control ctl_{&cloud_};
  int64_t user_id_ = 0;
  fs::path host_dir_;
  std::unique_ptr<ZembraProcessImpl> process_;
  std::unique_ptr<client_test::PanelRecorder> panels_;
  std::unique_ptr<Service> service_;
};

TEST_F(AccountModelE2E, NewUserChoosesAFolderThenSignsInAgainFromTheSession) {
  ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("ann-secret"));
  // The login panel's busy page at once.
  EXPECT_EQ(panels_->Page(0), 101);
  // Signed in: the choose-sync-folder panel, page 1, opens in its place.
  ASSERT_TRUE(RunUntil([&] { return panels_->Page(2) == 1; }))
      << testing::PrintToString(panels_->log);
  EXPECT_EQ(panels_->Page(0), 0);
  const UserInfo signed_in = Info();
  EXPECT_TRUE(signed_in.signed_in);
  EXPECT_EQ(signed_in.user_id, user_id_);
  EXPECT_TRUE(signed_in.first_login);

  // The user picks a fresh folder, where a file waits already.
  const std::string root = home_.root + "/Sync here";
  fs::create_directories(root);
  std::ofstream(root + "/hello.txt") << "hello";
  auto choice = std::make_unique<UserInfo>();
  choice->sync_dir = utf8_to_utf16(root);
  UserMgr::Command(13, 0, 0, CommandData::Record(std::move(choice)));
  UserInfo started = Info();
  ASSERT_TRUE(started.sync_started) << utf16_to_utf8(started.status_text);
  EXPECT_TRUE(started.password.empty());  // not kept once the sync runs
  EXPECT_EQ(panels_->Page(2), 0);         // the wizard closed
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(utf16_to_utf8(g_opened[0]), root);

  // The local file reaches the cloud.
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        threads_.RunUi();
        return ctl_.content("/hello.txt") ==
               std::optional<std::string>("hello");
      },
      kWaitMs));

  // What a signed-in client keeps.
  const std::string uid = std::to_string(user_id_);
  const std::string user_db =
      home_.config + "/Zembra Network/Zembra/User Data/user.db";
  EXPECT_EQ(platform::profile_get_string(user_db, "property", "acc"), "ann");
  EXPECT_EQ(platform::profile_get_string(user_db, "property", "accid"), uid);
  EXPECT_EQ(platform::profile_get_string(user_db, "property", "syncdir"), root);
  EXPECT_EQ(fs::status(user_db).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  PrefService* local = process_->local_state();
  EXPECT_EQ(local->GetString(prefs::kLoginNickname), "ann");
  EXPECT_EQ(local->GetString(prefs::kLoginUserId), uid);
  EXPECT_EQ(local->GetString(prefs::kBindSyncDirectory), root);
  EXPECT_EQ(local->GetString(prefs::kProfileLastUsed), uid);
  const std::string index = root + "/.zembra.cache/Index Data/" + uid;
  EXPECT_TRUE(fs::is_directory(index));
  EXPECT_FALSE(fs::is_empty(index));
  Stop();
  EXPECT_TRUE(fs::exists(home_.user_data() + "/" + uid + "/Preferences"));
  EXPECT_TRUE(fs::exists(home_.user_data() + "/../Local State") ||
              fs::exists(home_.user_data() + "/Local State"));

  // Meanwhile a file arrives in the cloud; the client is made anew and
  // signs in from the stored session, without a password.
  ASSERT_TRUE(ctl_.put_file("/from-cloud.txt", "cloud bytes"));
  g_opened.clear();
  ASSERT_NO_FATAL_FAILURE(Start());
  UserMgr::Command(1);
  ASSERT_TRUE(RunUntil([&] { return Info().sync_started; }))
      << utf16_to_utf8(Info().status_text) << " "
      << testing::PrintToString(panels_->log);
  EXPECT_TRUE(Info().signed_in);
  EXPECT_TRUE(Info().password.empty());
  EXPECT_EQ(utf16_to_utf8(Info().sync_dir), root);
  EXPECT_TRUE(panels_->open.empty()) << testing::PrintToString(panels_->log);
  // A start from the stored session leaves the file manager alone.
  EXPECT_TRUE(g_opened.empty());
  std::string text;
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        threads_.RunUi();
        return platform::read_whole_file(root + "/from-cloud.txt", &text) &&
               text == "cloud bytes";
      },
      kWaitMs));
}

// The desktop's tray as the tray drives it: the images it was given.
std::vector<int>* g_tray_images = nullptr;
class TrayImagesHost : public TrayIconHost {
 public:
  bool Add() override { return true; }
  void Remove() override {}
  void SetImage(int id) override { g_tray_images->push_back(id); }
  void SetToolTip(const std::u16string&) override {}
  bool ShowMessage(const std::u16string&, const std::u16string&, int) override {
    return true;
  }
  void SetListener(Listener) override {}
};

TEST_F(AccountModelE2E, TheTrayShowsTheSyncAndItsMenuPausesTheEngine) {
  client_test::EnsureApplication();
  std::vector<int> images;
  g_tray_images = &images;
  SetTrayIconHostFactoryForTesting(
      [] { return std::make_unique<TrayImagesHost>(); });
  StatusTrayHandler* tray = StatusTrayHandler::GetInstance();
  ASSERT_TRUE(tray->Init());
  // The UI loop's clock is the test's: each round is one status tick.
  auto tick_until = [&](auto done) {
    return test_kit::eventually(
        [&] {
          threads_.clock.advance(StatusTrayHandler::kStatusPeriodMs);
          threads_.RunUi();
          return done();
        },
        kWaitMs);
  };
  auto shows = [&](int id) {
    return [&images, id] { return !images.empty() && images.back() == id; };
  };
  // Each storage request of the uploads is held a while, so that the
  // syncing lasts several ticks.
  ASSERT_GT(cloud_.add_rule(R"({"match":{"method":"POST","path":"/rest/"},)"
                            R"("action":"delay","ms":1500,"times":0})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("ann-secret"));
  std::string root;
  ASSERT_NO_FATAL_FAILURE(ChooseSyncFolder(&root, [](const std::string& r) {
    std::ofstream(r + "/first.txt") << std::string(300000, 'f');
  }));
  // While the file uploads the icon alternates; once it is in the cloud
  // the sync goes idle.
  ASSERT_TRUE(tick_until([&] {
    return ctl_.content("/first.txt").has_value() && shows(31004)();
  })) << testing::PrintToString(images);
  auto alternated = [&] {
    for (size_t i = 1; i < images.size(); ++i)
      if ((images[i - 1] == 31005 && images[i] == 31006) ||
          (images[i - 1] == 31006 && images[i] == 31005))
        return true;
    return false;
  };
  EXPECT_TRUE(alternated()) << testing::PrintToString(images);
  // The recent files list the upload.
  ASSERT_TRUE(tick_until([&] {
    tray->BuildMenu(0, false);
    for (const auto& [id, path] : tray->recent_paths())
      if (utf16_to_utf8(path) == root + "/first.txt")
        return true;
    return false;
  }));

  // Pause from the menu: a file added meanwhile stays out of the cloud.
  tray->BuildMenu(0, false);
  tray->ExecuteCommand(53608);
  threads_.RunUi();
  ASSERT_TRUE(Info().tray_flag);
  std::ofstream(root + "/while-paused.txt") << "later";
  const auto paused_at = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - paused_at <
         std::chrono::seconds(6)) {
    threads_.clock.advance(StatusTrayHandler::kStatusPeriodMs);
    threads_.RunUi();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(ctl_.content("/while-paused.txt").has_value());
  // Resume from the menu flips the flag back, and the file written while
  // paused is committed then.
  tray->BuildMenu(0, false);
  tray->ExecuteCommand(53608);
  threads_.RunUi();
  EXPECT_FALSE(Info().tray_flag);
  EXPECT_TRUE(tick_until([&] {
    const auto content = ctl_.content("/while-paused.txt");
    return content.has_value() && *content == "later";
  })) << "the file written while paused did not reach the cloud";
  StatusTrayHandler::DeleteForTesting();
  SetTrayIconHostFactoryForTesting(nullptr);
  g_tray_images = nullptr;
  cloud_.clear_rules();
}

// The desktop's tray as the tray drives it: its tooltips and balloons.
struct TrayTexts {
  std::vector<std::u16string> tips;
  std::vector<std::u16string> balloons;
};
TrayTexts* g_tray_texts = nullptr;
class TrayTextsHost : public TrayIconHost {
 public:
  bool Add() override { return true; }
  void Remove() override {}
  void SetImage(int) override {}
  void SetToolTip(const std::u16string& text) override {
    g_tray_texts->tips.push_back(text);
  }
  bool ShowMessage(const std::u16string&,
                   const std::u16string& text,
                   int) override {
    g_tray_texts->balloons.push_back(text);
    return true;
  }
  void SetListener(Listener) override {}
};

// What holds the sync is said in the words the engine's host program says
// it in (common/utils/sync_status_words.h), through the locale pack: an item
// the sync cannot bring (a symbolic link, notice 52) in a balloon; the test
// cloud stopped mid-upload: the tooltip and the head of the menu say that it
// cannot be reached and when it is tried again, until it answers again and
// the upload ends.
TEST_F(AccountModelE2E, TheTraySaysWhatHoldsTheSyncInTheSharedWords) {
  client_test::EnsureApplication();
  // The pack's own words for the shared ids this test meets.
  std::ofstream(host_dir_ / "locales/zh-CN.strings", std::ios::app)
      << "18240=cloud away, next try in %s\n18241=cloud away, trying now\n"
      << "18249=link %s left out\n18255=%s sec\n";
  ResetLocalePackForTesting();
  ASSERT_TRUE(LoadLocalePack((host_dir_ / "locales").string(), "zh-CN"));
  TrayTexts texts;
  g_tray_texts = &texts;
  SetTrayIconHostFactoryForTesting(
      [] { return std::make_unique<TrayTextsHost>(); });
  StatusTrayHandler* tray = StatusTrayHandler::GetInstance();
  ASSERT_TRUE(tray->Init());
  auto tick_until = [&](auto done) {
    return test_kit::eventually(
        [&] {
          threads_.clock.advance(StatusTrayHandler::kStatusPeriodMs);
          threads_.RunUi();
          return done();
        },
        kWaitMs);
  };
  auto has = [](const std::vector<std::u16string>& list,
                const std::string& part) {
    for (const std::u16string& t : list)
      if (utf16_to_utf8(t).find(part) != std::string::npos)
        return true;
    return false;
  };
  // The file's blocks go slowly, so that the cloud stops mid-upload.
  const std::string slow = R"({"match":{"path":"/rest/1.0/file/chunk"},)"
                           R"("action":"delay","ms":1500,"times":0})";
  ASSERT_GT(cloud_.add_rule(slow), 0) << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("ann-secret"));
  const std::string big = std::string(24 << 20, 'b') + "end";
  std::string root;
  ASSERT_NO_FATAL_FAILURE(ChooseSyncFolder(&root, [&](const std::string& r) {
    std::ofstream(r + "/big.bin", std::ios::binary) << big;
    fs::create_symlink("big.bin", r + "/link");
  }));

  EXPECT_TRUE(tick_until([&] {
    return has(texts.balloons, "link " + root + "/link left out");
  })) << testing::PrintToString(texts.balloons);

  ASSERT_TRUE(tick_until([&] {
    return cloud_.logged_count("POST", "/rest/1.0/file/chunk") > 0;
  }));
  ASSERT_TRUE(cloud_.kill());
  ASSERT_TRUE(tick_until([&] {
    return utf16_to_utf8(tray->trouble()).rfind("cloud away, ", 0) == 0;
  })) << testing::PrintToString(texts.tips);
  const std::string trouble = utf16_to_utf8(tray->trouble());
  EXPECT_TRUE(trouble.rfind("cloud away, next try in ", 0) == 0 ||
              trouble == "cloud away, trying now")
      << trouble;
  EXPECT_TRUE(has(texts.tips, "cloud away, "))
      << testing::PrintToString(texts.tips);
  // The menu is headed by it, not to be picked.
  tray->BuildMenu(0, false);
  bool headed = false;
  for (const auto& item : tray->items()) {
    if (item.id == 53605) {
      headed = utf16_to_utf8(item.label).rfind("cloud away, ", 0) == 0;
      EXPECT_FALSE(tray->IsCommandIdEnabled(53605));
    }
  }
  EXPECT_TRUE(headed);

  // Back: the upload ends and nothing holds the sync any more.
  ASSERT_TRUE(cloud_.start_on_same_ports()) << cloud_.last_error();
  EXPECT_TRUE(tick_until([&] {
    return ctl_.content("/big.bin") == std::optional<std::string>(big) &&
           tray->trouble().empty();
  })) << utf16_to_utf8(tray->trouble());
  ASSERT_FALSE(texts.tips.empty());
  EXPECT_EQ(utf16_to_utf8(texts.tips.back()).find("cloud away"),
            std::string::npos);
  StatusTrayHandler::DeleteForTesting();
  SetTrayIconHostFactoryForTesting(nullptr);
  g_tray_texts = nullptr;
  cloud_.clear_rules();
}

TEST_F(AccountModelE2E, TheSelectiveSyncWindowExcludesAFolderInTheEngine) {
  ASSERT_TRUE(ctl_.put_file("/A/B/b.txt", "b"));
  ASSERT_TRUE(ctl_.put_file("/A/C/c.txt", "c"));
  ASSERT_TRUE(ctl_.put_file("/D/d.txt", "d"));
  ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("ann-secret"));
  ASSERT_TRUE(RunUntil([&] { return panels_->Page(2) == 1; }))
      << testing::PrintToString(panels_->log);
  const std::string root = home_.root + "/Sync here";
  fs::create_directories(root);
  auto choice = std::make_unique<UserInfo>();
  choice->sync_dir = utf8_to_utf16(root);
  UserMgr::Command(13, 0, 0, CommandData::Record(std::move(choice)));
  ASSERT_TRUE(Info().sync_started) << utf16_to_utf8(Info().status_text);
  ASSERT_TRUE(RunUntil([&] { return fs::exists(root + "/A/B/b.txt"); }));

  SetPanelFactoriesForTesting(&MakeRecordingPanel, nullptr);
  CQDResourceBundle::ResetForTesting();
  CQDResourceBundle::InitSharedInstance();
  SetSkinFolder(utf8_to_utf16(std::string(std::getenv("ZEMBRA_SOURCE_DIR")) +
                              "/client/resources/skin"));
  std::vector<std::string> asked;
  UserMgr::SetCommandObserverForTesting(
      [&](unsigned c, int64_t arg, int64_t, const CommandData& d) {
        if (c == 25 && arg == 8 && d.path)
          asked.push_back(utf16_to_utf8(*d.path));
      });
  auto window = [&] {
    return dynamic_cast<QDSelectSyncPanel*>(static_cast<SelSyncWindow*>(
        g_panel_switcher->controller(7)->GetView()));
  };
  auto run = [&](auto done) {
    return RunUntil([&] {
      ui_kit_test::Settle();
      return done();
    });
  };

  // The settings panel's selective sync: the account's top folders.
  UserMgr::Command(25, 2);
  ASSERT_NE(window(), nullptr);
  SelSyncCtrl* tree = window()->tree();
  ASSERT_TRUE(run([&] {
    return tree->FindItem(u"/A") && tree->FindItem(u"/D");
  })) << tree->topLevelItemCount();
  EXPECT_EQ(SelSyncCtrl::StateImage(tree->FindItem(u"/A")), 3);

  // Expanding /A asks once; its sub-folders arrive under it.
  QTreeWidgetItem* a = tree->FindItem(u"/A");
  ui_kit_test::Click(tree->viewport(), tree->ExpandRect(a).center());
  ASSERT_TRUE(run([&] { return tree->FindItem(u"/A/B") != nullptr; }));
  EXPECT_NE(tree->FindItem(u"/A/C"), nullptr);
  ui_kit_test::Click(tree->viewport(), tree->ExpandRect(a).center());
  ui_kit_test::Click(tree->viewport(), tree->ExpandRect(a).center());
  EXPECT_TRUE(a->isExpanded());
  EXPECT_EQ(asked, std::vector<std::string>{"/A"});

  // Unchecking /A/B and confirming reaches the engine.
  QTreeWidgetItem* b = tree->FindItem(u"/A/B");
  tree->scrollToItem(b);
  ui_kit_test::Click(tree->viewport(), tree->CheckRect(b).center());
  ASSERT_EQ(SelSyncCtrl::StateImage(b), 1);
  ui_kit_test::Click(window()->FindControl("ssenterbtn"));
  ui_kit_test::Settle();
  EXPECT_EQ(window(), nullptr);
  const std::u16string excluded = utf8_to_utf16(root + "/A/B");
  EXPECT_TRUE(run([&] {
    return service_->plexa2()->IsSelSyncIgnored(excluded.c_str(), 1) == S_OK;
  }));
  const std::u16string kept = utf8_to_utf16(root + "/A/C");
  EXPECT_NE(service_->plexa2()->IsSelSyncIgnored(kept.c_str(), 1), S_OK);

  // Opened again, the engine's list shows /A/B excluded.
  UserMgr::Command(25, 2);
  ASSERT_NE(window(), nullptr);
  tree = window()->tree();
  ASSERT_TRUE(run([&] {
    return tree->FindItem(u"/A/B") &&
           SelSyncCtrl::StateImage(tree->FindItem(u"/A/B")) == 1;
  })) << tree->topLevelItemCount();
  EXPECT_EQ(SelSyncCtrl::StateImage(tree->FindItem(u"/A")), 2);
  EXPECT_EQ(SelSyncCtrl::StateImage(tree->FindItem(u"/D")), 3);
  ui_kit_test::Shoot("sel_sync_e2e", window());
  window()->Close(1);
  ui_kit_test::Settle();
  UserMgr::SetCommandObserverForTesting(nullptr);
  CQDResourceBundle::ResetForTesting();
}

TEST_F(AccountModelE2E, AWrongPasswordReturnsToTheLoginPanelWithItsMessage) {
  ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("not the password"));
  EXPECT_EQ(panels_->Page(0), 101);
  ASSERT_TRUE(RunUntil([&] { return panels_->Page(0) == 1; }))
      << testing::PrintToString(panels_->log);
  EXPECT_EQ(utf16_to_utf8(Info().status_text), "wrong password");
  EXPECT_FALSE(Info().signed_in);
  EXPECT_EQ(panels_->Page(2), 0);
}

// The screen's size the app told reaches the host's settings, where the
// statistics module's reports read it ("env", "screen_width" and
// "screen_height"), before the engine and its modules are loaded.
TEST_F(AccountModelE2E, TheScreenSizeIsInTheHostsSettingsForTheReports) {
  platform::com_ptr<ISetting> settings;
  ASSERT_TRUE(SUCCEEDED(service_->host()->QueryService(
      SID_Setting, reinterpret_cast<void**>(settings.put()))));
  int64_t width = 0, height = 0;
  ASSERT_EQ(setting_view::get_int64(settings.get(), "env", "screen_width",
                                    &width),
            S_OK);
  ASSERT_EQ(setting_view::get_int64(settings.get(), "env", "screen_height",
                                    &height),
            S_OK);
  EXPECT_EQ(width, 1366);
  EXPECT_EQ(height, 768);
}

// The settings panel of the running client (panel 5 through command 22, as
// the tray's item sends it once syncing): an upload limit typed into its
// network page and applied reaches the engine, which then holds a new file's
// block to that pace. The engine-wide limit grants at most half the limit
// per quarter second of its own clock, so 1 MiB at 64 KiB/s crosses in no
// fewer than 32 quarter-second windows, more than 31 quarters apart (the
// cloud's request log: the file id answered, then the block read).
TEST_F(AccountModelE2E, TheSettingsPanelsUploadLimitHoldsTheUploadToItsPace) {
  client_test::EnsureApplication();
  ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("ann-secret"));
  std::string root;
  ASSERT_NO_FATAL_FAILURE(ChooseSyncFolder(&root));
  SetupView* panel = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenSettingsPanel(&panel));
  ASSERT_NO_FATAL_FAILURE(TypeNetworkLimit(panel, /*upload=*/true, "64"));
  EXPECT_EQ(process_->local_state()->GetInteger("setting.upload_speed_limit"),
            64);

  std::mt19937 random(7);
  std::string data(1024 * 1024, '\0');
  for (char& c : data)
    c = static_cast<char>(random());
  std::ofstream(root + "/paced.bin", std::ios::binary) << data;
  ASSERT_TRUE(RunUntil([&] {
    const auto content = ctl_.content("/paced.bin");
    return content.has_value() && *content == data;
  })) << "the file did not reach the cloud";

  const nlohmann::json log = nlohmann::json::parse(
      cloud_.control("GET", "/ctl/log?since=0").body, nullptr, false);
  int64_t id_answered = -1;
  int64_t block_read = -1;
  ASSERT_TRUE(log.is_object() && log.contains("entries"));
  for (const nlohmann::json& e : log["entries"]) {
    std::string target = e.value("target", std::string());
    target = target.substr(0, target.find('?'));
    const std::string method = e.value("method", std::string());
    if (method == "GET" && target == "/rest/1.0/file/transaction")
      id_answered = e.value("time_ms", int64_t{-1});
    if (method == "POST" && target == "/rest/1.0/file/chunk" &&
        e.value("body_size", uint64_t{0}) >= data.size())
      block_read = e.value("time_ms", int64_t{-1});
  }
  ASSERT_GE(id_answered, 0);
  ASSERT_GE(block_read, 0);
  EXPECT_GE(block_read - id_answered, 31 * 250)
      << "1 MiB went faster than 64 KiB/s lets it";
}

// The download limit typed into the settings panel's network page reaches
// the engine and holds the next download to its pace: 1 MiB at 64 KiB/s
// takes no fewer than 32 quarter-second windows of the host's global
// download limit (at most half the limit in each). Half that bound is asked
// for, from the cloud's record of the first download request (its clock is
// this machine's) to the moment the whole file is seen in the folder;
// loopback without a limit brings it in a small part of it.
TEST_F(AccountModelE2E, TheSettingsPanelsDownloadLimitHoldsTheDownloadToItsPace) {
  client_test::EnsureApplication();
  ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("ann-secret"));
  std::string root;
  ASSERT_NO_FATAL_FAILURE(ChooseSyncFolder(&root));
  SetupView* panel = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenSettingsPanel(&panel));
  ASSERT_NO_FATAL_FAILURE(TypeNetworkLimit(panel, /*upload=*/false, "64"));
  EXPECT_EQ(
      process_->local_state()->GetInteger("setting.download_speed_limit"), 64);

  // Another client's file, and the push that tells of it.
  std::mt19937 random(9);
  std::string data(1024 * 1024, '\0');
  for (char& c : data)
    c = static_cast<char>(random());
  ASSERT_TRUE(ctl_.put_file("/paced-down.bin", data));
  const auto pushed = cloud_.control(
      "POST", "/ctl/push",
      R"({"user_id":)" + std::to_string(ctl_.user_id()) +
          R"(,"type":1,"sid":"0123456789abcdef"})");
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  int64_t seen_ms = -1;
  std::string text;
  ASSERT_TRUE(RunUntil([&] {
    if (!platform::read_whole_file(root + "/paced-down.bin", &text) ||
        text != data)
      return false;
    seen_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return true;
  })) << "the file did not reach the folder";

  const nlohmann::json log = nlohmann::json::parse(
      cloud_.control("GET", "/ctl/log?since=0").body, nullptr, false);
  int64_t first_request = -1;
  ASSERT_TRUE(log.is_object() && log.contains("entries"));
  for (const nlohmann::json& e : log["entries"]) {
    std::string target = e.value("target", std::string());
    target = target.substr(0, target.find('?'));
    if (e.value("method", std::string()) == "GET" &&
        target == "/rest/1.0/file") {
      first_request = e.value("time_ms", int64_t{-1});
      break;
    }
  }
  ASSERT_GE(first_request, 0);
  EXPECT_GE(seen_ms - first_request, 32 * 250 / 2)
      << "1 MiB came faster than 64 KiB/s lets it";
}

// The HTTPS switch of the settings panel's advanced page: once applied, the
// engine sends the next file to the cloud's TLS listener.
TEST_F(AccountModelE2E, TheSettingsPanelsHttpsSwitchSendsTheUploadOverTls) {
  client_test::EnsureApplication();
  ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("ann-secret"));
  std::string root;
  ASSERT_NO_FATAL_FAILURE(ChooseSyncFolder(&root));
  SetupView* panel = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenSettingsPanel(&panel));
  auto click = &AccountModelE2E::Click;
  click(panel->tab(2));
  ASSERT_TRUE(panel->advanced_page()->isVisible());
  ASSERT_FALSE(panel->advanced_page()->https()->checked());
  click(panel->advanced_page()->https());
  click(panel->ok_button());
  EXPECT_TRUE(process_->local_state()->GetBoolean("setting.https.enabled"));

  // The requests the cloud logged from here on carry the new file.
  auto entries = [&] {
    const nlohmann::json log = nlohmann::json::parse(
        cloud_.control("GET", "/ctl/log?since=0").body, nullptr, false);
    return log.is_object() && log.contains("entries") ? log["entries"]
                                                      : nlohmann::json::array();
  };
  const size_t before = entries().size();
  std::ofstream(root + "/secure.txt") << "over tls";
  ASSERT_TRUE(RunUntil([&] {
    const auto content = ctl_.content("/secure.txt");
    return content.has_value() && *content == "over tls";
  })) << "the file did not reach the cloud";
  const nlohmann::json log = entries();
  int storage = 0;
  int over_tls = 0;
  std::string seen;
  for (size_t i = before; i < log.size(); ++i) {
    const nlohmann::json& e = log[i];
    const std::string target = e.value("target", std::string());
    const std::string listener = e.value("listener", std::string());
    seen += e.value("method", std::string()) + " " + target + " " + listener +
            "\n";
    // The file's storage requests (/rest/<version>/file...).
    if (target.rfind("/rest/", 0) != 0 ||
        target.find("/file") == std::string::npos)
      continue;
    ++storage;
    over_tls += listener == "https";
  }
  EXPECT_GT(storage, 0) << seen;
  EXPECT_EQ(over_tls, storage) << "a file request went over plain HTTP\n"
                               << seen;
}

// The processes of this user whose program is exactly `program`.
std::vector<pid_t> ProcessesOf(const std::string& program) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code read;
    const fs::path exe = fs::read_symlink(e.path() / "exe", read);
    if (!read && exe == program)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// The move of the sync folder from the settings panel's general page, with
// the real launcher and move tool in the run folder: the confirmed move
// starts `ZembraMoveTool` from there and the client quits (its
// single-instance lock held until its shut-down ends, as the client's
// start-up holds it); the tool moves the folder, records it and starts the
// launcher `zembra` again, whose client signs in from the stored session,
// syncs the folder in its new place, and a file added there reaches the
// cloud. What was synced before stays in the cloud.
TEST_F(AccountModelE2E, TheSettingsPanelsMoveRestartsTheClientInTheNewFolder) {
  client_test::EnsureApplication();
  const std::string lock_path =
      home_.user_data() + "/" + utf16_to_utf8(GetSingleInstanceMutexName());
  fs::create_directories(home_.user_data());
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const std::string launcher = (host_dir_ / "zembra").string();
  ASSERT_TRUE(fs::is_regular_file(launcher) && !fs::is_symlink(launcher));
  ASSERT_TRUE(fs::is_regular_file(host_dir_ / "ZembraMoveTool"));
  struct Cleanup {
    std::string launcher;
    int* lock;
    ~Cleanup() {
      NormalPageView::SetProgramFolderForTesting("");
      if (*lock >= 0)
        ::close(*lock);
      for (pid_t pid : ProcessesOf(launcher))
        ::kill(pid, SIGKILL);
    }
  } cleanup{launcher, &lock};
  NormalPageView::SetProgramFolderForTesting(host_dir_.string());
  // The restarted client loads the pack of the user interface's language
  // from the run folder: the built packs beside the test's own zh-CN one.
  for (const auto& e : fs::directory_iterator(
           e2e::host_options(host_dir_, nullptr).bin_dir / "locales")) {
    if (!fs::exists(host_dir_ / "locales" / e.path().filename()))
      fs::copy_file(e.path(), host_dir_ / "locales" / e.path().filename());
  }

  ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("ann-secret"));
  std::string root;
  ASSERT_NO_FATAL_FAILURE(ChooseSyncFolder(&root, [](const std::string& r) {
    std::ofstream(r + "/before.txt") << "synced before the move";
  }));
  ASSERT_TRUE(RunUntil([&] {
    return ctl_.content("/before.txt") ==
           std::optional<std::string>("synced before the move");
  })) << "the first file did not reach the cloud";

  SetupView* panel = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenSettingsPanel(&panel));
  auto click = [](QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    ui_kit_test::Settle();
  };
  NormalPageView* page = panel->general_page();
  ASSERT_TRUE(page->isVisible()) << "the general page shows first";
  click(page->move_button());
  QFileDialog* chooser = page->chooser();
  ASSERT_NE(chooser, nullptr) << "no chooser open";
  // The user opens a new, empty folder in the chooser and presses OK.
  const std::string target = home_.root + "/Moved";
  fs::create_directories(target);
  chooser->setDirectory(QString::fromStdString(target));
  ui_kit_test::Settle();
  ASSERT_EQ(chooser->selectedFiles().value(0).toStdString(), target);
  static_cast<QDialog*>(chooser)->accept();
  // The folder's size is summed on FILE; the confirmation follows.
  ASSERT_TRUE(RunUntil([&] { return page->open_box() != nullptr; }));
  ASSERT_EQ(page->open_box()->buttons().size(), 2u) << "not the confirmation";
  click(page->open_box()->buttons()[0]);  // OK
  const std::string tool = (host_dir_ / "ZembraMoveTool").string();
  ASSERT_TRUE(test_kit::eventually(
      [&] { return !ProcessesOf(tool).empty(); }, kWaitMs))
      << "the move tool did not start";
  // The panel asked the client to quit: here its shut-down, then the
  // single-instance lock goes with the process.
  Stop();
  ::close(lock);
  lock = -1;

  // The tool moves the folder and starts the launcher again.
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        return ProcessesOf(tool).empty() && !fs::exists(root) &&
               fs::exists(target + "/before.txt");
      },
      kWaitMs))
      << "the folder was not moved";
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(target + "/before.txt", &text));
  EXPECT_EQ(text, "synced before the move");
  ASSERT_TRUE(test_kit::eventually(
      [&] { return !ProcessesOf(launcher).empty(); }, kWaitMs))
      << "the client was not started again";

  // The restarted client syncs the new place.
  std::ofstream(target + "/after.txt") << "added in the new place";
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        return ctl_.content("/after.txt") ==
               std::optional<std::string>("added in the new place");
      },
      kWaitMs))
      << "the file added in the new place did not reach the cloud";
  EXPECT_EQ(ctl_.content("/before.txt"),
            std::optional<std::string>("synced before the move"));

  // SIGTERM asks the restarted client to quit.
  for (pid_t pid : ProcessesOf(launcher))
    ::kill(pid, SIGTERM);
  EXPECT_TRUE(test_kit::eventually(
      [&] { return ProcessesOf(launcher).empty(); }, kWaitMs))
      << "the restarted client did not end on SIGTERM";
}

// ---- The same through the sign-in wizard's windows ----

// The quit (command 14) while a file's upload is held by the cloud: the
// engine stops its transfers (or gives up waiting), answers, the session
// ends and the shut-down unloads the engine with no thread of it left
// calling into what is gone.
TEST_F(AccountModelE2E, AQuitDuringAHeldUploadEndsTheClientCleanly) {
  ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("ann-secret"));
  ASSERT_TRUE(RunUntil([&] { return panels_->Page(2) == 1; }))
      << testing::PrintToString(panels_->log);
  // Every upload request to the storage service is read and never answered.
  const int rule = cloud_.add_rule(
      R"({"match":{"method":"POST","path":"/rest/1.0/file"},)"
      R"("action":"drop","times":0})");
  ASSERT_GT(rule, 0) << cloud_.last_error();
  const std::string root = home_.root + "/Sync here";
  fs::create_directories(root);
  std::ofstream(root + "/held.bin") << std::string(300000, 'h');
  auto choice = std::make_unique<UserInfo>();
  choice->sync_dir = utf8_to_utf16(root);
  UserMgr::Command(13, 0, 0, CommandData::Record(std::move(choice)));
  ASSERT_TRUE(Info().sync_started) << utf16_to_utf8(Info().status_text);
  const auto held = [&] {
    const nlohmann::json rules = nlohmann::json::parse(
        cloud_.control("GET", "/ctl/rules", {}).body, nullptr, false);
    if (rules.is_discarded())
      return false;
    for (const auto& r : rules["rules"])
      if (r.value("id", 0) == rule && r.value("applied", 0) > 0)
        return true;
    return false;
  };
  ASSERT_TRUE(RunUntil(held));

  // The quit as the account model's command handler takes it.
  UserMgr::Command(14);
  EXPECT_TRUE(g_quit_requested);
  // The engine's answer (OnQuitReady) ends the session.
  ASSERT_TRUE(RunUntil([&] { return !g_quit_requested; }));
  EXPECT_FALSE(ctl_.content("/held.bin").has_value());
  // The shut-down: the engine front end and the host go; a thread of the
  // engine still at work would call into them (the sanitizer ends the
  // program then).
  Stop();
  EXPECT_EQ(service_, nullptr);
}

class WizardE2E : public AccountModelE2E {
 protected:
  void SetUp() override {
    AccountModelE2E::SetUp();
    CQDResourceBundle::ResetForTesting();
    CQDResourceBundle::InitSharedInstance();
    SetSkinFolder(utf8_to_utf16(std::string(std::getenv("ZEMBRA_SOURCE_DIR")) +
                                "/client/resources/skin"));
    InstallPanelViews();
    SetPanelFactoriesForTesting(&MakeWizardOrRecordingPanel, nullptr);
  }
  void TearDown() override {
    SetFolderPickerForTesting(nullptr);
    if (g_panel_switcher)
      UserMgr::Command(22, 0, 0);
    ui_kit_test::Settle();
    AccountModelE2E::TearDown();
    qui::SetPanelFrameFactory(nullptr);
    CQDResourceBundle::ResetForTesting();
  }
  template <class Panel>
  Panel* Open(int id) {
    return g_panel_switcher
               ? static_cast<Panel*>(SwitcherPanelView::OpenView(id))
               : nullptr;
  }
  bool Settled(std::function<bool()> done) {
    return RunUntil([&] {
      ui_kit_test::Settle();
      return done();
    });
  }
  // The answers the cloud keeps: {"captchas": {id: answer}, "phone_codes":
  // {phone: code}}.
  nlohmann::json Codes() {
    return nlohmann::json::parse(
        cloud_.control("GET", "/ctl/codes", "", 10000).body);
  }
  // The captcha pop-up once it shows a result.
  WizardLoginCaptchaView* Popup() {
    WizardLoginCaptchaView* popup = nullptr;
    EXPECT_TRUE(Settled([&] {
      popup = ActivePanels::GetInstance()->Get<WizardLoginCaptchaView>(
          ActivePanels::kCaptchaPopup);
      return popup && !popup->results().empty();
    })) << utf16_to_utf8(Info().status_text);
    return popup;
  }
  // The client starts without a stored account: the sign-in window opens;
  // the user types the account and the password and presses Enter.
  WizardLoginView* TypeSignIn(const QString& password) {
    UserMgr::Command(1);
    WizardLoginView* login = nullptr;
    EXPECT_TRUE(Settled([&] { return (login = Open<WizardLoginView>(0)); }));
    if (!login)
      return nullptr;
    QTest::keyClicks(login->account_box()->textfield(), " ann ");
    QTest::keyClicks(login->password_box()->textfield(), password);
    QTest::keyClick(login->password_box()->textfield(), Qt::Key_Return);
    return login;
  }
};

TEST_F(WizardE2E, ANewUserTypesTheAccountAndChoosesTheFolderInTheWindows) {
  WizardLoginView* login = TypeSignIn("ann-secret");
  ASSERT_TRUE(login);
  EXPECT_TRUE(login->busy());  // page 101 at once
  // Signed in: the choose-folder panel in its place, the advice over it.
  WizardSetupPathView* folder = nullptr;
  ASSERT_TRUE(Settled([&] { return (folder = Open<WizardSetupPathView>(2)); }))
      << utf16_to_utf8(Info().status_text);
  ASSERT_TRUE(Settled([&] { return Open<WizardLoginView>(0) == nullptr; }));
  EXPECT_EQ(utf16_to_utf8(folder->folder_box()->GetText()),
            home_.root + "/Zembra");
  InfoPanelSelectDownload* advice = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    for (QWidget* child : w->findChildren<QWidget*>()) {
      if (auto* a = dynamic_cast<InfoPanelSelectDownload*>(child))
        advice = a;
    }
  }
  ASSERT_TRUE(advice);
  // The user closes the advice (Alt+F4), browses to a folder of theirs
  // where a file waits, and confirms.
  QCloseEvent close;
  QApplication::sendEvent(advice->widget()->windowHandle(), &close);
  ui_kit_test::Settle();
  const std::string root = home_.root + "/Sync here/Zembra";
  fs::create_directories(root);
  std::ofstream(root + "/hello.txt") << "hello";
  OnePicker picker(utf8_to_utf16(home_.root + "/Sync here"));
  SetFolderPickerForTesting(&picker);
  ui_kit_test::Click(folder->browse_button());
  EXPECT_EQ(utf16_to_utf8(folder->folder_box()->GetText()), root);
  ui_kit_test::Click(folder->confirm_button());
  ASSERT_TRUE(Settled([&] { return Info().sync_started; }))
      << utf16_to_utf8(Info().status_text);
  EXPECT_EQ(utf16_to_utf8(Info().sync_dir), root);
  EXPECT_TRUE(Info().password.empty());
  EXPECT_TRUE(Settled([&] { return Open<WizardSetupPathView>(2) == nullptr; }));
  ASSERT_TRUE(Settled([&] {
    return ctl_.content("/hello.txt") == std::optional<std::string>("hello");
  }));
}

// An account that has not opened the service yet: the cloud answers its
// log-in 10232 with the activation handle; the activation window opens in
// place of the sign-in window, "开通" opens the service through the engine
// (the cloud's active-site command), and the sign-in goes on to the
// choose-folder window and the sync.
TEST_F(WizardE2E, AnAccountToOpenGoesOnThroughTheActivationWindow) {
  SetPanelFactoriesForTesting(&MakeWizardAccountOrRecordingPanel, nullptr);
  ASSERT_EQ(cloud_
                .control("POST", "/ctl/login_answer",
                         "{\"user_id\":" + std::to_string(user_id_) +
                             ",\"status\":10232,\"value\":9}",
                         10000)
                .status,
            200);
  ASSERT_TRUE(TypeSignIn("ann-secret"));
  AccountActiveView* activation = nullptr;
  ASSERT_TRUE(
      Settled([&] { return (activation = Open<AccountActiveView>(10)); }))
      << utf16_to_utf8(Info().status_text);
  EXPECT_TRUE(Settled([&] { return Open<WizardLoginView>(0) == nullptr; }));
  EXPECT_EQ(Info().activation_hid, 9);
  EXPECT_FALSE(activation->busy());
  ui_kit_test::Click(activation->activate_button());
  EXPECT_TRUE(activation->busy());  // waits for the engine
  WizardSetupPathView* folder = nullptr;
  ASSERT_TRUE(Settled([&] { return (folder = Open<WizardSetupPathView>(2)); }))
      << utf16_to_utf8(Info().status_text);
  EXPECT_TRUE(Settled([&] { return Open<AccountActiveView>(10) == nullptr; }));
  EXPECT_TRUE(Info().signed_in);
  EXPECT_EQ(Info().user_id, user_id_);
  const std::string root = home_.root + "/Sync here/Zembra";
  fs::create_directories(root);
  std::ofstream(root + "/opened.txt") << "opened";
  auto choice = std::make_unique<UserInfo>();
  choice->sync_dir = utf8_to_utf16(root);
  UserMgr::Command(13, 0, 0, CommandData::Record(std::move(choice)));
  ASSERT_TRUE(Settled([&] { return Info().sync_started; }))
      << utf16_to_utf8(Info().status_text);
  ASSERT_TRUE(Settled([&] {
    return ctl_.content("/opened.txt") == std::optional<std::string>("opened");
  }));
}

// A merge offer: the cloud answers the log-in 10233 with two accounts; the
// merge window shows them, "合并" merges through the engine (the cloud's
// merge command, which must name the signed-in account first), the result
// page's "确定" goes on with the sign-in to the choose-folder window.
TEST_F(WizardE2E, AMergeOfferIsMergedInTheMergeWindowAndTheSignInGoesOn) {
  SetPanelFactoriesForTesting(&MakeWizardAccountOrRecordingPanel, nullptr);
  const std::string ann = std::to_string(user_id_);
  ASSERT_EQ(cloud_
                .control("POST", "/ctl/login_answer",
                         "{\"user_id\":" + ann +
                             ",\"status\":10233,\"accounts\":["
                             "{\"id\":77,\"kind\":2,\"texts\":[\"ann\","
                             "\"ann@z.test\"]},"
                             "{\"id\":" + ann + ",\"kind\":1,\"texts\":["
                             "\"p@l.test\",\"138\",\"lumo\"]}]}",
                         10000)
                .status,
            200);
  ASSERT_TRUE(TypeSignIn("ann-secret"));
  AccountMergeView* merge = nullptr;
  ASSERT_TRUE(Settled([&] { return (merge = Open<AccountMergeView>(11)); }))
      << utf16_to_utf8(Info().status_text);
  EXPECT_EQ(merge->page(), 8);
  EXPECT_EQ(merge->own_handle(), 77);
  EXPECT_EQ(merge->partner_handle(), user_id_);
  EXPECT_EQ(merge->partner_value(0)->text(), "lumo");
  ui_kit_test::Click(merge->button());
  ASSERT_TRUE(Settled([&] { return merge->page() == 9; }))
      << utf16_to_utf8(Info().status_text);
  EXPECT_EQ(merge->result_handle(), user_id_);
  ui_kit_test::Click(merge->button());
  ASSERT_TRUE(Settled([&] { return Open<WizardSetupPathView>(2) != nullptr; }))
      << utf16_to_utf8(Info().status_text);
  EXPECT_TRUE(Settled([&] { return Open<AccountMergeView>(11) == nullptr; }));
  EXPECT_TRUE(Info().signed_in);
}

// The membership request (command 37 with code 1, the engine's setDeRuv
// web command) fails while a fault rule answers it 500: the engine's
// "DERUV__RESULT" tip reaches the account manager (command 38) through the
// message box, the VIP window retries on its own a few times, hidden, then
// shows "通讯失败，请重试。" and waits; with the rule gone, the window's
// choice asks again and the cloud sets the account's XP VIP flag.
TEST_F(WizardE2E, AFailedMembershipRequestShowsTheVipWindowWhoseChoiceSucceeds) {
  SetPanelFactoriesForTesting(&MakeWizardAccountOrRecordingPanel, nullptr);
  // The VIP window's button and option texts in the test's pack.
  std::ofstream(host_dir_ / "locales/zh-CN.strings", std::ios::app)
      << "10265=OK\n10327=first\n10328=second\n10329=third\n";
  ASSERT_TRUE(LoadLocalePack((host_dir_ / "locales").string(), "zh-CN"));
  ASSERT_TRUE(TypeSignIn("ann-secret"));
  ASSERT_TRUE(Settled([&] { return Open<WizardSetupPathView>(2) != nullptr; }))
      << utf16_to_utf8(Info().status_text);
  auto xp_vip = [&] {
    const auto tree = nlohmann::json::parse(
        cloud_
            .control("GET", "/ctl/tree?user_id=" + std::to_string(user_id_),
                     "", 10000)
            .body);
    return tree.value("xp_vip", false);
  };
  ASSERT_FALSE(xp_vip());
  const int rule = cloud_.add_rule(
      R"({"match":{"method":"POST","path":"/client1"},)"
      R"("action":"status","http":500,"body":"down","times":0})");
  ASSERT_GT(rule, 0) << cloud_.last_error();

  UserMgr::Command(37, 1, 0);
  // Retried on its own (1, 2, 4 s on the UI loop's clock, moved on here),
  // then shown, waiting for the user.
  WizardVipBuyView* vip = nullptr;
  ASSERT_TRUE(RunUntil([&] {
    threads_.clock.advance(250);
    ui_kit_test::Settle();
    vip = Open<WizardVipBuyView>(9);
    return vip && vip->auto_retry_pause_ms() == 0 && vip->widget() &&
           vip->widget()->isVisible();
  })) << utf16_to_utf8(Info().status_text);
  ASSERT_NE(vip->message_label(), nullptr);
  EXPECT_EQ(vip->message_label()->text(), QStringLiteral("通讯失败，请重试。"));
  EXPECT_FALSE(vip->message_label()->isHidden());
  const auto rules = nlohmann::json::parse(
      cloud_.control("GET", "/ctl/rules", "", 10000).body)["rules"];
  ASSERT_EQ(rules.size(), 1u);
  // The first request and the window's own retries, all refused.
  EXPECT_GE(rules[0]["applied"].get<int>(), 1 + WizardVipBuyView::kAutoRetries);
  EXPECT_FALSE(xp_vip());

  // The rule gone, the user confirms the retry the window offers.
  ASSERT_TRUE(cloud_.clear_rules());
  EXPECT_EQ(vip->OptionCode(), 1);
  QPointer<qui::Widget> window = vip->widget();
  ui_kit_test::Click(vip->ok_button());
  ASSERT_TRUE(Settled([&] { return xp_vip(); }))
      << utf16_to_utf8(Info().status_text);
  EXPECT_TRUE(Settled([&] { return window.isNull(); }));
  EXPECT_EQ(Open<WizardVipBuyView>(9), nullptr);
  EXPECT_TRUE(Info().vip_status_text.empty());
}

TEST_F(WizardE2E, AWrongPasswordShowsTheMessageInTheSignInWindow) {
  WizardLoginView* login = TypeSignIn("not the password");
  ASSERT_TRUE(login);
  EXPECT_TRUE(login->busy());
  ASSERT_TRUE(Settled([&] { return !login->busy(); }));
  EXPECT_FALSE(login->message_label()->isHidden());
  EXPECT_EQ(login->message_label()->text(), QStringLiteral("wrong password"));
  EXPECT_TRUE(Info().status_text.empty());  // shown once
  EXPECT_FALSE(Info().signed_in);
  EXPECT_EQ(Open<WizardSetupPathView>(2), nullptr);
}

TEST_F(WizardE2E, AVanishedFolderOpensTheMissingFolderPanelWhoseQuitQuits) {
  // Signed in and synced once (the account manager's commands)...
  UserMgr::Command(1);
  ASSERT_TRUE(Settled([&] { return Open<WizardLoginView>(0) != nullptr; }));
  auto login = std::make_unique<UserInfo>();
  login->account = u"ann";
  login->password = u"ann-secret";
  UserMgr::Command(11, 0, 0, CommandData::Record(std::move(login)));
  ASSERT_TRUE(Settled([&] { return Open<WizardSetupPathView>(2) != nullptr; }));
  const std::string root = home_.root + "/Gone soon";
  fs::create_directories(root);
  auto choice = std::make_unique<UserInfo>();
  choice->sync_dir = utf8_to_utf16(root);
  UserMgr::Command(13, 0, 0, CommandData::Record(std::move(choice)));
  ASSERT_TRUE(Info().sync_started) << utf16_to_utf8(Info().status_text);
  UserMgr::Command(22, 0, 0);
  ui_kit_test::Settle();
  Stop();

  // ...the folder goes while the client is off; the next start shows
  // where it was, and "退出" quits without forgetting the account.
  fs::remove_all(root);
  ASSERT_NO_FATAL_FAILURE(Start());
  SetPanelFactoriesForTesting(&MakeWizardOrRecordingPanel, nullptr);
  std::vector<unsigned> commands;
  UserMgr::SetCommandObserverForTesting(
      [&](unsigned c, int64_t, int64_t, const CommandData&) {
        commands.push_back(c);
      });
  UserMgr::Command(1);
  WizardChangePathView* missing = nullptr;
  ASSERT_TRUE(Settled([&] {
    return (missing = Open<WizardChangePathView>(3)) != nullptr;
  })) << utf16_to_utf8(Info().status_text);
  EXPECT_EQ(utf16_to_utf8(qui::FromQString(missing->folder_text()->text())),
            root);
  EXPECT_FALSE(Info().sync_started);
  ui_kit_test::Click(missing->quit_button());
  EXPECT_TRUE(Settled([&] { return Open<WizardChangePathView>(3) == nullptr; }));
  UserMgr::SetCommandObserverForTesting(nullptr);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 14u), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 27u), 0);
  const std::string user_db =
      home_.config + "/Zembra Network/Zembra/User Data/user.db";
  EXPECT_EQ(platform::profile_get_string(user_db, "property", "acc"), "ann");
}

TEST_F(WizardE2E, ACaptchaDemandOpensThePopupWhoseAnswerSignsIn) {
  ASSERT_EQ(cloud_.control("POST", "/ctl/captcha",
                           R"({"user":"ann","require":true})", 10000)
                .status,
            200);
  WizardLoginView* login = TypeSignIn("ann-secret");
  ASSERT_TRUE(login);
  WizardLoginCaptchaView* popup = nullptr;
  ASSERT_TRUE(Settled([&] {
    popup = ActivePanels::GetInstance()->Get<WizardLoginCaptchaView>(
        ActivePanels::kCaptchaPopup);
    return popup && !popup->results().empty();
  })) << utf16_to_utf8(Info().status_text);
  EXPECT_FALSE(login->busy());  // page 102
  // The cloud's picture (its stand-in bytes carry the captcha's id) and
  // the answer the cloud keeps for it.
  const auto codes = nlohmann::json::parse(
      cloud_.control("GET", "/ctl/codes", "", 10000).body)["captchas"];
  ASSERT_EQ(codes.size(), 1u) << codes.dump();
  const std::string id = codes.begin().key();
  const std::string answer = codes.begin().value().get<std::string>();
  ASSERT_EQ(popup->results().size(), 1u);
  EXPECT_EQ(popup->results()[0].code, 20014);
  EXPECT_EQ(popup->results()[0].bytes, std::string("\x89PNG\r\n\x1a\n", 8) + id);
  EXPECT_TRUE(popup->picture()->pixmap().isNull());  // not a real picture
  // The user types the answer and presses Enter: signed in.
  QTest::keyClicks(popup->code_box()->textfield(), QString::fromStdString(answer));
  QTest::keyClick(popup->code_box()->textfield(), Qt::Key_Return);
  ASSERT_TRUE(Settled([&] { return Open<WizardSetupPathView>(2) != nullptr; }))
      << utf16_to_utf8(Info().status_text);
  EXPECT_TRUE(Info().signed_in);
  EXPECT_EQ(ActivePanels::GetInstance()->Get(ActivePanels::kCaptchaPopup),
            nullptr);
}

TEST_F(WizardE2E, ACaptchaShowsTheCloudsPictureAndAWrongAnswerIsToldSo) {
  // The cloud shows this picture with ann's captchas.
  QImage image(120, 48, QImage::Format_RGB32);
  image.fill(QColor(20, 120, 200));
  image.setPixelColor(3, 5, QColor(250, 10, 10));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  ASSERT_EQ(cloud_
                .control("POST", "/ctl/captcha",
                         R"({"user":"ann","require":true,"picture":")" +
                             png.toBase64().toStdString() + "\"}",
                         10000)
                .status,
            200);
  WizardLoginView* login = TypeSignIn("ann-secret");
  ASSERT_TRUE(login);
  WizardLoginCaptchaView* popup = Popup();
  ASSERT_TRUE(popup);
  ASSERT_EQ(popup->results().size(), 1u);
  EXPECT_EQ(popup->results()[0].code, 20014);
  EXPECT_EQ(popup->results()[0].bytes, png.toStdString());
  const QImage shown = popup->picture()->pixmap().toImage();
  EXPECT_EQ(shown.size(), QSize(120, 48));
  EXPECT_EQ(shown.pixelColor(3, 5), QColor(250, 10, 10));
  EXPECT_EQ(shown.pixelColor(60, 30), QColor(20, 120, 200));
  // A demand: the text set, the message left hidden.
  EXPECT_EQ(popup->message_label()->text(), QStringLiteral("请输入验证码"));
  EXPECT_TRUE(popup->message_label()->isHidden());
  ui_kit_test::Shoot("captcha_e2e", popup->window_widget());

  // A wrong answer: the pop-up goes as the sign-in starts, and a new one
  // says so, with the cloud's picture of the new captcha.
  auto codes = Codes()["captchas"];
  ASSERT_EQ(codes.size(), 1u) << codes.dump();
  std::string wrong = codes.begin().value().get<std::string>();
  wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
  const std::string first_id = codes.begin().key();
  QTest::keyClicks(popup->code_box()->textfield(),
                   QString::fromStdString(wrong));
  QTest::keyClick(popup->code_box()->textfield(), Qt::Key_Return);
  ASSERT_TRUE(Settled([&] {
    auto* now = ActivePanels::GetInstance()->Get<WizardLoginCaptchaView>(
        ActivePanels::kCaptchaPopup);
    return now && !now->results().empty() && now->results()[0].code == 40010;
  })) << utf16_to_utf8(Info().status_text);
  popup = Popup();
  ASSERT_TRUE(popup);
  EXPECT_FALSE(popup->message_label()->isHidden());
  EXPECT_EQ(popup->message_label()->text(),
            QStringLiteral("验证码输入错误，请重试"));
  EXPECT_EQ(popup->results()[0].bytes, png.toStdString());
  EXPECT_EQ(popup->picture()->pixmap().size(), QSize(120, 48));
  EXPECT_FALSE(Info().signed_in);
  ui_kit_test::Shoot("captcha_wrong_e2e", popup->window_widget());

  // The new captcha's answer signs in.
  codes = Codes()["captchas"];
  ASSERT_EQ(codes.size(), 1u) << codes.dump();
  ASSERT_NE(codes.begin().key(), first_id);
  QTest::keyClicks(popup->code_box()->textfield(),
                   QString::fromStdString(codes.begin().value()));
  ui_kit_test::Click(popup->ok_button());
  ASSERT_TRUE(Settled([&] { return Open<WizardSetupPathView>(2) != nullptr; }))
      << utf16_to_utf8(Info().status_text);
  EXPECT_TRUE(Info().signed_in);
}

TEST_F(WizardE2E, ANewUserRegistersAPhoneNumberWithTheCodeTheCloudSent) {
  // The registration window, typed into as a new user would: the number,
  // a password, the register button.
  UserMgr::Command(1);
  ASSERT_TRUE(Settled([&] { return Open<WizardLoginView>(0) != nullptr; }));
  UserMgr::Command(22, 0, 1);
  WizardRegView* reg = nullptr;
  ASSERT_TRUE(Settled([&] { return (reg = Open<WizardRegView>(1)); }));
  EXPECT_EQ(reg->mode(), 1);
  const std::string phone = "13800138000";
  QTest::keyClicks(reg->account_box()->textfield(),
                   QString::fromStdString(" " + phone));
  QTest::keyClicks(reg->password_box()->textfield(), "my new pass");
  ui_kit_test::Click(reg->register_button());
  // Page 2, and the cloud sent the number its code.
  ASSERT_TRUE(Settled([&] { return reg->mode() == 2 && !reg->busy(); }))
      << utf16_to_utf8(Info().status_text);
  std::string code;
  ASSERT_TRUE(Settled([&] {
    auto codes = Codes()["phone_codes"];
    if (codes.contains(phone))
      code = codes[phone].get<std::string>();
    return !code.empty();
  }));
  EXPECT_TRUE(reg->countdown_running());

  // A wrong code first: page 2 again with the engine's message.
  std::string wrong = code;
  wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
  QTest::keyClicks(reg->code_box()->textfield(), QString::fromStdString(wrong));
  ui_kit_test::Click(reg->confirm_button());
  ASSERT_TRUE(Settled([&] {
    return !reg->busy() && !reg->message_label()->isHidden();
  })) << utf16_to_utf8(Info().status_text);
  EXPECT_EQ(reg->message_label()->text(), QStringLiteral("wrong code"));
  EXPECT_EQ(reg->mode(), 2);
  EXPECT_FALSE(Info().signed_in);
  // The code button, usable 61 s after page 2 opened, asks for another.
  for (int second = 1; second <= 61; ++second) {
    threads_.clock.advance(1000);
    threads_.RunUi();
  }
  ASSERT_NE(reg->code_button()->state(), qui::kDisabled);
  ui_kit_test::Click(reg->code_button());
  std::string second;
  ASSERT_TRUE(Settled([&] {
    const auto sms = nlohmann::json::parse(
        cloud_.control("GET", "/ctl/sms", "", 10000).body)["sms"];
    auto codes = Codes()["phone_codes"];
    if (sms.size() == 2 && codes.contains(phone))
      second = codes[phone].get<std::string>();
    return !second.empty();
  }));
  reg->code_box()->SetText(u"");

  // The code the cloud sent: registered, and signed in with the number
  // and the password typed: the choose-folder panel in the window's place.
  QTest::keyClicks(reg->code_box()->textfield(),
                   QString::fromStdString(second));
  QTest::keyClick(reg->code_box()->textfield(), Qt::Key_Return);
  WizardSetupPathView* folder = nullptr;
  ASSERT_TRUE(Settled([&] { return (folder = Open<WizardSetupPathView>(2)); }))
      << utf16_to_utf8(Info().status_text);
  EXPECT_TRUE(Settled([&] { return Open<WizardRegView>(1) == nullptr; }));
  const UserInfo info = Info();
  EXPECT_TRUE(info.signed_in);
  EXPECT_EQ(utf16_to_utf8(info.account), phone);
  const auto state = nlohmann::json::parse(
      cloud_.control("GET", "/ctl/state", "", 10000).body);
  int64_t registered = 0;
  for (const auto& a : state["accounts"]) {
    if (a["name"] == phone) {
      EXPECT_EQ(a["phone"], phone);
      registered = a["user_id"].get<int64_t>();
    }
  }
  EXPECT_GT(registered, 0) << state.dump();
  EXPECT_EQ(info.user_id, registered);
}


// Photo import end to end: the client's engine reads its portable devices
// from a folder tree of a fixture machine (the engine's folder-fed device
// double), where a phone holds three JPEGs in its camera folder. The
// device's notice opens the device panel; "always" ticked and "import now"
// clicked through the window system start the engine's import, whose
// progress panel counts the files; the pictures land in the import folder
// and reach the cloud; the completion tip names them. At the next start a
// new picture on the phone is imported with no window, and the devices
// manager lists the phone under automatic import.
class PhotoImportE2E : public AccountModelE2E {
 protected:
  void SetUp() override {
    AccountModelE2E::SetUp();
    Stop();
    machine_ = fs::path(home_.root) / "machine";
    phone_ = machine_ / "portable_devices/phone0001";
    fs::create_directories(phone_ / "Internal/DCIM/Camera");
    // The second and third pictures are read only once the test lets them
    // (Release): the progress panel's preview tick falls in between.
    std::ofstream(phone_ / ".device")
        << "friendly_name=E2E Phone\ndescription=E2E Maker Phone\n"
        << "hold.Internal/DCIM/Camera/IMG_0002.jpg=.release2\n"
        << "hold.Internal/DCIM/Camera/IMG_0003.jpg=.release3\n";
    for (int i = 1; i <= 3; ++i)
      photos_.push_back(Photo("IMG_000" + std::to_string(i) + ".jpg", i));
    // The host folder again, its engine reading devices below `machine_`.
    fs::remove_all(host_dir_ / "locales");
    tools::plexa_host::options o = e2e::host_options(host_dir_, &cloud_);
    o.leave_out = {"locales"};
    o.device_root = machine_.string();
    std::string error;
    ASSERT_TRUE(tools::plexa_host(o).lay_out(&error)) << error;
    const std::string source = std::getenv("ZEMBRA_SOURCE_DIR");
    ASSERT_TRUE(LoadLocalePack(source + "/locales", "zh-CN"));
    client_test::EnsureApplication();
    qui::SetScreenForTesting(QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 770));
    CQDResourceBundle::ResetForTesting();
    CQDResourceBundle::InitSharedInstance();
    ImportPhotosMgr::SetTipObserverForTesting(
        [this](const MsgBoxMessage& m) { tips_.push_back(m); });
    ImportPhotosMgr::SetProgressObserverForTesting(
        [this](ImportingWindow* window) {
          ImportingPanelView* panel = ImportingPanelView::Of(window);
          bar_values_.push_back(panel->progress_bar()->value());
          folder_texts_.push_back(utf16_to_utf8(panel->folder_text()));
        });
    Start();
  }
  void TearDown() override {
    // No picture left held by a test that stopped early.
    if (!phone_.empty()) {
      Release(2);
      Release(3);
    }
    // The engine goes first, so that no event of it comes after the
    // manager.
    AccountModelE2E::TearDown();
    ImportPhotosMgr::DeleteForTesting();
    ui_kit_test::Settle();
    ImportPhotosMgr::SetTipObserverForTesting({});
    ImportPhotosMgr::SetProgressObserverForTesting({});
    CQDResourceBundle::ResetForTesting();
    qui::ClearScreenForTesting();
  }

  // A JPEG of its own look on the phone; its bytes.
  std::string Photo(const std::string& name, int seed) {
    QImage image(320 + seed * 16, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        image.setPixel(x, y, qRgb((x * seed) & 255, (y * 3 + seed) & 255,
                                  (x ^ y) & 255));
    const fs::path file = phone_ / "Internal/DCIM/Camera" / name;
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "JPG"));
    std::string bytes;
    EXPECT_TRUE(platform::read_whole_file(file.string(), &bytes));
    return bytes;
  }

  // Lets the phone's picture IMG_000<n>.jpg be read.
  void Release(int n) {
    std::ofstream(phone_ / (".release" + std::to_string(n))) << "";
  }

  // Runs the UI loop (its clock moving on by the preview period each
  // round) until `done` holds.
  template <class F>
  bool RunClockUntil(F done) {
    return RunUntil([&] {
      threads_.clock.advance(ImportPhotosMgr::kPreviewPeriodMs);
      ui_kit_test::Settle();
      return done();
    });
  }

  void SignInAndSync(const std::string& root) {
    ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("ann-secret"));
    ASSERT_TRUE(RunUntil([&] { return panels_->Page(2) == 1; }));
    fs::create_directories(root);
    auto choice = std::make_unique<UserInfo>();
    choice->sync_dir = utf8_to_utf16(root);
    UserMgr::Command(13, 0, 0, CommandData::Record(std::move(choice)));
    ASSERT_TRUE(Info().sync_started) << utf16_to_utf8(Info().status_text);
  }

  static std::string ImportFolder() {
    PrefService* p = GetDefaultProfilePrefs();
    return p ? p->GetString(prefs::kImportPhotosImportPath) : "";
  }

  fs::path machine_, phone_;
  std::vector<std::string> photos_;
  std::vector<MsgBoxMessage> tips_;
  std::vector<double> bar_values_;
  std::vector<std::string> folder_texts_;
};

TEST_F(PhotoImportE2E, APhonesPhotosAreOfferedImportedAndReachTheCloud) {
  const std::string root = home_.root + "/Sync here";
  EXPECT_FALSE(UsbScanOnce::GetInstance()->scanned());
  ASSERT_NO_FATAL_FAILURE(SignInAndSync(root));
  ImportPhotosMgr* mgr = ImportPhotosMgr::GetInstance();
  // The engine announces its import folder; the manager stores it.
  ASSERT_TRUE(RunUntil([] { return ImportFolder() == "导入的照片"; }))
      << ImportFolder();

  // The client's sync start made its one device scan (the engine acts on
  // no device before it): the phone attached before the start is offered.
  EXPECT_TRUE(UsbScanOnce::GetInstance()->scanned());
  DeviceFoundPanelView* panel = nullptr;
  ASSERT_TRUE(RunClockUntil(
      [&] {
        panel = DeviceFoundPanelView::Of(mgr->device_panel(u"phone0001"));
        return panel != nullptr;
      }));
  const std::u16string shown =
      ImportText(14500, {u"E2E Phone", u"E2E Maker Phone"});
  EXPECT_EQ(ImportText(14501, {shown}), panel->title());
  QWidget* window = panel->widget();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ui_kit_test::Shoot("photo_import_e2e_device_panel", window);
  const auto click = [&](QWidget* control) {
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      control->mapTo(window, control->rect().center()));
  };
  click(panel->checkbox());
  ASSERT_TRUE(panel->checkbox()->checked());
  click(panel->import_button());
  ui_kit_test::Settle();
  EXPECT_EQ(nullptr, mgr->device_panel(u"phone0001"));

  // The import runs: the progress panel opens at the corner and counts
  // down the bytes. The second picture is read once a preview tick has
  // passed since the first one came, so its preview reaches the panel
  // while the third is still held.
  ASSERT_TRUE(RunClockUntil([&] { return bar_values_.size() >= 2; }));
  ImportingPanelView* progress = ImportingPanelView::Of(mgr->importing_panel());
  ASSERT_NE(progress, nullptr);
  threads_.clock.advance(ImportPhotosMgr::kPreviewPeriodMs);
  ui_kit_test::Settle();
  Release(2);
  ASSERT_TRUE(RunClockUntil([&] {
    return mgr->importing_panel() != progress ||
           progress->preview().size() == QSize(96, 66);  // IMG_0002's
  }));
  ASSERT_EQ(progress, mgr->importing_panel());
  EXPECT_EQ(3u, bar_values_.size());  // opened, then two files
  ASSERT_TRUE(QTest::qWaitForWindowExposed(progress->widget()));
  // The device's name is longer than the title row: the row shows its
  // start and its end, the panel keeps the whole title.
  EXPECT_EQ(ImportText(14550, {shown}), progress->title());
  ui_kit_test::Shoot("photo_import_e2e_progress_panel", progress->widget());
  // The tip comes at the end with every file imported.
  Release(3);
  ASSERT_TRUE(RunClockUntil([&] { return !tips_.empty(); }));
  ASSERT_GE(bar_values_.size(), 4u);  // opened, then three files
  EXPECT_LT(bar_values_.front(), 0);
  for (size_t i = 1; i < bar_values_.size(); ++i)
    EXPECT_GE(bar_values_[i], bar_values_[i - 1]) << i;
  EXPECT_EQ(0, bar_values_.back());
  EXPECT_EQ(utf16_to_utf8(ImportText(14552, {u"导入的照片"})),
            folder_texts_.front());
  EXPECT_FALSE(mgr->importing());
  EXPECT_EQ(nullptr, mgr->importing_panel());
  ASSERT_EQ(1u, tips_.size());
  EXPECT_EQ(300, tips_[0].code);
  EXPECT_EQ(utf16_to_utf8(ImportText(14602, {shown, u"3",
                                             ImportPhotosMgr::FormatBytes(
                                                 photos_[0].size() +
                                                 photos_[1].size() +
                                                 photos_[2].size())})),
            utf16_to_utf8(tips_[0]._text));
  ASSERT_EQ(3u, tips_[0].extra_texts.size());
  for (int i = 0; i < 3; ++i) {
    const std::string local =
        root + "/导入的照片/IMG_000" + std::to_string(i + 1) + ".jpg";
    std::string bytes;
    ASSERT_TRUE(platform::read_whole_file(local, &bytes)) << local;
    EXPECT_EQ(photos_[i], bytes);
  }
  // Each imported picture the tip names is one the preview maker reads:
  // 336, 352 and 368 x 240, each 66 high in proportion.
  const QSize previews[] = {{92, 66}, {96, 66}, {101, 66}};
  for (int i = 0; i < 3; ++i) {
    const std::string path = utf16_to_utf8(tips_[0].extra_texts[i]);
    EXPECT_EQ(root + "/导入的照片/IMG_000" + std::to_string(i + 1) + ".jpg",
              path);
    EXPECT_EQ(previews[i], MakeImportPreview(tips_[0].extra_texts[i]).size())
        << path;
  }
  // The choice is kept: imported without asking from now on.
  PrefService* profile = GetDefaultProfilePrefs();
  EXPECT_FALSE(
      profile->GetBoolean("import_photos.usb_devices.phone0001.show_window"));
  Stop();

  // The next start: a fourth picture waits on the phone; the phone is
  // imported with no window, and everything reaches the cloud.
  const std::string fourth = Photo("IMG_0004.jpg", 4);
  tips_.clear();
  bar_values_.clear();
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_FALSE(UsbScanOnce::GetInstance()->scanned());
  UserMgr::Command(1);
  ASSERT_TRUE(RunUntil([&] { return Info().sync_started; }));
  ASSERT_TRUE(RunClockUntil([&] { return !tips_.empty(); }));
  EXPECT_EQ(0u, mgr->device_panel_count());
  std::string bytes;
  ASSERT_TRUE(
      platform::read_whole_file(root + "/导入的照片/IMG_0004.jpg", &bytes));
  EXPECT_EQ(fourth, bytes);
  photos_.push_back(fourth);
  ASSERT_TRUE(RunClockUntil([&] {
    for (int i = 0; i < 4; ++i) {
      if (ctl_.content("/导入的照片/IMG_000" + std::to_string(i + 1) +
                       ".jpg") != std::optional<std::string>(photos_[i]))
        return false;
    }
    return true;
  }));

  // The devices manager lists the phone under automatic import.
  DevicesMgrView* manager = DevicesMgrView::Open(nullptr);
  ui_kit_test::Settle();
  ASSERT_EQ(1u, manager->list()->names().size());
  EXPECT_EQ(utf16_to_utf8(shown), utf16_to_utf8(manager->list()->names()[0]));
  manager->widget()->Close();
  ui_kit_test::Settle();
}

// ---- The browser's guides with the real engine ----

class BrowserGuidesE2E : public AccountModelE2E {
 protected:
  // Signed in with a sync folder, the sync running.
  void SignInAndSync() {
    ASSERT_NO_FATAL_FAILURE(SignInAsNewUser("ann-secret"));
    ASSERT_TRUE(RunUntil([&] { return panels_->Page(2) == 1; }))
        << testing::PrintToString(panels_->log);
    const std::string root = home_.root + "/Sync here";
    fs::create_directories(root);
    auto choice = std::make_unique<UserInfo>();
    choice->sync_dir = utf8_to_utf16(root);
    UserMgr::Command(13, 0, 0, CommandData::Record(std::move(choice)));
    ASSERT_TRUE(RunUntil([&] { return Info().sync_started; }))
        << utf16_to_utf8(Info().status_text);
  }
  // A 310 x 60 picture (`png`) in the cloud's content and two banners
  // naming it: "spring" (id 3) first, then "summer".
  void PutBanners(QByteArray* png) {
    QImage picture(310, 60, QImage::Format_RGB32);
    picture.fill(QColor(35, 112, 192));
    QBuffer buffer(png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    ASSERT_TRUE(cloud_.put_content("img/spring.png", png->toStdString()));
    const std::string img = "http://127.0.0.1:" +
                            std::to_string(cloud_.http_port()) +
                            "/img/spring.png";
    const nlohmann::json banners = {
        {"banners",
         {{{"id", 3},
           {"name", "spring"},
           {"h5_url", "https://example.test/spring"},
           {"position", "finder"},
           {"stoped_at", 4102444800LL},
           {"images", {{{"url", img}}}}},
          {{"id", 4},
           {"name", "summer"},
           {"h5_url", "https://example.test/summer"},
           {"position", "finder"},
           {"stoped_at", 4102444800LL},
           {"images", {{{"url", img}}}}}}}};
    ASSERT_EQ(200,
              cloud_.control("POST", "/ctl/banners", banners.dump()).status);
  }
  // The guides' texts, so that no title is empty.
  void LoadGuideTexts() {
    std::ofstream(host_dir_ / "locales/zh-CN.strings", std::ios::app)
        << "12609=send\n12610=phone\n12611=phone\n12612=number\n"
        << "12613=use\n12614=scan\n12616=hint\n12617=download\n"
        << "12634=title\n12635=empty\n12636=wrong\n";
    ASSERT_TRUE(LoadLocalePack((host_dir_ / "locales").string(), "zh-CN"));
  }
};

TEST_F(BrowserGuidesE2E, TheSmartPhoneGuideAsksTheServiceToTextTheLink) {
  ASSERT_NO_FATAL_FAILURE(SignInAndSync());
  ASSERT_NO_FATAL_FAILURE(LoadGuideTexts());
  QWidget owner;
  owner.setGeometry(100, 100, 700, 500);
  owner.show();
  auto* guide = new InfoPanelSmartPhoneWizard(&owner);
  guide->SetMode(0);
  guide->ShowPanel();
  ui_kit_test::Settle();
  QPointer<qui::Widget> window = guide->widget();
  ASSERT_TRUE(window);
  QTest::keyClicks(guide->phone_field(), QStringLiteral("13912345678"));
  ui_kit_test::Click(guide->send_button());
  ui_kit_test::Settle();
  EXPECT_FALSE(window);  // closed without waiting for the service
  nlohmann::json sms;
  ASSERT_TRUE(RunUntil([&] {
    sms = nlohmann::json::parse(
        cloud_.control("GET", "/ctl/sms", "", 10000).body)["sms"];
    return !sms.empty();
  }));
  ASSERT_EQ(1u, sms.size()) << sms.dump();
  EXPECT_EQ("13912345678", sms[0]["phone"].get<std::string>());
  EXPECT_EQ("install", sms[0]["act"].get<std::string>());
}

TEST_F(BrowserGuidesE2E, TheBannerViewShowsTheServicesFirstBanner) {
  QByteArray png;
  ASSERT_NO_FATAL_FAILURE(PutBanners(&png));
  ASSERT_NO_FATAL_FAILURE(SignInAndSync());
  BannerStore::ResetForTesting();

  // The view asks the engine for the banners as it is made; the engine's
  // answer reaches the banner store through the sink.
  QWidget browser;
  browser.setGeometry(100, 100, 700, 500);
  auto* banner = new BannerView(&browser);
  browser.show();
  EXPECT_FALSE(banner->isVisible());
  ASSERT_TRUE(RunUntil([&] { return BannerStore::GetInstance()->size() > 0; }));
  banner->Refresh();
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(u"https://example.test/spring", banner->link_url());
  ASSERT_FALSE(banner->banners().empty());
  EXPECT_EQ(3, banner->banners().front().id);
  EXPECT_EQ("png", banner->banners().front().image_type);
  EXPECT_EQ(png.toStdString(), banner->banners().front().image_data);
  const QImage shown = banner->grab().toImage();
  EXPECT_EQ(qRgb(35, 112, 192), shown.pixel(5, 30) | 0xFF000000u);
  BannerStore::ResetForTesting();
}

TEST_F(BrowserGuidesE2E, TheBrowserWindowShowsTheServicesFirstBanner) {
  QByteArray png;
  ASSERT_NO_FATAL_FAILURE(PutBanners(&png));
  BannerStore::ResetForTesting();
  // The client runs with the window's switch: the sync's start opens the
  // browser window, whose banner asks the engine; the engine's answer
  // reaches the store, which hands it to the open window.
  struct WindowGoes {
    ~WindowGoes() {
      Finder::CloseAllForExit();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      Finder::ResetForTesting();
      BannerStore::ResetForTesting();
    }
  } window_goes;
  Finder::InstallWindowMaker(&FinderMainView::CreateFinderWindow);  // as the app does
  Finder::SetCommandLineForTesting({"zembra", "--finder-test"});
  ASSERT_NO_FATAL_FAILURE(SignInAndSync());
  ASSERT_TRUE(RunUntil([&] { return FinderList::Count() == 1; }));
  auto finder = FinderList::GetFirst().lock();
  ASSERT_TRUE(finder);
  auto* view = dynamic_cast<FinderMainView*>(finder->window());
  ASSERT_TRUE(view);
  BannerView* banner = view->banner();
  ASSERT_TRUE(RunUntil([&] { return banner->isVisible(); }));
  EXPECT_EQ(u"https://example.test/spring", banner->link_url());
  EXPECT_EQ(QRect((view->width() - 310) / 2, view->status_bar()->y() - 80,
                  310, 60),
            banner->geometry());
  const QImage shown = view->grab(banner->geometry()).toImage();
  EXPECT_EQ(qRgb(35, 112, 192), shown.pixel(5, 30) | 0xFF000000u);
}

}  // namespace
