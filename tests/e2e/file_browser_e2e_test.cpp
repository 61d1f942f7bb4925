// The file browser's live surface with the real engine (plexa.so through
// the host, against the test cloud): the data provider lists a folder kept
// off the disk from the engine's cloud entries, a synced file's state comes
// over the engine's own socket (and through the provider to its observer),
// a cloud-only picture's thumbnail is fetched by the engine and delivered
// framed at 100 x 100, and a second start of the client (message 1134 to
// the hidden window) opens the sync folder through the browser controller
// in a recording desktop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/app/client_shell_test_util.h"
#include "client/app/message_observer.h"
#include "client/app/shell_message.h"
#include "client/app/zembra_process_impl.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/event_sinks.h"
#include "client/coresync/msg_box.h"
#include "client/coresync/outside_chain_handler.h"
#include "client/coresync/system_utils.h"
#include "client/finder/cloud_data_operation.h"
#include "client/finder/data/file_stat_client.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/finder_shell.h"
#include "client/finder/finder_window.h"
#include "client/finder/folder_chooser.h"
#include "client/finder/views/finder_frame.h"
#include "client/finder/views/finder_icon_contents.h"
#include "client/finder/views/finder_view.h"
#include "client/finder/views/toolbar_rows.h"
#include "client/finder/views/toolbar_view.h"
#include "client/profiles/profile.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/outside_chain/outside_chain_view.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "platform/ipc/user_socket.h"
#include "platform/text/utf.h"
#include "shell/common/shell_pipe_client.h"
#include "tests/cloud_server/json_text.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/e2e/shell_request.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::u16string W(const fs::path& p) {
  return utf8_to_utf16(p.string());
}

// What the provider reports, from the UI loop; read there too.
class Observer : public FolderDataObserver {
 public:
  void OnItemStat(const std::u16string&, const FileItemInfo& item) override {
    stats.push_back(item.dwState);
  }
  void OnItemsUpdated(const std::vector<FileItemInfo>& items) override {
    updated.insert(updated.end(), items.begin(), items.end());
  }
  void OnItemAdded(const std::u16string&, const FileItemInfo&) override {}
  void OnItemRemoved(const std::u16string&) override {}
  void OnItemChanged(const std::u16string&, const FileItemInfo&) override {}
  std::vector<uint32_t> stats;
  std::vector<FileItemInfo> updated;
};

std::string Jpeg(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(200, 40, 40));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes.toStdString();
}

struct TextList {
  explicit TextList(const std::vector<std::u16string>& texts) {
    for (const std::u16string& t : texts)
      pointers.push_back(t.c_str());
    view.count = static_cast<uint32_t>(pointers.size());
    view.texts = pointers.data();
  }
  std::vector<const char16_t*> pointers;
  plexa_text_list view{};
};

class FileBrowserE2E : public e2e::plexa_fixture {
 protected:
  void SetUp() override {
    plexa_fixture::SetUp();
    // The engine's socket (and the hidden window's) in a runtime folder of
    // this test's own.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    old_runtime_ = old ? old : "";
    runtime_ = root().parent_path() / "run";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    // The client's side: the UI loop on the system clock, the process
    // object with the account's profile, the desktop recorded.
    loop_ = std::make_unique<platform::message_loop>(platform::current_clock());
    ui_ = std::make_unique<ZembraThread>(ZembraThread::UI, loop_.get());
    PathService::ResetForTesting();
    RegisterPathProvider();
    process_ = std::make_unique<ZembraProcessImpl>();
    process_->file_thread();
    finder_shell::SetDesktopHookForTesting(
        [this](const std::string& line) { desktop_.push_back(line); });
  }
  void TearDown() override {
    MessageObserver::DeleteInstance();
    finder_shell::SetDesktopHookForTesting(nullptr);
    FolderDataProvider::DestroyInstance();
    Finder::ResetForTesting();
    holder_.reset();
    UserMgr::ResetForTesting();
    loop_->run_until_idle();
    process_.reset();
    PathService::ResetForTesting();
    ui_.reset();
    loop_.reset();
    plexa_fixture::TearDown();
    ::setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
  }

  template <class F>
  bool RunUntil(F done) {
    return test_kit::eventually(
        [&] {
          loop_->run_until_idle();
          return done();
        },
        kWaitMs);
  }

