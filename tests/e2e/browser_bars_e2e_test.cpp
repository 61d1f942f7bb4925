// The browser's title bar, preview and send-to-phone panel with the real
// engine (plexa.so through the host, against the test cloud): a cloud-only
// picture is previewed from the thumbnail bytes the engine fetched, a
// number typed into the send-to-phone panel reaches the cloud's message
// log and the engine's answer comes back as the window's tip, and the
// account details the engine fetches put the cloud's storage figures into
// the title bar's VIP panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "client/app/zembra_process_impl.h"
#include "client/common/locale_pack.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/event_sinks.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/finder_window.h"
#include "client/finder/views/app_titlebar_vip_view.h"
#include "client/finder/views/finder_icon_contents.h"
#include "client/finder/views/full_screen_preview.h"
#include "client/profiles/profile.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/info_panels/info_panel_send_to_phone.h"
#include "client/qui/views/kit.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/json_text.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

std::u16string W(const fs::path& p) {
  return utf8_to_utf16(p.string());
}

// Encodes a picture of one colour in memory, without a file. JPEG is lossy, so a decoded pixel can
// differ slightly from the fill and has to be checked against a range.
std::string Jpeg(int w, int h, QColor fill) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(fill);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes.toStdString();
}

// Installs itself as the DownloadService instance and hands the service the fixture's engine. Init
// and Uninit do nothing, so starting and stopping the engine stays with the fixture.
class Holder : public DownloadService {
 public:
  explicit Holder(IPlexa2* engine) {
    DownloadService::SetInstanceForTesting(this);
    plexa2_ = engine;
  }
  ~Holder() override {
    plexa2_ = nullptr;
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override { return true; }
  bool Uninit() override { return true; }
};

// The browser's window as the main view feeds the title bar: the account
// refreshes reach a real AppTitlebarVipView; tips are kept.
class BarsWindow : public FinderWindow {
 public:
  BarsWindow() {
    host.resize(700, 500);
    // Given to host as its Qt parent, which deletes it; the raw pointer stays good for as long as
    // this window exists.
    title = new AppTitlebarVipView(0);
    title->setParent(&host);
    title->Init();
    title->UpdateUserInfo();
  }
  void Show() override { host.show(); }
  void Close(bool) override {}
  void Activate() override {}
  QWidget* GetWidget() override { return &host; }
  bool HasOverlay() const override { return false; }
  void ShowTip(const std::u16string& text, bool) override {
    tips.push_back(text);
  }
  void ShowGuideBubble(bool, int, const std::u16string&) override {}
  void ShowBanner() override {}
  void CloseAddFileGuide() override {}
  void SetToolbarMode(bool, int) override {}
  bool IsToolbarEditMode() const override { return false; }
  void UpdateSyncStatus(int, const std::u16string&, int) override {}
  void UpdateUserInfo() override {
    ++refreshes;
    title->UpdateUserInfo();
  }
  void SetSearchText(const std::u16string&) override {}
  void OnSearchStarted() override {}
  void OnSearchEnded() override {}
  void ShowSearchLocation(const std::u16string&) override {}
  void AddSearchResults(const std::vector<std::u16string>&) override {}
  void ShowSearchFinished(int, bool) override {}

