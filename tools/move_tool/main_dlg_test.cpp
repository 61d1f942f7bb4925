// The move window's logic: its texts and figures as tables, the hand-over of
// the client on the manual clock, the worker's reports (also across threads,
// from a real worker), and the Qt window's screenshots.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "client/common/locale_pack.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "common/utils/ui_locale.h"

#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "platform/sync/thread.h"
#include "platform/text/utf.h"
#include "tools/move_tool/main_dlg.h"
#include "tools/move_tool/move_window.h"
#include "tools/test/tool_test_util.h"

namespace {

namespace fs = std::filesystem;
using move_tool::CMainDlg;
using move_tool::MoveToolHost;
using platform::utf16_to_utf8;

// Rounding comes before the choice of unit, which the edge rows show: 60 rounds to 65 and is shown
// as 1 minute, 3596 rounds to 3600 and stays in minutes, and 3600 rounds to 3605 and becomes 1
// hour 0 minutes.
TEST(MoveWindowTexts, RemainingSecondsAsShown) {
  const struct {
    int64_t seconds;
    const char* text;
  } kCases[] = {
      {23, "大约剩余 25 秒   速度 7 MB/s"},
      {27, "大约剩余 30 秒   速度 7 MB/s"},
      {20, "大约剩余 25 秒   速度 7 MB/s"},
      {0, "大约剩余 1 秒   速度 7 MB/s"},
      {1, "大约剩余 1 秒   速度 7 MB/s"},
      {56, "大约剩余 60 秒   速度 7 MB/s"},
      {60, "大约剩余 1 分钟   速度 7 MB/s"},  // 65 s
      {3596, "大约剩余 60 分钟   速度 7 MB/s"},
      {3600, "大约剩余 1 小时 0 分钟   速度 7 MB/s"},
      {7384, "大约剩余 2 小时 3 分钟   速度 7 MB/s"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.text,
              utf16_to_utf8(move_tool::RemainingTimeText(
                  move_tool::RoundRemainingSeconds(c.seconds), 7)))
        << c.seconds;
  }
}

TEST(MoveWindowTexts, EstimateAndSpeed) {
  // Position 0: nothing to say; the whole total: 1 second.
  EXPECT_EQ(-1, move_tool::EstimateRemainingSeconds(5000, 0, 100));
  EXPECT_EQ(1, move_tool::EstimateRemainingSeconds(5000, 100, 100));
  // A quarter in 10 s: 30 s left.
  EXPECT_EQ(30, move_tool::EstimateRemainingSeconds(10000, 25, 100));
  // About 0.1 ms remains, which truncates to 0; RoundRemainingSeconds later turns that into 1 for
  // the window.
  EXPECT_EQ(0, move_tool::EstimateRemainingSeconds(10, 99, 100));
  // 250 MiB in 10 s: 25 MB/s; under 1 MiB: 0; no time yet: 0.
  EXPECT_EQ(25, move_tool::SpeedMBps(250ull << 20, 10000));
  // One byte short of a MiB, so the whole-MiB division already gives 0.
  EXPECT_EQ(0, move_tool::SpeedMBps((1 << 20) - 1, 10000));
  EXPECT_EQ(0, move_tool::SpeedMBps(500ull << 20, 0));
}

TEST(MoveWindowTexts, EachCauseItsOwnFailureText) {
  using namespace move_tool;
  // The errors are written as plain Win32 numbers, not as the platform constants, so a wrong value
  // in a constant would show up here.
  const struct {
    uint32_t error;
    int text_id;
  } kCases[] = {
      {112, kFailureDiskFullText},       {32, kFailureInUseText},
      {33, kFailureInUseText},           {170, kFailureInUseText},
      {5, kFailureAccessDeniedText},     {19, kFailureReadOnlyText},
      {2, kFailureGoneText},             {3, kFailureGoneText},
      {206, kFailureNameTooLongText},    {1117, kFailureDiskErrorText},
      {87, kFailureNumberedText},        {0, kFailureUnknownText},
  };
  // Without a pack (the built-in Chinese texts), then with each shipped
  // pack: every cause its text, the texts of different causes different.
  for (const char* locale : {"", "en-US", "zh-CN", "zh-TW"}) {
    SCOPED_TRACE(locale);
    // The loaded pack is shared by the whole process, so each round starts by dropping the one
    // before.
    ResetLocalePackForTesting();
    if (*locale) {
      ASSERT_TRUE(LoadLocalePack(
          std::string(std::getenv("ZEMBRA_SOURCE_DIR")) + "/locales", locale));
    }
    std::map<int, std::u16string> by_id;
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.error);
      EXPECT_EQ(c.text_id, FailureTextId(c.error));
      const std::u16string text = FailureText(c.error);
      EXPECT_FALSE(text.empty());
      // The numbered text is left out because FailureText has already put the number in place of
      // the pack's %1.
      if (*locale && c.text_id != kFailureNumberedText) {
        EXPECT_EQ(text, LocalePackString(c.text_id));
      }
      // Causes that share an id, such as 32, 33 and 170, leave one entry, so the comparison below
      // is between ids and not between error numbers.
      by_id.emplace(c.text_id, text);
    }
    std::set<std::u16string> distinct;
    for (const auto& [id, text] : by_id)
      distinct.insert(text);
    // Two ids with the same wording would collapse in the set and make it smaller than the map.
    EXPECT_EQ(distinct.size(), by_id.size());
    // An unnamed cause shows its number.
    EXPECT_NE(FailureText(87).find(u"87"), std::u16string::npos);
  }
  // The move tool's own texts in the Chinese pack.
  EXPECT_EQ(u"其他程序正占用Zembra内的文件，更改Zembra同步目录失败！"
            u"请关闭相关程序后重试。",
            [] {
              // The pack is loaded inside the expression, before FailureText reads it, and stays
              // loaded for the next check too.
              LoadLocalePack(
                  std::string(std::getenv("ZEMBRA_SOURCE_DIR")) + "/locales",
                  "zh-CN");
              return FailureText(32);
            }());
  EXPECT_EQ(u"目标磁盘空间已满，更改Zembra同步目录失败！", FailureText(112));
  // The dialog tests below compare against the built-in Chinese texts, so no pack may stay loaded.
  ResetLocalePackForTesting();
}