  std::unique_ptr<platform::message_loop> loop_;
  std::unique_ptr<ZembraThread> ui_;
  std::unique_ptr<ZembraProcessImpl> process_;
  std::unique_ptr<client_test::HeldEngineService> holder_;
  std::vector<std::string> desktop_;
  fs::path runtime_;
  std::string old_runtime_;
};

TEST_F(FileBrowserE2E, CloudEntriesStatesAndASecondStart) {
  const std::string kept = random_bytes(3000, 1);
  ASSERT_TRUE(cloud_ctl_.put_file("/keep/a.bin", kept));
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/p1.bin", random_bytes(5000, 2)));
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/sub/p2.bin", random_bytes(700, 3)));
  // A picture with its thumbnail at the storage service.
  const std::string picture = Jpeg(400, 300);
  const std::string thumbnail = Jpeg(120, 90);
  ASSERT_FALSE(picture.empty());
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
  // A file of this computer that the sync uploads.
  std::ofstream(root() / "local.bin") << random_bytes(1500, 4);
  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        return Read(root() / "keep" / "a.bin") == kept &&
               fs::exists(root() / "photos" / "sub" / "p2.bin");
      },
      kWaitMs))
      << event_dump();
  ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 0, ", mark).empty())
      << event_dump();
  ASSERT_TRUE(test_kit::eventually(
      [&] { return cloud_ctl_.tree().count("/local.bin") > 0; }, kWaitMs))
      << request_dump();

  // A synced file's state over the engine's socket, asked off the UI
  // thread as the provider's threads ask: synced (no pending, ignored or
  // error bit) once the engine's tree holds it.
  {
    FileStatClient client;
    uint8_t state = 0xFF;
    bool answered = false;
    ASSERT_TRUE(test_kit::eventually(
        [&] {
          std::thread worker([&] {
            answered = client.GetPathState(W(root() / "local.bin"), &state);
          });
          worker.join();
          return answered && (state & 0x9D) == 0 && (state & 0x02);
        },
        kWaitMs))
        << answered << " " << int(state);
    // A path the engine does not track reads as such.
    std::thread worker([&] {
      answered = client.GetPathState(W(root() / "nothing.txt"), &state);
    });
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(state, 0x05);
  }

  // /photos kept off this computer.
  mark = events().count();
  {
    const std::vector<std::u16string> names{u"/photos"};
    TextList folders(names);
    ASSERT_EQ(engine()->SetSelSync(&folders.view, 1), S_OK);
  }
  ASSERT_FALSE(wait_for("OnSetSelSync(0)", mark).empty()) << event_dump();
  ASSERT_EQ(engine()->CloseDB(1), S_OK);
  ASSERT_EQ(engine()->SetSyncDBPath(W(config_dir()).c_str()), S_OK);
  ASSERT_FALSE(fs::exists(root() / "photos")) << event_dump();

  // The client's account and its engine.
  holder_ = std::make_unique<client_test::HeldEngineService>(engine());
  User* user = UserMgr::CreateUser(u"ann", false);
  user->info.user_id = 1;
  user->info.sync_dir = W(root());
  user->info.signed_in = true;
  user->info.sync_dir_ready = true;
  ASSERT_TRUE(SetLastUsedProfile("1"));

  // The provider lists the excluded folder from the engine's entries.
  FolderDataProvider* provider = FolderDataProvider::GetInstance();
  ASSERT_TRUE(provider->IsCloudItemsVisible());
  std::vector<FileItemInfo> items;
  ASSERT_TRUE(provider->ListFolder(W(root() / "photos"), &items));
  EXPECT_TRUE(provider->IsCloudOnlyFolder());
  ASSERT_EQ(items.size(), 3u);
  std::map<std::u16string, FileItemInfo> by_name;
  for (const FileItemInfo& item : items) {
    EXPECT_TRUE(item.bCloud);
    EXPECT_EQ(item.sFolderPath, W(root() / "photos") + u"/");
    EXPECT_EQ(item.sCloudParent, u"/photos");
    by_name[item.sFileName] = item;
  }
  ASSERT_EQ(by_name.count(u"p1.bin"), 1u);
  EXPECT_EQ(by_name[u"p1.bin"].Size(), 5000u);
  EXPECT_FALSE(by_name[u"p1.bin"].IsFolder());
  ASSERT_EQ(by_name.count(u"sub"), 1u);
  EXPECT_TRUE(by_name[u"sub"].IsFolder());
  EXPECT_EQ(by_name[u"sub"].nTypeImageId, 38060);
  ASSERT_EQ(by_name.count(u"pic.jpg"), 1u);
  EXPECT_EQ(by_name[u"pic.jpg"].nTypeImageId, 38084);

  // The cloud picture's thumbnail: the provider asks the engine (a second
  // after it first missed the file), the engine fetches it into the sync
  // folder's cache, and the next pass delivers it framed.
  auto items_seen = std::make_shared<Observer>();
  provider->SetObserver(items_seen);
  const std::u16string pic = W(root() / "photos" / "pic.jpg");
  auto framed = [&] {
    for (const FileItemInfo& item : items_seen->updated) {
      if (item.sFileName == u"pic.jpg" && item.pThumbnail)
        return true;
    }
    provider->GetFiles({pic}, false, 1);
    return false;
  };
  ASSERT_TRUE(RunUntil(framed)) << request_dump();
  for (const FileItemInfo& item : items_seen->updated) {
    if (item.sFileName == u"pic.jpg" && item.pThumbnail) {
      EXPECT_EQ(item.pThumbnail->size(), QSize(100, 100));
      EXPECT_EQ(qAlpha(item.pThumbnail->pixel(50, 50)), 255);
      EXPECT_EQ(qAlpha(item.pThumbnail->pixel(50, 1)), 0);  // 94 x 70, centred
    }
  }
  EXPECT_EQ(cloud_.logged_count("GET", "/rest/1.0/image?"), 1u);

  // A synced file's state through the provider.
  FileItemInfo local;
  local.sFolderPath = W(root()) + u"/";
  local.sFileName = u"local.bin";
  provider->GetItemStat(local);
  ASSERT_TRUE(RunUntil([&] { return !items_seen->stats.empty(); }));
  EXPECT_EQ(items_seen->stats[0] & 0x9D, 0u) << items_seen->stats[0];
  EXPECT_TRUE(items_seen->stats[0] & 0x02) << items_seen->stats[0];
  // The sync folder: the local folder first; the excluded one from the
  // engine, once.
  ASSERT_TRUE(provider->ListFolder(W(root()), &items));
  int keep = 0, photos = 0;
  for (const FileItemInfo& item : items) {
    keep += item.sFileName == u"keep" && !item.bCloud;
    photos += item.sFileName == u"photos";
  }
  EXPECT_EQ(keep, 1);
  EXPECT_LE(photos, 1);
  EXPECT_FALSE(provider->IsCloudOnlyFolder());

  // A second start of the client: message 1134 to the hidden window opens
  // the sync folder in the file manager.
  MessageObserver* observer = MessageObserver::GetInstance();
  ASSERT_TRUE(observer->initialized());
  observer->Serve();
  shell_message::Message activate;
  activate.message = shell_message::kActivate;
  ASSERT_TRUE(shell_message::Send(activate));
  ASSERT_TRUE(RunUntil([&] { return !desktop_.empty(); }));
  EXPECT_EQ(desktop_,
            std::vector<std::string>{"ShowFolders " + root().string()});
  EXPECT_EQ(FinderList::Count(), 0u);
}