  QWidget host;
  AppTitlebarVipView* title;
  std::vector<std::u16string> tips;
  int refreshes = 0;
};

// Adds the client's side to the engine fixture: the UI message loop and thread object, the path
// provider, the process object and the Qt application. The browser, its window and the event sink
// are made in the test body, once the engine is running.
class BrowserBarsE2E : public e2e::plexa_fixture {
 protected:
  void SetUp() override {
    plexa_fixture::SetUp();
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    old_runtime_ = old ? old : "";
    // Beside the sync root and not inside it, so nothing written there becomes a file for the
    // engine to sync.
    runtime_ = root().parent_path() / "run";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    loop_ = std::make_unique<platform::message_loop>(platform::current_clock());
    ui_ = std::make_unique<ZembraThread>(ZembraThread::UI, loop_.get());
    PathService::ResetForTesting();
    RegisterPathProvider();
    process_ = std::make_unique<ZembraProcessImpl>();
    process_->file_thread();
    // Qt allows one application object in a process, so an existing one is kept. QApplication
    // refers to argc and argv for its whole life, which is why they are static; the object itself
    // is left to the end of the process.
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "file_browser_e2e_test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }
  // The order matters: the sink leaves the engine while the engine still runs, windows go before
  // the finder and the data provider, and the engine's own fixture is torn down after the client's
  // objects.
  void TearDown() override {
    if (sink_)
      engine()->RemoveEventSink(sink_.get());
  ResetLocalePackForTesting();
    for (QWidget* w : QApplication::topLevelWidgets())
      w->close();
    // processEvents does not by itself deliver deferred deletes posted outside an event loop, so
    // they are sent here, before the objects behind the widgets are destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FolderDataProvider::DestroyInstance();
    Finder::ResetForTesting();
    holder_.reset();
    UserMgr::ResetForTesting();
    // Tasks left in the queue by the steps above run now, while the process object and the UI
    // thread object still exist.
    loop_->run_until_idle();
    process_.reset();
    PathService::ResetForTesting();
    ui_.reset();
    loop_.reset();
    plexa_fixture::TearDown();
    ::setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
  }

  // Polls on the test's own thread and drains both the platform loop and Qt's events before each
  // check. Waits on something the client's UI must handle need this; a plain eventually runs
  // neither queue. Returns false when kWaitMs runs out.
  template <class F>
  bool RunUntil(F done) {
    return test_kit::eventually(
        [&] {
          loop_->run_until_idle();
          QApplication::processEvents();
          return done();
        },
        kWaitMs);
  }

  std::unique_ptr<platform::message_loop> loop_;
  std::unique_ptr<ZembraThread> ui_;
  std::unique_ptr<ZembraProcessImpl> process_;
  std::unique_ptr<Holder> holder_;
  platform::com_ptr<SyncEventsNotify> sink_;
  fs::path runtime_;
  std::string old_runtime_;
  // Static because the window factory lambda captures nothing and so cannot reach the fixture
  // object. Both point at objects of the running test body and must not be used after it returns.
  static inline BarsWindow* window_ = nullptr;
  static inline FinderIconContents* contents_ = nullptr;
};

// Runs three journeys on one engine after a common setup. The order matters at the start: the
// cloud is filled before the sync begins, and the folder is deselected before the browser opens on
// it.
TEST_F(BrowserBarsE2E, PreviewMessageAndStorageThroughTheEngine) {
  // A folder with a file, and a picture in it with its thumbnail at the
  // storage service.
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/other.bin", random_bytes(700, 9)));
  const std::string picture = Jpeg(400, 300, QColor(200, 40, 40));
  const std::string thumbnail = Jpeg(120, 90, QColor(200, 40, 40));
  // The answer's two keys serve different calls: gcid ties the tree entry to the stored bytes, id
  // names the thumbnail.
  const auto stored = read_json_text(
      cloud_.control("POST", "/ctl/storage/put?name=pic.jpg", picture).body);
  ASSERT_TRUE(stored.contains("id") && stored.contains("gcid"));
  const nlohmann::json put = {{"user_id", cloud_ctl_.user_id()},
                              {"op", "put"},
                              {"path", "/photos/pic.jpg"},
                              {"size", picture.size()},
                              {"gcid", stored["gcid"]}};
  ASSERT_EQ(cloud_.control("POST", "/ctl/tree", put.dump()).status, 200);
  ASSERT_TRUE(cloud_.put_content(
      "thumb/" + stored["id"].get<std::string>(), thumbnail));
  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(test_kit::eventually(
      [&] { return fs::exists(root() / "photos" / "other.bin"); }, kWaitMs))
      << event_dump();
  ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 0, ", mark).empty())
      << event_dump();
  // /photos kept off this computer: the picture is cloud-only.
  mark = events().count();
  {
    const std::u16string name = u"/photos";
    const char16_t* texts[] = {name.c_str()};
    plexa_text_list folders{};
    folders.count = 1;
    folders.texts = texts;
    ASSERT_EQ(engine()->SetSelSync(&folders, 1), S_OK);
  }
  ASSERT_FALSE(wait_for("OnSetSelSync(0)", mark).empty()) << event_dump();
  ASSERT_EQ(engine()->CloseDB(1), S_OK);
  ASSERT_EQ(engine()->SetSyncDBPath(W(config_dir()).c_str()), S_OK);
  // With no local copy, neither the listing nor the preview can take its data from the picture on
  // disk.
  ASSERT_FALSE(fs::exists(root() / "photos"));

  // The client: its account, its engine and sink, a browser whose window
  // holds the title bar and whose file view is the real icon view.
  holder_ = std::make_unique<Holder>(engine());
  // The account is filled in by hand as if sign-in, folder choice and sync start had already
  // happened, so no login panels take part. Its user id and folder are the ones the engine works
  // with.
  User* user = UserMgr::CreateUser(u"ann", false);
  user->info.user_id = cloud_ctl_.user_id();
  user->info.sync_dir = W(root());
  user->info.signed_in = true;
  user->info.sync_dir_ready = true;
  user->info.sync_started = true;
  // The shipped texts, as the client loads them.
  const char* bin = std::getenv("ZEMBRA_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  ASSERT_TRUE(LoadLocalePack(std::string(bin) + "/locales", "zh-CN"));
  ASSERT_TRUE(SetLastUsedProfile(std::to_string(cloud_ctl_.user_id())));
  SyncEventsNotify* raw = nullptr;
  ASSERT_EQ(SyncEventsNotify::Create(&raw), S_OK);
  sink_.attach(raw);
  sink_->SetBrowser(FinderEventsReceiver());  // as DownloadService::Init does
  ASSERT_EQ(engine()->AddEventSink(sink_.get()), S_OK);
  // A precondition of the listing check below: with cloud items hidden, pic.jpg would not be
  // listed.
  ASSERT_TRUE(FolderDataProvider::GetInstance()->IsCloudItemsVisible());
  BarsWindow window;
  auto* view = new FinderIconView(&window.host);
  view->setGeometry(0, 50, 700, 450);
  window_ = &window;
  contents_ = view->contents();
  // The finder gets the test's own window and, for both of its file views, the same icon view, so
  // whichever one it treats as active is the one driven here.
  Finder::SetWindowFactoryForTesting([](Finder* finder) -> FinderWindow* {
    finder->SetFileViews(contents_, contents_);
    return window_;
  });
  std::shared_ptr<Finder> finder =
      Finder::OpenBrowserWindow(GetDefaultProfile(), W(root() / "photos"));
  ASSERT_TRUE(finder);
  FinderIconContents* c = view->contents();
  ASSERT_TRUE(c->Navigate(W(root() / "photos"), false));
  // The lambda runs only on failure. It lists the view's items and then the provider's own
  // listing, which shows whether the picture was missing at the source or lost on the way to the
  // view.
  ASSERT_NE(c->items().FindByName(u"pic.jpg"), nullptr) << [&] {
    std::string names;
    for (int i = 0; i < c->items().count(); ++i)
      names += utf16_to_utf8(c->items().At(i)->info.sFileName) + " ";
    std::vector<FileItemInfo> listed;
    FolderDataProvider::GetInstance()->ListFolder(W(root() / "photos"), &listed);
    names += "| provider:";
    for (const FileItemInfo& item : listed)
      names.append(" ").append(utf16_to_utf8(item.sFileName));
    return names;
  }() << event_dump();

  // Enter on the cloud-only picture: the preview asks the engine, whose
  // answer (the cloud's thumbnail bytes) reaches it through the sink.
  ASSERT_TRUE(c->SelectItem(W(root() / "photos" / "pic.jpg"), false));
  c->setFocus();
  QTest::keyClick(c, Qt::Key_Return);
  FullScreenPreview* preview = finder->preview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->current_path(), W(root() / "photos" / "pic.jpg"));
  ASSERT_TRUE(RunUntil([&] { return !preview->bitmap().isNull(); }))
      << event_dump();
  const QImage shown = preview->bitmap();
  EXPECT_TRUE(shown.size() == QSize(120, 90) || shown.size() == QSize(400, 300))
      << shown.width() << "x" << shown.height();
  // For a 120 by 90 bitmap this is pixel (60, 45). The fill was red 200 and green 40, so the
  // limits of 150 and 100 leave room for JPEG loss.
  const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
  EXPECT_GT(middle.red(), 150);
  EXPECT_LT(middle.green(), 100);
  EXPECT_FALSE(preview->error_label()->isVisible());
  preview->widget()->Close();
  ASSERT_TRUE(RunUntil([&] { return finder->preview() == nullptr; }));

  // The toolbar's send-to-phone command: the number reaches the cloud's
  // message log; the engine's answer is the window's tip.
  finder->SendToPhoneFromToolbar();
  InfoPanelSendToPhone* panel = nullptr;
  // (No meta-object of its own: found by its C++ type.)
  for (QWidget* w : QApplication::topLevelWidgets()) {
    for (QWidget* child : w->findChildren<QWidget*>()) {
      if (auto* p = dynamic_cast<InfoPanelSendToPhone*>(child))
        panel = p;
    }
  }
  ASSERT_NE(panel, nullptr);
  QWidget* field = panel->number_field()->textfield();
  field->setFocus();
  QTest::keyClicks(field, "13912345678");
  QTest::mouseClick(panel->send_button(), Qt::LeftButton);
  nlohmann::json sms;
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        sms = read_json_text(cloud_.control("GET", "/ctl/sms", "", 10000).body)["sms"];
        return sms.dump().find("13912345678") != std::string::npos;
      },
      kWaitMs))
      << sms.dump() << request_dump();
  // (The views' indexing tip may come first: this engine keeps folders
  // out of the sync.)
  ASSERT_TRUE(RunUntil([&] {
    return !window.tips.empty() && window.tips.back() == u"短信已发送。";
  })) << event_dump();
  EXPECT_EQ(window.tips.back(), u"短信已发送。");  // string 12650

  // The account details: the title bar's panel shows the cloud's figures.
  const int before = window.refreshes;
  const auto state = read_json_text(cloud_.control("GET", "/ctl/state", "", 10000).body);
  // Stays 0 when the account is not in the list, which the ASSERT_GT below then reports.
  uint64_t total = 0;
  for (const auto& a : state["accounts"]) {
    if (a["user_id"].get<int64_t>() == cloud_ctl_.user_id())
      total = a["total_space"].get<uint64_t>();
  }
  const auto tree = read_json_text(cloud_.control(
      "GET", "/ctl/tree?user_id=" + std::to_string(cloud_ctl_.user_id()), "",
      10000).body);
  const uint64_t used = tree["used"].get<uint64_t>();
  ASSERT_GT(total, 0u);
  ASSERT_GT(used, 0u);
  ASSERT_EQ(engine()->GetAccountDetails(cloud_ctl_.user_id()), S_OK);
  ASSERT_TRUE(RunUntil([&] { return window.refreshes > before; }))
      << event_dump();
  // Built with the view's own formatter, so the test checks which figures arrive and not how they
  // are written.
  const std::u16string figures = VipExpansionView::FormatBytes(used) + u"/" +
                                 VipExpansionView::FormatBytes(total);
  // A refresh may come before the figures do, so the label is polled on its own rather than read
  // once after the count grows.
  EXPECT_TRUE(RunUntil([&] {
    return window.title->panel()->used_label()->text().toStdU16String() ==
           figures;
  })) << utf16_to_utf8(figures) << " shown: "
      << window.title->panel()->used_label()->text().toStdString();
  EXPECT_EQ(window.title->panel()->percent_label()->text().toStdU16String(),
            VipExpansionView::PercentText(used, total));
  // The factory hands out window_, which points at a local of this test; it is removed before that
  // local goes.
  Finder::SetWindowFactoryForTesting(nullptr);
}

}  // namespace
