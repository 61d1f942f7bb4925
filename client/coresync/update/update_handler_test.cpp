// The update handler, the bridge and its sink: a recording update service
// handed out by the host, events raised on the service's own thread with
// arguments freed at once, the manual clock for the check timer, the
// pending update of start-up, and the forced-update window (screenshots
// with ZEMBRA_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPointer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "client/common/command_line.h"
#include "client/common/locale_pack.h"
#include "client/common/zembra_paths.h"
#include "client/coresync/events_test_util.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/update/update_bridge.h"
#include "client/coresync/update/update_handler.h"
#include "client/qui/views/forced_update_panels/update_progress_window.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/widget.h"
#include "common/utils/ui_locale.h"
#include "platform/registry/registry.h"

namespace {

using client_test::EventsTest;
using Lines = std::vector<std::string>;

// Null gives an empty text, so a missing argument shows up in the recorded call instead of
// crashing the test.
std::string U8(const char16_t* t) {
  return t ? platform::utf16_to_utf8(t) : "";
}

// The update service as the bridge drives it.
class FakeUpdate : public platform::com_object_root<IZembraUpdate> {
 public:
  // Keeps a reference to the sink, as the service does for the length of a session. The lock is
  // needed because Raise reads sink_.
  HRESULT SetEvents(IZembraUpdateEvents* sink) override {
    std::lock_guard<std::mutex> hold(lock_);
    sink_ = sink;
    calls.push_back("SetEvents");
    return S_OK;
  }
  // Drops the held sink whatever argument is passed, so a later Raise fails its assertion.
  HRESULT ClearEvents(IZembraUpdateEvents*) override {
    std::lock_guard<std::mutex> hold(lock_);
    sink_.reset();
    calls.push_back("ClearEvents");
    return S_OK;
  }
  HRESULT StartUpdate(const char16_t* program,
                      const char16_t* version,
                      uint8_t flag,
                      const char16_t* channel,
                      const char16_t* folder) override {
    // One line holds the whole call, so a test can compare the arguments with a single string.
    calls.push_back("StartUpdate(" + U8(program) + ", " + U8(version) + ", " +
                    std::to_string(flag) + ", " + U8(channel) + ", " +
                    U8(folder) + ")");
    return S_OK;
  }
  HRESULT Stop() override {
    calls.push_back("Stop");
    return S_OK;
  }
  HRESULT SetProxy(const proxy_record*, int32_t) override { return S_OK; }
  HRESULT Recheck(void*) override { return S_OK; }

  // Raises on a thread of the service's own.
  void Raise(const std::function<void(IZembraUpdateEvents*)>& event) {
    // The sink is copied under the lock and called without it. An event that led back into
    // SetEvents or ClearEvents would otherwise deadlock on lock_.
    platform::com_ptr<IZembraUpdateEvents> sink;
    {
      std::lock_guard<std::mutex> hold(lock_);
      sink = sink_;
    }
    ASSERT_TRUE(sink);
    std::thread frame([&] { event(sink.get()); });
    // Joined before returning, so the sink has posted its tasks when Raise ends and the event may
    // capture the test's locals by reference. The tests then call RunUi to deliver them.
    frame.join();
  }
  int Count(const std::string& prefix) const {
    // Counts calls that begin with the prefix: "StartUpdate" finds "StartUpdate(zembra, ...)"
    // whatever its arguments are.
    int n = 0;
    for (const auto& c : calls)
      n += c.rfind(prefix, 0) == 0;
    return n;
  }

  std::vector<std::string> calls;  // UI thread