// The file manager's "获取外链" on a synced file, sent over the engine's
// socket as the extension sends it: the engine turns it into a tip, the
// client's message box opens the public-link window, which asks the engine,
// which asks the test cloud; the window shows the cloud's link, which the
// cloud holds.
TEST_F(FileBrowserE2E, APublicLinkFromTheFileManagersMenu) {
  static int argc = 1;
  static char name[] = "file_browser_e2e_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance())
    new QApplication(argc, argv);
  const std::string bytes = random_bytes(2500, 7);
  ASSERT_TRUE(cloud_ctl_.put_file("/docs/a.txt", bytes));
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(test_kit::eventually(
      [&] { return Read(root() / "docs" / "a.txt") == bytes; }, kWaitMs))
      << event_dump();

  holder_ = std::make_unique<client_test::HeldEngineService>(engine());
  User* user = UserMgr::CreateUser(u"ann", false);
  user->info.user_id = 1;
  user->info.sync_dir = W(root());
  user->info.signed_in = true;
  SyncEventsNotify* raw = nullptr;
  ASSERT_EQ(SyncEventsNotify::Create(&raw), S_OK);
  platform::com_ptr<SyncEventsNotify> sink;
  sink.attach(raw);
  ASSERT_EQ(engine()->AddEventSink(sink.get()), S_OK);

  // Command 13 with the file's path (UTF-16), as the extension sends it.
  ASSERT_TRUE(e2e::send_shell_request(13, W(root() / "docs" / "a.txt")));

  OutsideChainHandler* chain = OutsideChainHandler::GetInstance();
  OutsideChainView* view = nullptr;
  ASSERT_TRUE(RunUntil([&] {
    view = static_cast<OutsideChainView*>(chain->ViewOf(u"/docs/a.txt"));
    return view && view->state() != 1;
  })) << event_dump();
  EXPECT_TRUE(chain->creating().empty());
  // The engine's answer as the host's sink saw it: (1, 0, link, key, ...).
  const std::string made =
      wait_for("OnCreateShareSingleFileExternalResult(", 0);
  ASSERT_EQ(made.rfind("OnCreateShareSingleFileExternalResult(1, 0, http://",
                       0),
            0u)
      << made;
  const size_t link_at = made.find("http://");
  const std::string link = made.substr(link_at, made.find(", ", link_at) -
                                                    link_at);
  const size_t key_at = link_at + link.size() + 2;
  const std::string key = made.substr(key_at, made.find(", ", key_at) - key_at);
  // The window shows the cloud's link, on the cloud's web port. A new link
  // is created (status 2): state 0, the success picture and text, the link
  // field enabled, copy and open on.
  EXPECT_EQ(link.rfind("http://127.0.0.1:" + std::to_string(cloud_.http_port()) +
                           "/s/",
                       0),
            0u)
      << link;
  EXPECT_EQ(view->link_field()->text().toStdString(), link);
  EXPECT_EQ(view->state(), 0);
  EXPECT_EQ(view->GetStateText(), GetLocalizedString(15400));
  EXPECT_TRUE(view->link_field()->isEnabled());
  EXPECT_TRUE(view->copy_button()->isEnabled());
  QTest::mouseClick(view->copy_button(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), link);
  // The cloud holds it: asked again for the file, it answers the same key.
  size_t mark = events().count();
  ASSERT_EQ(engine()->CreateShareSingleFileExternal(0, 2, u"/docs/a.txt"),
            S_OK);
  EXPECT_NE(wait_for("OnCreateShareSingleFileExternalResult(", mark)
                .find(", " + key + ", "),
            std::string::npos);
  // Closed there (the engine's cancel with the key), it is gone: a second
  // close is refused.
  const std::u16string key16 = utf8_to_utf16(key);
  mark = events().count();
  ASSERT_EQ(engine()->CloseShareSingleFileExternal(0, 1, key16.c_str()), S_OK);
  EXPECT_EQ(wait_for("OnCloseShareSingleFileExternalResult(", mark),
            "OnCloseShareSingleFileExternalResult(0, 0)");
  mark = events().count();
  ASSERT_EQ(engine()->CloseShareSingleFileExternal(0, 1, key16.c_str()), S_OK);
  EXPECT_NE(wait_for("OnCloseShareSingleFileExternalResult(", mark),
            "OnCloseShareSingleFileExternalResult(0, 0)");
  loop_->run_until_idle();
  engine()->RemoveEventSink(sink.get());
  OutsideChainHandler::DeleteForTesting();
  MsgBox::DeleteForTesting();
}