// Keeps the latest of each text but the whole history of the bar.
class RecordingView : public move_tool::MoveDlgView {
 public:
  void SetTitle(const std::u16string& text) override { title = text; }
  void SetStatusLine(const std::u16string& text) override { status = text; }
  void SetTimeLine(const std::u16string& text) override { time = text; }
  void SetProgress(int percent) override { progress.push_back(percent); }
  void ShowFailure(const std::u16string& text,
                   std::function<void()> closed) override {
    failure = text;
    // Holding the closure stands for an open box; a test closes it by calling or dropping it.
    failure_closed = std::move(closed);
  }
  std::u16string title, status, time, failure;
  std::vector<int> progress;
  std::function<void()> failure_closed;
};

// Writes each call into one log in order, several with the clock's time, so a test can check both
// the sequence and the tick it happened on.
class RecordingHost : public MoveToolHost {
 public:
  explicit RecordingHost(platform::clock& clock) : clock_(clock) {}
  LockResult TakeClientLock() override {
    log.push_back("lock@" + std::to_string(clock_.now_ms()));
    return lock(clock_.now_ms());
  }
  void ReleaseClientLock() override { log.push_back("release"); }
  void TerminateClient() override {
    log.push_back("terminate@" + std::to_string(clock_.now_ms()));
  }
  bool StartWorker(move_tool::MoveReportSink*,
                   const std::string& old_folder,
                   const std::string& new_folder) override {
    log.push_back("worker@" + std::to_string(clock_.now_ms()) + " " +
                  old_folder + " -> " + new_folder);
    return worker_starts;
  }
  void SaveSyncPath(const std::string& profile,
                    const std::u16string& folder) override {
    log.push_back("save " + profile + " " + utf16_to_utf8(folder));
  }
  void RestartClient() override { log.push_back("restart"); }
  void EndProcess(int code) override {
    log.push_back("end " + std::to_string(code));
    if (on_end)
      on_end();
  }
  // The answer to each lock attempt as a function of the clock's time; a test replaces it to
  // decide when the client lets go.
  std::function<LockResult(uint64_t)> lock = [](uint64_t) {
    return LockResult::taken;
  };
  bool worker_starts = true;
  std::function<void()> on_end;
  std::vector<std::string> log;