 private:
  std::mutex lock_;
  platform::com_ptr<IZembraUpdateEvents> sink_;  // guarded by lock_
};

class UpdateHost : public client_test::FakeHost {
 public:
  HRESULT QueryService(REFGUID sid, void** out) override {
    *out = nullptr;
    // A test resets `update` to play a host without the update service, which makes Connect report
    // failure 7.
    if (sid != SID_ZembraUpdate || !update)
      return E_NOINTERFACE;
    // The caller receives its own reference, which the bridge attaches without adding one.
    update->AddRef();
    *out = static_cast<IZembraUpdate*>(update.get());
    return S_OK;
  }
  platform::com_ptr<FakeUpdate> update;
};

class UpdateService : public DownloadService {
 public:
  // Makes itself the DownloadService singleton, so that the bridge's GetInstance()->host() answers
  // with the test's host.
  UpdateService(IPlexa2* engine, IDownloadLib* host) {
    DownloadService::SetInstanceForTesting(this);
    plexa2_ = engine;
    host_ = host;
  }
  ~UpdateService() override {
    // Both pointers are cleared before the base class is destroyed and the instance is
    // unregistered.
    plexa2_ = nullptr;
    host_ = nullptr;
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override { return true; }
  bool Uninit() override { return true; }
};

// Writes each event as one line: code, value, then the part of the record that is set. A forced
// update reads "2 0 available 1.0.0.1200 1".
class Recorder : public UpdateObserver {
 public:
  void OnUpdateEvent(int code, int value, const UpdateRecord& r) override {
    std::string line = std::to_string(code) + " " + std::to_string(value);
    if (r.available)
      line += " available " +
              platform::utf16_to_utf8(r.available->description) + " " +
              std::to_string(r.available->type);
    if (r.text)
      line += " text " + platform::utf16_to_utf8(*r.text);
    if (r.package)
      line += " package " + r.package->version + " " +
              platform::utf16_to_utf8(r.package->installer_path) + " " +
              std::to_string(r.package->type) + " " + r.package->url;
    lines.push_back(line);
  }
  Lines lines;
};

// Globals rather than fixture members, because the hooks are plain function pointers and their
// lambdas cannot capture anything.
int g_ended = 0;
int g_retries = 0;

// Sets up a fresh handler, a fake service behind a fake host, and hooks that count instead of
// ending the client or retrying. ZEMBRA_SOURCE_DIR must be set, since its value goes straight into
// a std::string.
class Updates : public EventsTest {
 protected:
  Updates()
      : host_(platform::make_com_object<UpdateHost>()),
        update_service_(service_.engine.get(), host_.get()) {
    client_test::EnsureApplication();
    host_->update = platform::make_com_object<FakeUpdate>();
    ZembraUpdateHandler::ResetForTesting();
    g_ended = 0;
    SetEndClientForTesting([] { ++g_ended; });
    // The shipped pack of the desktop's language: the window shows what a
    // user reads (13603 takes the progress text).
    LoadLocalePack(std::string(std::getenv("ZEMBRA_SOURCE_DIR")) + "/locales",
                   ui_locale::DesktopLocale());
    SetRetryForTesting([] { ++g_retries; });
    g_retries = 0;
    // The running product is 1.0.0.1100 on channel 10001. The tests see both in the StartUpdate
    // call, and the start-up cases compare stored builds with 1100.
    platform::registry_create_key(platform::registry_hive::local_machine,
                                  "SOFTWARE\\Zembra Network\\Zembra");
    platform::registry_set_string(platform::registry_hive::local_machine,
                                  "SOFTWARE\\Zembra Network\\Zembra", "Version",
                                  "1.0.0.1100");
    platform::registry_set_string(platform::registry_hive::local_machine,
                                  "SOFTWARE\\Zembra Network\\Zembra", "Channel",
                                  "10001");
  }
  ~Updates() override {
    // Windows and boxes are closed and their events processed while handler and hooks are still in
    // place; only then are these reset for the next test.
    UpdateProgressDialog::GetInstance()->Close();
    for (auto* box : qui::ZembraStyleMessageBox::OpenBoxes())
      box->Close();
    QApplication::processEvents();
    ZembraUpdateHandler::ResetForTesting();
    SetEndClientForTesting(nullptr);
    SetRetryForTesting(nullptr);
  }