TEST_F(FileBrowserE2E, ViewOperationsInACloudOnlyFolderReachTheCloud) {
  const std::string kept = random_bytes(2000, 5);
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/old.bin", kept));
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/gone.bin", random_bytes(900, 6)));
  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(test_kit::eventually(
      [&] { return fs::exists(root() / "photos" / "gone.bin"); }, kWaitMs))
      << event_dump();
  ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 0, ", mark).empty())
      << event_dump();
  mark = events().count();
  {
    const std::vector<std::u16string> names{u"/photos"};
    TextList folders(names);
    ASSERT_EQ(engine()->SetSelSync(&folders.view, 1), S_OK);
  }
  ASSERT_FALSE(wait_for("OnSetSelSync(0)", mark).empty()) << event_dump();
  ASSERT_EQ(engine()->CloseDB(1), S_OK);
  ASSERT_EQ(engine()->SetSyncDBPath(W(config_dir()).c_str()), S_OK);
  ASSERT_FALSE(fs::exists(root() / "photos")) << event_dump();

  holder_ = std::make_unique<client_test::HeldEngineService>(engine());
  User* user = UserMgr::CreateUser(u"ann", false);
  user->info.user_id = 1;
  user->info.sync_dir = W(root());
  user->info.signed_in = true;
  user->info.sync_dir_ready = true;
  ASSERT_TRUE(SetLastUsedProfile("1"));
  ASSERT_TRUE(FolderDataProvider::GetInstance()->IsCloudItemsVisible());
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "file_browser_e2e_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  auto window = std::make_unique<QWidget>();
  window->resize(500, 400);
  auto* view = new FinderIconView(window.get());
  view->setGeometry(0, 0, 500, 400);
  window->show();
  FinderIconContents* c = view->contents();
  const fs::path photos = root() / "photos";
  ASSERT_TRUE(c->Navigate(W(photos), false));
  ASSERT_NE(c->items().FindByName(u"old.bin"), nullptr);
  ASSERT_NE(c->items().FindByName(u"gone.bin"), nullptr);

  // A new folder: the engine makes it in the cloud; listed again, it is
  // selected and in rename.
  mark = events().count();
  c->CreateNewFolder();
  ASSERT_TRUE(test_kit::eventually(
      [&] { return cloud_ctl_.tree().count("/photos/新建文件夹") > 0; },
      kWaitMs))
      << request_dump() << event_dump();
  ASSERT_FALSE(wait_for("OnAddCloudDir(", mark).empty()) << event_dump();
  ASSERT_TRUE(RunUntil([&] {
    c->Refresh(true);
    return c->items().FindByName(u"新建文件夹") != nullptr;
  }));
  c->OnAddCloudDirDone(true);
  EXPECT_EQ(c->GetSelectedItems(),
            std::vector<std::u16string>{W(photos / "新建文件夹")});
  EXPECT_NE(c->editor(), nullptr);
  c->ClearSelection();

  // A rename of a cloud item goes to the engine and reaches the cloud.
  EXPECT_TRUE(c->CommitRename(W(photos / "old.bin"), u"new.bin"));
  EXPECT_NE(c->items().FindByName(u"new.bin"), nullptr);
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        const auto tree = cloud_ctl_.tree();
        return tree.count("/photos/new.bin") > 0 &&
               tree.count("/photos/old.bin") == 0;
      },
      kWaitMs))
      << request_dump() << event_dump();
  c->FinishEngineRename(false, true);

  // A delete of a cloud item: asked in our box, then the engine deletes it
  // in the cloud.
  c->DeleteItems({W(photos / "gone.bin")}, true);
  ASSERT_NE(qui::ZembraStyleMessageBox::last_shown(), nullptr);
  c->OnMessageBoxClosed(FinderIconContents::kBoxDelete, 1);
  ASSERT_TRUE(test_kit::eventually(
      [&] { return cloud_ctl_.tree().count("/photos/gone.bin") == 0; },
      kWaitMs))
      << request_dump() << event_dump();

  // Convert to synced (asked first in a folder kept off the disk) brings
  // the file to the disk.
  c->ConvertToSynced({W(photos / "new.bin")});
  c->OnMessageBoxClosed(FinderIconContents::kBoxConvert, 1);
  ASSERT_TRUE(test_kit::eventually(
      [&] { return Read(photos / "new.bin") == kept; }, kWaitMs))
      << event_dump();
  for (auto* box : qui::ZembraStyleMessageBox::OpenBoxes())
    box->Close();
  window.reset();
  loop_->run_until_idle();
}