 private:
  platform::clock& clock_;
};

// The dialog only passes its sink on to StartWorker, and RecordingHost ignores it there, so these
// tests call OnMoveProgress themselves.
class NullSink : public move_tool::MoveReportSink {
 public:
  void Report(uint32_t, uint64_t) override {}
};

class MoveDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    new_folder_ = temp_.path + "/new";
    dialog_.SetPaths(temp_.path, new_folder_, "42");
    dialog_.OnInitDialog();
  }
  // Moves the clock in steps of 500 ms up to `ms` after the set-up, running
  // what falls due.
  void RunTo(uint64_t ms) {
    // The clock starts at 10000, hence the offset. The target counts from the set-up, not from the
    // last call, so time a test has advanced by itself is included.
    while (clock_.now_ms() < 10000 + ms) {
      clock_.advance(500);
      loop_.run_until_idle();
    }
  }

  tool_test::TempFolder temp_;
  std::string new_folder_;
  platform::manual_clock clock_{10000};
  // Must come before dialog_: the CMainDlg constructor takes its clock from the current loop.
  platform::message_loop loop_{clock_};
  RecordingView view_;
  RecordingHost host_{clock_};
  NullSink sink_;
  CMainDlg dialog_{&view_, &host_, &sink_};
};

TEST_F(MoveDialog, TheClientLetsGoAtTwoAndAHalfSecondsAndTheWorkerStartsAtThree) {
  EXPECT_EQ(u"移动Zembra目录", view_.title);
  EXPECT_EQ(u"正在关闭Zembra...", view_.status);
  // The lock comes free at 12500, between two ticks, so the attempt at 13000 is the first to get
  // it.
  host_.lock = [](uint64_t now) {
    return now < 12500 ? MoveToolHost::LockResult::held_by_client
                       : MoveToolHost::LockResult::taken;
  };
  // Runs well past the start of the worker, to show that no further attempt follows once the timer
  // has stopped.
  RunTo(8000);
  EXPECT_EQ((std::vector<std::string>{
                "lock@11000", "lock@12000", "lock@13000",
                "worker@13000 " + temp_.path + " -> " + new_folder_}),
            host_.log);
  EXPECT_TRUE(dialog_.holds_client_lock());
  EXPECT_EQ(u"准备数据...", view_.status);
  EXPECT_TRUE(fs::is_directory(new_folder_));  // made for the worker
  // The lock goes with the restart.
  dialog_.OnMoveProgress(4, 1);
  // The first four entries are the hand-over checked above. The new folder is saved first, and the
  // lock is released before the restart.
  EXPECT_EQ((std::vector<std::string>{"save 42 " + new_folder_, "release",
                                      "restart", "end 0"}),
            std::vector<std::string>(host_.log.begin() + 4, host_.log.end()));
}

TEST_F(MoveDialog, AClientStillThereAfterFiveSecondsIsEnded) {
  host_.lock = [](uint64_t) { return MoveToolHost::LockResult::held_by_client; };
  RunTo(8000);
  // At 15000 exactly 5000 ms have passed, which is no longer within the grace period, so the fifth
  // tick ends the client without trying the lock.
  EXPECT_EQ((std::vector<std::string>{
                "lock@11000", "lock@12000", "lock@13000", "lock@14000",
                "terminate@15000",
                "worker@15000 " + temp_.path + " -> " + new_folder_}),
            host_.log);
  EXPECT_FALSE(dialog_.holds_client_lock());
  dialog_.OnMoveProgress(4, 0);  // a failed move: nothing recorded
  // No "release" here, as the lock was never taken; the six entries skipped are the hand-over.
  EXPECT_EQ((std::vector<std::string>{"restart", "end 0"}),
            std::vector<std::string>(host_.log.begin() + 6, host_.log.end()));
}

TEST_F(MoveDialog, NoLockToTakeGoesOnAtTheFirstTick) {
  host_.lock = [](uint64_t) { return MoveToolHost::LockResult::failed; };
  host_.worker_starts = false;  // and the old folder went away meanwhile
  RunTo(3000);
  // With no worker the tool restarts the client and ends with nothing saved. Running on to 3 s
  // shows that the timer is stopped on this path too.
  EXPECT_EQ((std::vector<std::string>{
                "lock@11000",
                "worker@11000 " + temp_.path + " -> " + new_folder_, "restart",
                "end 0"}),
            host_.log);
}