  ZembraUpdateHandler* handler() { return ZembraUpdateHandler::GetInstance(); }
  FakeUpdate& update() { return *host_->update; }
  void Advance(int64_t ms) {
    // Moving the clock makes delayed tasks due; RunUi then runs them on the test's thread.
    threads_.clock.advance(ms);
    threads_.RunUi();
  }
  std::string UpdateFolder() {
    std::string folder;
    PathService::Get(zembra::UPDATE_FOLDER, &folder);
    return folder;
  }
  // A downloaded installer in the update folder, stored as code 10 stores
  // it; answers its path.
  std::string StoreInstaller(const std::string& version,
                             int type,
                             const std::string& folder = "") {
    // Each version has its own folder below the update folder, or below `folder` when a case wants
    // the file elsewhere.
    const std::string dir =
        (folder.empty() ? UpdateFolder() : folder) + "/" + version;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/setup.run";
    // The temporary stream is closed at the end of this statement, so the digest below sees the
    // complete content.
    std::ofstream(path) << "installer " << version;
    StoredUpdate s;
    s.version = platform::utf8_to_utf16(version);
    s.url = u"https://127.0.0.1/z.zip";
    s.install_path = platform::utf8_to_utf16(path);
    s.type = type;
    s.newversion = true;
    // Digest and size come from the function the handler itself uses, so a case that wants a
    // mismatch has to change the file or the path afterwards.
    EXPECT_TRUE(DigestOwnFile(path, &s.sha256, &s.size));
    handler()->SaveUpdateInfo(s);
    return path;
  }
  bool Cleared() {
    StoredUpdate s;
    handler()->LoadUpdateInfo(&s);
    // These are the defaults of StoredUpdate, which ClearUpdateInfo saves; type -1 tells a cleared
    // update from a stored optional one of type 0.
    return s.version.empty() && s.install_path.empty() && s.type == -1 &&
           !s.newversion && s.sha256.empty();
  }
  int Count(const std::string& step) { return trace_.Count(step); }