// ---- Items in and out of the views, through the engine ----

// The browser window as the controller drives it: only its views matter.
class ViewsWindow : public FinderWindow {
 public:
  void Show() override {}
  void Close(bool) override {}
  void Activate() override {}
  QWidget* GetWidget() override { return nullptr; }
  bool HasOverlay() const override { return false; }
  void ShowTip(const std::u16string&, bool) override {}
  void ShowGuideBubble(bool, int, const std::u16string&) override {}
  void ShowBanner() override {}
  void CloseAddFileGuide() override {}
  void SetToolbarMode(bool, int) override {}
  bool IsToolbarEditMode() const override { return false; }
  void UpdateSyncStatus(int, const std::u16string&, int) override {}
  void UpdateUserInfo() override {}
  void SetSearchText(const std::u16string&) override {}
  void OnSearchStarted() override {}
  void OnSearchEnded() override {}
  void ShowSearchLocation(const std::u16string&) override {}
  void AddSearchResults(const std::vector<std::u16string>&) override {}
  void ShowSearchFinished(int, bool) override {}
};

FinderIconView* g_icon_view = nullptr;
FinderIconView* g_list_view = nullptr;
ViewsWindow g_views_window;

// A cloud-only file copied in the cloud-only folder and pasted into a local
// folder arrives there through the engine; "download to" brings one into a
// folder outside the sync folder; a cloud item dropped onto a cloud-only
// folder item is moved there in the cloud.
TEST_F(FileBrowserE2E, CloudItemsPastedDownloadedAndMovedReachTheirFolders) {
  const std::string first = random_bytes(1800, 11);
  const std::string second = random_bytes(2200, 12);
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/first.bin", first));
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/second.bin", second));
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/third.bin", random_bytes(900, 13)));
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/album/keep.bin", random_bytes(5, 14)));
  ASSERT_TRUE(cloud_ctl_.put_file("/docs/readme.txt", "hello"));
  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        return fs::exists(root() / "photos" / "third.bin") &&
               Read(root() / "docs" / "readme.txt") == "hello";
      },
      kWaitMs))
      << event_dump();
  ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 0, ", mark).empty())
      << event_dump();
  mark = events().count();
  {
    const std::vector<std::u16string> names{u"/photos"};
    TextList folders(names);
    ASSERT_EQ(engine()->SetSelSync(&folders.view, 1), S_OK);
  }
  ASSERT_FALSE(wait_for("OnSetSelSync(0)", mark).empty()) << event_dump();
  ASSERT_EQ(engine()->CloseDB(1), S_OK);
  ASSERT_EQ(engine()->SetSyncDBPath(W(config_dir()).c_str()), S_OK);
  ASSERT_FALSE(fs::exists(root() / "photos")) << event_dump();

  holder_ = std::make_unique<client_test::HeldEngineService>(engine());
  User* user = UserMgr::CreateUser(u"ann", false);
  user->info.user_id = 1;
  user->info.sync_dir = W(root());
  user->info.signed_in = true;
  user->info.sync_dir_ready = true;
  ASSERT_TRUE(SetLastUsedProfile("1"));
  ASSERT_TRUE(FolderDataProvider::GetInstance()->IsCloudItemsVisible());
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "file_browser_e2e_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  auto window = std::make_unique<QWidget>();
  window->resize(500, 400);
  g_icon_view = new FinderIconView(window.get());
  g_icon_view->setGeometry(0, 0, 500, 400);
  g_list_view = new FinderIconView(window.get());
  g_list_view->hide();
  window->show();
  Finder::SetWindowFactoryForTesting([](Finder* finder) -> FinderWindow* {
    finder->SetFileViews(g_icon_view->contents(), g_list_view->contents());
    return &g_views_window;
  });
  const fs::path photos = root() / "photos";
  std::shared_ptr<Finder> finder =
      Finder::OpenBrowserWindow(GetDefaultProfile(), W(photos));
  ASSERT_NE(finder, nullptr);
  FinderIconContents* c = g_icon_view->contents();
  c->BecomeProviderObserver();
  c->setFocus();
  ASSERT_TRUE(c->Navigate(W(photos), false));
  ASSERT_NE(c->items().FindByName(u"first.bin"), nullptr);

  // Ctrl+C of a cloud-only file: the clipboard holds the placeholder; in
  // the local folder Ctrl+V hands the cloud item to the engine.
  ASSERT_TRUE(c->SelectItem(W(photos / "first.bin"), false));
  QTest::keyClick(c, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(
      "application/x-zembra-cloud-items"));
  ASSERT_TRUE(c->Navigate(W(root() / "docs"), false));
  QTest::keyClick(c, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        loop_->run_until_idle();
        return Read(root() / "docs" / "first.bin") == first;
      },
      kWaitMs))
      << request_dump() << event_dump();
  EXPECT_GT(cloud_ctl_.tree().count("/docs/first.bin"), 0u);
  EXPECT_GT(cloud_ctl_.tree().count("/photos/first.bin"), 0u);  // a copy

  // "Download to": the chosen folder outside the sync folder receives the
  // selected cloud item.
  const fs::path chosen = root().parent_path() / "chosen";
  fs::create_directories(chosen);
  SetFolderDialogHookForTesting(
      [&](const FolderChoice&) { return W(chosen); });
  ASSERT_TRUE(c->Navigate(W(photos), false));
  ASSERT_TRUE(c->SelectItem(W(photos / "second.bin"), false));
  finder->ExecuteCommand(53425);
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        loop_->run_until_idle();
        return Read(chosen / "second.bin") == second;
      },
      kWaitMs))
      << request_dump() << event_dump();
  SetFolderDialogHookForTesting(nullptr);

  // A drag of a cloud item onto the cloud-only folder item: moved there in
  // the cloud.
  static Qt::DropAction dropped = Qt::IgnoreAction;
  static int drags = 0;
  FinderIconContents::SetDragRunnerForTesting(
      [c](QMimeData* data, const QImage&, QPoint) {
        ++drags;
        FinderItem* album = c->items().FindByName(u"album");
        EXPECT_NE(album, nullptr);
        if (!album)
          return Qt::IgnoreAction;
        EXPECT_TRUE(album->info.IsFolder());
        EXPECT_TRUE(c->drag_from_here());
        const QPoint at =
            c->ItemRect(c->items().PositionOf(album)).center();
        // As Qt delivers a drop: enter, move, then the drop.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, offered, data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(c, &enter);
        QDragMoveEvent over(at, offered, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c, &over);
        QDropEvent drop(QPointF(at), offered, data, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(c, &drop);
        dropped = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
        return dropped;
      });
  FinderItem* third = c->items().FindByName(u"third.bin");
  ASSERT_NE(third, nullptr);
  const QPoint press = c->ItemRect(c->items().PositionOf(third)).center();
  QMouseEvent down(QEvent::MouseButtonPress, press, c->mapToGlobal(press),
                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(c, &down);
  const QPoint away = press + QPoint(20, 20);
  QMouseEvent move(QEvent::MouseMove, away, c->mapToGlobal(away),
                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(c, &move);
  ASSERT_EQ(drags, 1) << c->GetSelectionState();
  EXPECT_EQ(dropped, Qt::MoveAction);
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        loop_->run_until_idle();
        const auto tree = cloud_ctl_.tree();
        return tree.count("/photos/album/third.bin") > 0 &&
               tree.count("/photos/third.bin") == 0;
      },
      kWaitMs))
      << request_dump() << event_dump();
  FinderIconContents::SetDragRunnerForTesting(nullptr);
  for (auto* box : qui::ZembraStyleMessageBox::OpenBoxes())
    box->Close();
  CloudDataOperation::DeleteInstance();
  finder.reset();
  Finder::ResetForTesting();
  window.reset();
  loop_->run_until_idle();
}