TEST_F(MoveDialog, ReportsDriveTheBarAndTheTimeLine) {
  RunTo(1000);
  const uint64_t total = 400ull << 20;
  dialog_.OnMoveProgress(3, total);
  EXPECT_EQ(u"正在移动...", view_.status);
  EXPECT_TRUE(dialog_.remaining_timer_running());
  // Moves the clock without running the loop; the next report reads the elapsed 2000 ms from it
  // directly.
  clock_.advance(2000);
  dialog_.OnMoveProgress(0, 100ull << 20);  // a quarter in 2 s
  EXPECT_EQ(25, view_.progress.back());
  // The copy began at 11000, so the timer falls due at 14000. By then the last report still says
  // 2000 ms for 100 MiB: 300 MiB left make 6 s, rounded up to 10.
  RunTo(4000);  // timer 1 at 3 s: 6 s left, 50 MB/s
  EXPECT_EQ(u"大约剩余 10 秒   速度 50 MB/s", view_.time);
  // 50 and not 75: the 100 MiB reported as progress are not added to what is done.
  dialog_.OnMoveProgress(2, 200ull << 20);
  EXPECT_EQ(50, view_.progress.back());
  dialog_.OnMoveProgress(7, 1);  // unknown codes are ignored
  // Now 400 of 400 MiB are done, which ends the copy: the timer stops and the time line is
  // cleared.
  dialog_.OnMoveProgress(2, 200ull << 20);
  EXPECT_EQ(100, view_.progress.back());
  EXPECT_EQ(u"移动完成，即将重启Zembra...", view_.status);
  EXPECT_EQ(u"", view_.time);
  EXPECT_FALSE(dialog_.remaining_timer_running());
}

TEST_F(MoveDialog, RenamesAloneLeaveTheTimeLineEmpty) {
  RunTo(1000);
  dialog_.OnMoveProgress(3, 1);  // an empty tree counts as 1 byte
  // A second start report replaces the total, so the 100 below is measured against 300.
  dialog_.OnMoveProgress(3, 300);
  dialog_.OnMoveProgress(2, 100);
  EXPECT_EQ(33, view_.progress.back());
  // The remaining timer does tick in this span, but without a progress report the position is
  // still 0 and nothing is written.
  RunTo(8000);
  EXPECT_EQ(u"", view_.time);
}

// The reports of a worker thread through WindowReportSink: each handled on
// the window's thread while the worker waits; a failure until its box is
// closed.
TEST(MoveDialogThreads, AWorkerWaitsForTheWindowAndForTheFailureBox) {
  tool_test::TempFolder temp;
  platform::manual_clock clock(10000);
  platform::message_loop loop(clock);
  RecordingView view;
  RecordingHost host(clock);
  // Ending the process is only logged here, so it is also used to make loop.run() below return.
  host.on_end = [&] { loop.quit_now(); };
  move_tool::WindowReportSink sink(loop.task_runner());
  CMainDlg dialog(&view, &host, &sink);
  // Must be set before the worker starts, since Report uses the dialog pointer unchecked.
  sink.set_dialog(&dialog);
  dialog.SetPaths(temp.path, temp.path + "/new", "42");
  dialog.OnInitDialog();

  // Shows how far the worker has come: 1 before the failure report, 2 once that report has
  // returned.
  std::atomic<int> stage{0};
  auto worker = platform::thread_handle::start([&] {
    sink.Report(3, 1000);
    sink.Report(2, 400);
    stage = 1;
    sink.Report(1, 112);  // returns once the box is closed
    stage = 2;
    sink.Report(4, 0);
  });
  ASSERT_TRUE(worker);
  // The loop has to run on this thread while waiting, or the worker's first report would never be
  // handled. The clock stands still, so the hand-over timer does not fire.
  ASSERT_TRUE(test_kit::eventually([&] {
    loop.run_until_idle();
    return !view.failure.empty();
  }));
  // The box is already up, yet the worker is still inside Report.
  EXPECT_EQ(1, stage.load());
  EXPECT_EQ(40, view.progress.back());
  EXPECT_EQ(u"目标磁盘空间已满，更改Zembra同步目录失败！", view.failure);
  // Dropping the closure uncalled destroys the last box_closed, which raises the signal the worker
  // waits for.
  view.failure_closed = nullptr;  // the user closes the box
  loop.run();                     // until the end report quits it
  // Only after loop.run(): the worker's end report needs the loop, so waiting for the thread
  // earlier would block both.
  EXPECT_TRUE(worker->wait());
  EXPECT_EQ(2, stage.load());
  EXPECT_EQ(host.log.back(), "end 0");
}