  // Declared before update_service_, whose constructor takes host_.get(): members are built in
  // this order.
  platform::com_ptr<UpdateHost> host_;
  UpdateService update_service_;
};

// Raises each event from a foreign thread and overwrites the arguments right after the call. The
// recorder reads them later on UI, so a sink that kept pointers would show X's.
TEST_F(Updates, TheSinkTranslatesEveryEventWithCopies) {
  Recorder recorder;
  handler()->AddObserver(&recorder);
  handler()->Init(0, true);  // a session, no check
  EXPECT_TRUE(handler()->HasSession());
  // The session attaches the sink but starts no run, so StartUpdate is absent.
  EXPECT_EQ(Lines{"SetEvents"}, update().calls);
  update().Raise([](IZembraUpdateEvents* s) {
    auto text = [](const char16_t* t) { return std::u16string(t); };
    s->OnCheckingForUpdate();
    std::u16string d = text(u"1.0.0.1200");
    s->OnUpdateAvailable(d.c_str(), 1);
    d.assign(d.size(), u'X');
    s->OnWaitingToDownload();
    std::u16string p = text(u"37.50%");
    s->OnDownloading(p.c_str());
    p.assign(p.size(), u'X');
    // The same callback gives two codes: stage 1 becomes "8 5" and stage 2 becomes "11 8", with
    // the result as the value.
    s->OnComplete(1, 5);
    s->OnComplete(2, 8);
    std::string v = "1.0.0.1200", u = "https://127.0.0.1/z.zip";
    std::u16string path = text(u"/u/setup.run");
    s->OnPackageInfo(v.c_str(), path.c_str(), 0, u.c_str());
    v.assign(v.size(), 'X');
    path.assign(path.size(), u'X');
    // The sink behind the interface is the one the bridge created, so the cast is valid; these
    // three methods are not part of the service's interface.
    auto* own = static_cast<ZembraUpdateEventsNotify*>(s);
    own->OnWaitingToInstall();
    own->OnInstalling();
    own->OnPause();
  });
  threads_.RunUi();
  // The lines must come in the order in which the events were raised, since each one is a task of
  // its own on UI.
  EXPECT_EQ((Lines{"1 0", "2 0 available 1.0.0.1200 1", "3 0",
                   "4 0 text 37.50%", "8 5", "11 8",
                   "10 0 package 1.0.0.1200 /u/setup.run 0 "
                   "https://127.0.0.1/z.zip",
                   "5 0", "6 0", "7 0"}),
            recorder.lines);
  // Observers only: the handler itself did nothing (no main interface).
  EXPECT_EQ(0, Count("command 1 (0, 0)"));
  // The forced update of type 1 would have opened the window if UpdateStatus had run.
  EXPECT_FALSE(UpdateProgressDialog::GetInstance()->GetWindowHandle());
  handler()->StopUpdate();
  // The run is stopped before the sink is detached.
  EXPECT_EQ((Lines{"SetEvents", "Stop", "ClearEvents"}), update().calls);
  EXPECT_FALSE(handler()->HasSession());
}

// Follows one full round: timer, check, completion, and the next check exactly 20 minutes later.
TEST_F(Updates, ACompletedCheckShowsTheMainInterfaceAndChecksAgainIn20Min) {
  handler()->Init(1, false);
  Advance(1);
  EXPECT_TRUE(handler()->IsChecking());
  // Index 1, because SetEvents from opening the session comes first.
  EXPECT_EQ("StartUpdate(zembra, 1.0.0.1100, 0, 10001, " + UpdateFolder() + ")",
            update().calls.at(1));
  update().Raise([](IZembraUpdateEvents* s) { s->OnComplete(1, 0); });
  threads_.RunUi();
  EXPECT_FALSE(handler()->IsChecking());
  EXPECT_EQ(1, Count("command 1 (0, 0)"));
  // At 1199999 ms the timer must not have fired; the one millisecond added below makes it due.
  Advance(ZembraUpdateEventsNotify::kRecheckDelayMs - 1);
  EXPECT_EQ(1, update().Count("StartUpdate"));
  Advance(1);
  EXPECT_EQ(2, update().Count("StartUpdate"));
  // Codes 8 and 9 again: the main interface was shown once.
  handler()->OnUpdateEvent(9, 0, UpdateRecord());
  // By now the second check is running; its completion is handled again but must not send the
  // launch command twice.
  update().Raise([](IZembraUpdateEvents* s) { s->OnComplete(1, 5); });
  threads_.RunUi();
  EXPECT_EQ(1, Count("command 1 (0, 0)"));
}

TEST_F(Updates, AFailedDownloadOrNoServiceShowsTheMainInterface) {
  Recorder recorder;
  handler()->AddObserver(&recorder);
  handler()->Init(1, false);
  Advance(1);
  // Stage 2 is a failure. No update window is open, so the handler falls back to the main
  // interface.
  update().Raise([](IZembraUpdateEvents* s) { s->OnComplete(2, 8); });
  threads_.RunUi();
  EXPECT_EQ("11 8", recorder.lines.back());
  EXPECT_EQ(1, Count("command 1 (0, 0)"));
  EXPECT_FALSE(handler()->IsChecking());

  // No update service: 11 with 7 arrives on UI right after the connection.
  ZembraUpdateHandler::ResetForTesting();
  SetEndClientForTesting([] { ++g_ended; });
  // From here QueryService answers E_NOINTERFACE, and the failure comes from the bridge instead of
  // the sink.
  host_->update.reset();
  // The launch command sent in the first half must not count in the second, so both the account
  // model and the trace start afresh.
  UserMgr::ResetForTesting();
  trace_.Clear();
  // The new handler has no observers, so the recorder has to be added again; its earlier lines
  // remain, which is why only the last one is checked.
  handler()->AddObserver(&recorder);
  handler()->Init(1, false);
  Advance(1);
  // Opening the session, the failure task and the reaction to it fit into one Advance, without
  // moving the clock further.
  EXPECT_EQ("11 7", recorder.lines.back());
  EXPECT_EQ(1, Count("command 1 (0, 0)"));
  EXPECT_FALSE(handler()->IsChecking());
}

// The first observer removes itself during its own call. It must be told once, and the one behind
// it must miss nothing, which an index into the changing list could not guarantee.
TEST_F(Updates, ObserversMayLeaveWhileTheyAreTold) {
  struct Leaver : UpdateObserver {
    void OnUpdateEvent(int code, int, const UpdateRecord&) override {
      codes.push_back(code);
      ZembraUpdateHandler::GetInstance()->RemoveObserver(this);
    }
    std::vector<int> codes;
  } leaver;
  Recorder after;
  handler()->SetObserversOnly(true);
  handler()->AddObserver(&leaver);
  handler()->AddObserver(&after);
  handler()->OnUpdateEvent(1, 0, UpdateRecord());
  handler()->OnUpdateEvent(3, 0, UpdateRecord());
  // Code 3 no longer reaches the leaver, while the second observer sees both events.
  EXPECT_EQ(std::vector<int>{1}, leaver.codes);
  EXPECT_EQ((Lines{"1 0", "3 0"}), after.lines);
}

// Covers the separators before the number, a percent sign with no digits in front, a text without
// one, and "1.2.3", which is not a number and gives 0.
TEST(UpdateProgress, ParsesTheNumberBeforeThePercentSign) {
  struct Case {
    std::u16string text;
    double percent;
  } cases[] = {
      {u"，37.5%", 37.5},
      {u"正在下载升级包，37.50%，剩余时间：00:00:10", 37.5},
      {u"50%", 50},
      {u"正在下载升级包，...", 0},
      {u"正在下载，abc%", 0},
      {u"正在下载，%", 0},
      // Other languages' texts of 13603.
      {u"Downloading the update, 37.50%，剩余时间：00:00:10", 37.5},
      {u"Downloading: 12.5% done", 12.5},
      {u"，1.2.3%", 0},
  };
  // The text is printed with a failure, since the numbers alone would not tell which case broke.
  for (const Case& c : cases)
    EXPECT_EQ(c.percent, ParseProgress(c.text))
        << platform::utf16_to_utf8(c.text);
}

// Runs the start-up decision over a table, with 1.0.0.1100 as the running version. Each case
// states whether the client goes on, whether the opener was called and whether the stored update
// is gone afterwards.
TEST_F(Updates, PendingUpdateAtStartUp) {
  // Below the test's home but outside the update folder, so the path test alone must refuse an
  // otherwise matching file.
  const std::string elsewhere = home_.root + "/elsewhere";
  struct Case {
    const char* name;
    std::function<std::string()> store;  // answers the installer path
    bool opener_works;
    bool result;  // false: the client ends
    bool ran;     // the installer was handed to the opener (it may fail)
    bool cleared;
  } cases[] = {
      {"newer build, normal, installer started",
       [&] { return StoreInstaller("1.0.0.1200", 0); }, true, false, true,
       false},
      {"newer build, forced, installer fails to start",
       [&] { return StoreInstaller("1.0.0.1200", 1); }, false, false, true,
       false},
      {"newer build, normal, installer fails to start: normal start",
       [&] { return StoreInstaller("1.0.0.1200", 0); }, false, true, true,
       false},
      {"installer missing",
       [&] {
         const std::string p = StoreInstaller("1.0.0.1200", 0);
         // The stored path now leads nowhere: RunInstaller clears the update and returns before it
         // reaches the opener.
         std::filesystem::remove(p);
         return p;
       },
       true, true, false, true},
      {"equal builds", [&] { return StoreInstaller("1.0.0.1100", 0); }, true,
       true, false, true},
      {"no fourth number", [&] { return StoreInstaller("1.0.1200", 0); }, true,
       true, false, true},
      {"installer changed after the download",
       [&] {
         const std::string p = StoreInstaller("1.0.0.1200", 1);
         // Four bytes more change both the size and the digest. The case uses type 1 to show that
         // a forced update is refused as well.
         std::ofstream(p, std::ios::app) << "tail";
         return p;
       },
       true, true, false, true},
      {"installer outside the update folder",
       [&] { return StoreInstaller("1.0.0.1200", 0, elsewhere); }, true, true,
       false, true},
      {"installer is a link into the update folder",
       [&] {
         const std::string p = StoreInstaller("1.0.0.1200", 0);
         const std::string link = UpdateFolder() + "/link.run";
         // The link resolves to a file inside the folder with the right content, so the folder
         // test passes; opening without following links is what refuses it.
         std::filesystem::create_symlink(p, link);
         StoredUpdate s;
         handler()->LoadUpdateInfo(&s);
         // Only the path is changed; digest and size remain those of the real installer.
         s.install_path = platform::utf8_to_utf16(link);
         handler()->SaveUpdateInfo(s);
         return link;
       },
       true, true, false, true},
      {"nothing stored", [] { return std::string(); }, true, true, false, true},
  };
  for (const Case& c : cases) {
    // Each case starts like a new process: a new handler, a cleared stored update and an empty
    // update folder, so no earlier file or link can influence it.
    ZembraUpdateHandler::ResetForTesting();
    handler()->ClearUpdateInfo();
    std::filesystem::remove_all(UpdateFolder());
    std::filesystem::create_directories(UpdateFolder());
    const std::string path = c.store();
    // A false value makes the opener report failure, yet the attempt is still listed in opens().
    // That separates `ran` from `result`.
    open_works() = c.opener_works;
    opens().clear();
    EXPECT_EQ(c.result, CheckPendingUpdate(CommandLine())) << c.name;
    EXPECT_EQ(
        c.ran ? std::vector<std::string>{path} : std::vector<std::string>{},
        opens())
        << c.name;
    EXPECT_EQ(c.cleared, Cleared()) << c.name;
  }
  // Restored for code that opens files after the last case, which may have run with either value.
  open_works() = true;
}

// Takes a forced update from its announcement to the end of the client and checks what was stored
// on the way.
TEST_F(Updates, APackageStoresItsDigestAndAForcedUpdateRunsIt) {
  std::filesystem::create_directories(UpdateFolder() + "/1.0.0.1200");
  const std::string path = UpdateFolder() + "/1.0.0.1200/setup.run";
  // Three known bytes, so that the digest and the size can be written down as constants below.
  std::ofstream(path) << "abc";
  handler()->Init(1, false);
  Advance(1);
  // The tray icon must exist first; otherwise its removal by the forced update would prove
  // nothing.
  ASSERT_TRUE(StatusTrayHandler::GetInstance()->Init());
  ASSERT_NE(StatusTrayHandler::GetInstance()->icon(), nullptr);
  QWidget* window = nullptr;
  update().Raise([](IZembraUpdateEvents* s) { s->OnUpdateAvailable(u"v", 1); });
  threads_.RunUi();
  window = UpdateProgressDialog::GetInstance()->GetWindowHandle();
  ASSERT_TRUE(window);
  // The tray's icon is gone.
  EXPECT_EQ(StatusTrayHandler::GetInstance()->icon(), nullptr);
  StatusTrayHandler::DeleteForTesting();
  // A forced update replaces the normal start, so the launch command must not have been sent.
  EXPECT_EQ(0, Count("command 1 (0, 0)"));  // no main interface
  update().Raise([&](IZembraUpdateEvents* s) {
    // The converted path is a temporary that lives just until the call returns, so this also
    // relies on the sink's copy.
    s->OnPackageInfo("1.0.0.1200", platform::utf8_to_utf16(path).c_str(), 1,
                     "https://127.0.0.1/z.zip");
  });
  threads_.RunUi();
  QApplication::processEvents();
  StoredUpdate s;
  ASSERT_TRUE(handler()->LoadUpdateInfo(&s));
  EXPECT_EQ(u"1.0.0.1200", s.version);
  EXPECT_EQ(1, s.type);
  EXPECT_TRUE(s.newversion);
  // SHA-256 of "abc".
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            s.sha256);
  EXPECT_EQ(3, s.size);
  // The package closed the window, handed the installer to the opener and ended the client once,
  // all within the one event.
  EXPECT_FALSE(UpdateProgressDialog::GetInstance()->GetWindowHandle());
  EXPECT_EQ(std::vector<std::string>{path}, opens());
  EXPECT_EQ(1, g_ended);
}

// Saves the window when ZEMBRA_SCREENSHOT_DIR is set.
void Shoot(const std::string& name, QWidget* window) {
  const char* dir = std::getenv("ZEMBRA_SCREENSHOT_DIR");
  // An unset or empty variable turns the function into a no-op, so ordinary runs write no files.
  if (!dir || !*dir)
    return;
  std::filesystem::create_directories(dir);
  // Repaint and pending events come before the grab, so the picture shows the current state.
  window->repaint();
  QApplication::processEvents();
  window->grab().save(
      QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

// The shut-down deletes the window at once, while Qt is still there.
TEST_F(Updates, TheShutDownDeletesTheForcedUpdateWindowAtOnce) {
  UpdateProgressDialog::GetInstance()->SetProgress(10);
  // A QPointer turns null when its widget is destroyed, which shows whether the window was deleted
  // or merely hidden.
  QPointer<QWidget> window =
      UpdateProgressDialog::GetInstance()->GetWindowHandle();
  ASSERT_TRUE(window);
  UpdateProgressDialog::GetInstance()->CloseForShutdown();
  // Checked without processing events first, so a deferred deletion would fail here.
  EXPECT_FALSE(window);
  EXPECT_FALSE(UpdateProgressDialog::GetInstance()->GetWindowHandle());
  UpdateProgressDialog::GetInstance()->CloseForShutdown();  // nothing left
  EXPECT_EQ(0, g_ended);
}

// Walks the forced-update window through progress, error, retry and quitting. The two counters are
// never reset in between, so each expected value includes the earlier steps.
TEST_F(Updates, ForcedUpdateWindowShowsProgressErrorsAndAsksBeforeQuitting) {
  handler()->Init(1, false);
  Advance(1);
  update().Raise(
      [](IZembraUpdateEvents* s) { s->OnUpdateAvailable(u"1.0.0.1200", 1); });
  threads_.RunUi();
  QWidget* window = UpdateProgressDialog::GetInstance()->GetWindowHandle();
  ASSERT_TRUE(window);
  UpdateProgressState state = GetUpdateProgressState();
  EXPECT_EQ(LocalePackString(16400), state.title);
  EXPECT_EQ(LocalePackString(16061), state.message);
  EXPECT_FALSE(state.message.empty());
  EXPECT_TRUE(state.bar_visible);
  EXPECT_FALSE(state.retry_visible);
  EXPECT_EQ(0, state.bar_value);
  // The 374 x 170 body in its frame: a 30-pixel title, 1-pixel border.
  EXPECT_EQ(QSize(376, 202), window->size());
  Shoot("forced_update_0", window);

  update().Raise([](IZembraUpdateEvents* s) {
    s->OnDownloading(u"37.50%，剩余时间：00:01:10");
  });
  threads_.RunUi();
  // The locale text with this argument parses to 37.5; the bar holds whole numbers and shows 37.
  // The colons of the remaining time stand after the first percent sign and don't matter.
  EXPECT_EQ(37, GetUpdateProgressState().bar_value);
  Shoot("forced_update_37_5", window);

  // The error state (the handler's Chinese text or the pack's): the bar gives
  // way to Retry, which starts the download again.
  for (const std::u16string& error :
       {std::u16string(u"升级过程中发生错误，请重试。"),
        LocalePackString(kUpdateErrorText)}) {
    // The window recognises its error state by the text, so both wordings must switch it.
    UpdateProgressDialog::GetInstance()->SetMessage(error);
    state = GetUpdateProgressState();
    EXPECT_FALSE(state.bar_visible);
    EXPECT_TRUE(state.retry_visible);
  }
  Shoot("forced_update_error", window);
  qui::CustomTextButton* retry = nullptr;
  for (auto* b : window->findChildren<qui::CustomTextButton*>())
    retry = b;
  ASSERT_TRUE(retry);
  EXPECT_EQ(LocalePackString(17603), retry->text());
  // Retry runs the counting hook and puts the window back to its first state: bar at 0 and the
  // message of a starting download.
  retry->NotifyClick();
  state = GetUpdateProgressState();
  EXPECT_EQ(1, g_retries);
  EXPECT_TRUE(state.bar_visible);
  EXPECT_FALSE(state.retry_visible);
  EXPECT_EQ(0, state.bar_value);
  EXPECT_EQ(LocalePackString(16061), state.message);

  // The close box asks; Cancel keeps the window, OK ends the client.
  window->close();
  QApplication::processEvents();
  qui::ZembraStyleMessageBox* box = qui::ZembraStyleMessageBox::last_shown();
  ASSERT_TRUE(box);
  EXPECT_EQ(qui::ToQString(LocalePackString(16400)),
            box->widget()->windowTitle());
  ASSERT_EQ(2u, box->buttons().size());
  // The second button is Cancel: nothing is ended and the window stays.
  box->ButtonPressed(box->buttons()[1]);
  QApplication::processEvents();
  EXPECT_EQ(0, g_ended);
  EXPECT_TRUE(UpdateProgressDialog::GetInstance()->GetWindowHandle());
  // Asks the same question directly, without going through the close box; the first button then
  // ends the client.
  AskToQuitUpdate();
  box = qui::ZembraStyleMessageBox::last_shown();
  ASSERT_TRUE(box);
  box->ButtonPressed(box->buttons()[0]);
  QApplication::processEvents();
  EXPECT_EQ(1, g_ended);

  // A failure while the window is up: the window's error state and a box
  // that asks: Retry downloads once more, Cancel ends the client.
  update().Raise([](IZembraUpdateEvents* s) { s->OnComplete(2, 6); });
  threads_.RunUi();
  box = qui::ZembraStyleMessageBox::last_shown();
  ASSERT_TRUE(box);
  // The failure box is told apart from the quit box by its icon and by the Retry text on its first
  // button.
  EXPECT_EQ(39214, box->icon_id());
  ASSERT_EQ(2u, box->buttons().size());
  EXPECT_EQ(LocalePackString(17603), box->buttons()[0]->text());
  EXPECT_EQ(LocalePackString(17601), box->buttons()[1]->text());
  EXPECT_TRUE(GetUpdateProgressState().retry_visible);
  // ShowFailure answered true because the window is open, so the handler did not fall back to the
  // main interface.
  EXPECT_EQ(0, Count("command 1 (0, 0)"));
  Shoot("forced_update_failed_box", box->widget());
  box->ButtonPressed(box->buttons()[0]);
  QApplication::processEvents();
  // The second retry: the first came from the window's own button, this one from the box. The end
  // count stays at 1.
  EXPECT_EQ(2, g_retries);
  EXPECT_EQ(1, g_ended);
  EXPECT_TRUE(GetUpdateProgressState().bar_visible);
  update().Raise([](IZembraUpdateEvents* s) { s->OnComplete(2, 6); });
  threads_.RunUi();
  box = qui::ZembraStyleMessageBox::last_shown();
  ASSERT_TRUE(box);
  // Closing the box without an answer counts as Cancel: the client is ended a second time and no
  // retry is added.
  box->ButtonPressed(box->close_button());
  QApplication::processEvents();
  EXPECT_EQ(2, g_ended);
  EXPECT_EQ(2, g_retries);
}

}  // namespace