// The browser window as "--finder-test" opens it when the account's sync
// starts, with the real engine and the test cloud: it lists the sync folder
// with the cloud entry of a folder kept off this computer, shows a file
// another program makes, goes into the kept-off folder (its cloud entries)
// by a double click, and back by the path bar's sync-folder button and the
// back button.
TEST_F(FileBrowserE2E, TheTestSwitchsWindowListsFollowsAndNavigates) {
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/p1.bin", random_bytes(1200, 7)));
  ASSERT_TRUE(cloud_ctl_.put_file("/docs/d1.bin", random_bytes(800, 8)));
  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(test_kit::eventually(
      [&] { return fs::exists(root() / "photos" / "p1.bin") &&
                   fs::exists(root() / "docs" / "d1.bin"); },
      kWaitMs))
      << event_dump();
  ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 0, ", mark).empty())
      << event_dump();
  mark = events().count();
  {
    const std::vector<std::u16string> names{u"/photos"};
    TextList folders(names);
    ASSERT_EQ(engine()->SetSelSync(&folders.view, 1), S_OK);
  }
  ASSERT_FALSE(wait_for("OnSetSelSync(0)", mark).empty()) << event_dump();
  ASSERT_EQ(engine()->CloseDB(1), S_OK);
  ASSERT_EQ(engine()->SetSyncDBPath(W(config_dir()).c_str()), S_OK);
  ASSERT_FALSE(fs::exists(root() / "photos")) << event_dump();

  holder_ = std::make_unique<client_test::HeldEngineService>(engine());
  User* user = UserMgr::CreateUser(u"ann", false);
  user->info.user_id = 1;
  user->info.sync_dir = W(root());
  user->info.signed_in = true;
  user->info.sync_dir_ready = true;
  ASSERT_TRUE(SetLastUsedProfile("1"));
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "file_browser_e2e_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }

  // The sync starts with the switch: the window opens over the sync folder.
  Finder::InstallWindowMaker(&FinderMainView::CreateFinderWindow);  // as the app does
  Finder::SetCommandLineForTesting({"zembra", "--finder-test"});
  Finder::OnSyncStarted(W(root()));
  std::shared_ptr<Finder> finder = FinderList::GetFirst().lock();
  ASSERT_TRUE(finder);
  auto* window = dynamic_cast<FinderMainView*>(finder->window());
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->frame()->isVisible());
  auto* c = dynamic_cast<FinderIconContents*>(finder->GetActiveFileView());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetCurrentPath(), W(root()));
  // The kept-off folder's cloud entry (the engine's list may come a moment
  // after the start).
  ASSERT_TRUE(RunUntil([&] {
    if (c->items().FindByName(u"photos"))
      return true;
    c->Refresh(true);
    return false;
  }));
  EXPECT_TRUE(c->items().FindByName(u"photos")->info.bCloud);
  EXPECT_NE(c->items().FindByName(u"docs"), nullptr);

  // Another program makes a file: the watcher and the 200 ms batch show it.
  std::ofstream(root() / "made by another.txt") << "hello";
  ASSERT_TRUE(RunUntil([&] {
    QCoreApplication::processEvents();
    return c->items().FindByName(u"made by another.txt") != nullptr;
  }));

  // Into the kept-off folder by a double click: its cloud entries.
  auto press = [&](QEvent::Type type, QPoint at) {
    QMouseEvent e(type, at, c->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton
                                                     : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(c, &e);
  };
  const QPoint at =
      c->ItemRect(c->items().PositionOf(c->items().FindByName(u"photos")))
          .center();
  press(QEvent::MouseButtonPress, at);
  press(QEvent::MouseButtonRelease, at);
  press(QEvent::MouseButtonDblClick, at);
  press(QEvent::MouseButtonRelease, at);
  ASSERT_TRUE(RunUntil([&] { return c->GetCurrentPath() == W(root() / "photos"); }));
  EXPECT_NE(c->items().FindByName(u"p1.bin"), nullptr);
  NavigationRow* nav = window->toolbar()->navigation_row();
  ASSERT_EQ(nav->segment_buttons().size(), 1u);
  EXPECT_EQ(static_cast<qui::TextButton*>(nav->segment_buttons()[0])->text(),
            u"photos");

  // Back to the sync folder by the path bar, then back into the folder.
  nav->sync_folder_button()->NotifyClick();
  ASSERT_TRUE(RunUntil([&] { return c->GetCurrentPath() == W(root()); }));
  EXPECT_TRUE(nav->segment_buttons().empty());
  nav->back_button()->NotifyClick();
  ASSERT_TRUE(RunUntil([&] { return c->GetCurrentPath() == W(root() / "photos"); }));
  EXPECT_NE(c->items().FindByName(u"p1.bin"), nullptr);

  // Closing the window ends its controller.
  finder.reset();
  window->Close(true);
  loop_->run_until_idle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(FinderList::Count(), 0u);
}

}  // namespace