// ---- The Qt window ----

QApplication* App() {
  // QApplication keeps references to argc and argv, so they must live as long as it does; a
  // process may have only one, hence the static.
  static int argc = 1;
  static char name[] = "zembra_move_tool_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Does nothing unless ZEMBRA_SCREENSHOT_DIR names a folder, so the checks run the same without
// pictures.
void Shoot(const std::string& name, QWidget* window) {
  const char* dir = std::getenv("ZEMBRA_SCREENSHOT_DIR");
  if (!dir || !*dir)
    return;
  fs::create_directories(dir);
  window->repaint();
  QApplication::processEvents();
  window->grab().save(
      QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

TEST(MoveWindowQt, PreparingCopyingAndFailure) {
  // Qt needs its application object before the first widget is made.
  App();
  // The texts a user of this desktop would read.
  LoadLocalePack(std::string(std::getenv("ZEMBRA_SOURCE_DIR")) + "/locales",
                 ui_locale::DesktopLocale());
  tool_test::TempFolder temp;
  platform::manual_clock clock(10000);
  platform::message_loop loop(clock);
  move_tool::MoveWindow window;
  RecordingHost host(clock);
  host.lock = [](uint64_t) { return MoveToolHost::LockResult::taken; };
  NullSink sink;
  CMainDlg dialog(&window, &host, &sink);
  dialog.SetPaths(temp.path, temp.path + "/new", "42");
  window.Show();
  dialog.OnInitDialog();
  EXPECT_EQ(QSize(400, 160), window.widget()->size());
  // Compared through MoveToolText because the loaded pack depends on the desktop's language.
  EXPECT_EQ(qui::ToQString(move_tool::MoveToolText(move_tool::kWindowTitleText)),
            window.widget()->windowTitle());
  EXPECT_FALSE(window.widget()->windowFlags() & Qt::WindowCloseButtonHint);
  // The user cannot close it.
  EXPECT_FALSE(window.widget()->close());
  EXPECT_TRUE(window.widget()->isVisible());

  // One hand-over period: the first tick takes the lock and brings up the preparing text.
  clock.advance(1000);
  loop.run_until_idle();
  Shoot("move_window_preparing", window.widget());

  dialog.OnMoveProgress(3, 800ull << 20);
  clock.advance(4000);
  // 200 of 800 MiB in 4 s. The timer tick, due since 3 s, runs only in the loop call below and so
  // sees these figures: 12 s left, shown as 15, at 50 MB/s.
  dialog.OnMoveProgress(0, 200ull << 20);
  clock.advance(1000);
  loop.run_until_idle();
  Shoot("move_window_copying", window.widget());

  // The failure in the kit's message box: the error icon, the product's
  // caption, one button in the pack's language.
  bool closed = false;
  dialog.OnMoveFailed(112, [&] { closed = true; });
  QWidget* box = window.failure_box();
  ASSERT_NE(nullptr, box);
  QApplication::processEvents();
  Shoot("move_window_failure", box);
  qui::ZembraStyleMessageBox* message_box =
      qui::ZembraStyleMessageBox::last_shown();
  ASSERT_NE(nullptr, message_box);
  EXPECT_EQ(message_box->widget(), box);
  EXPECT_EQ(39214, message_box->icon_id());
  EXPECT_EQ(QString("Zembra"), box->windowTitle());
  ASSERT_EQ(1u, message_box->buttons().size());
  EXPECT_EQ(qui::LocalizedStringOr(17600, u"确定"),
            message_box->buttons()[0]->text());
  // Stands for the user's click; the box must then run the closure and be gone from the window.
  message_box->ButtonPressed(message_box->buttons()[0]);
  QApplication::processEvents();
  EXPECT_TRUE(closed);
  EXPECT_EQ(nullptr, window.failure_box());
  ResetLocalePackForTesting();
}

}  // namespace
