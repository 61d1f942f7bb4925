#include "client/common/ui_message_pump.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "platform/base/timer.h"
#include "platform/sync/event.h"

namespace {

// The UI loop run by Qt's event loop on a manual clock: delayed tasks and a
// repeating timer fire in due order as another thread moves the clock, and
// that thread's posts wake the loop.
TEST(UiMessagePump, QtRunsDelayedTasksAndTimersByTheClockAndWakesOnPosts) {
  int argc = 1;
  char name[] = "client_ui_loop_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  platform::manual_clock clock(0);
  platform::message_loop loop(clock);
  UiMessagePump pump(&loop);
  auto runner = loop.task_runner();

  std::vector<std::string> seen;  // UI thread only
  auto note = [&](const char* what) {
    seen.push_back(std::string(what) + "@" + std::to_string(clock.now_ms()));
  };
  runner->post_delayed_task(
      FROM_HERE, [&] { note("c"); }, 200);
  runner->post_delayed_task(
      FROM_HERE, [&] { note("b"); }, 100);
  runner->post_delayed_task(
      FROM_HERE, [&] { note("b2"); }, 100);
  platform::repeating_timer tick;
  platform::event started(platform::event::manual_reset);
  runner->post_task(FROM_HERE, [&] {
    tick.start(FROM_HERE, 60, [&] { note("t"); });
    started.set();
  });

  // The driver moves the clock in steps; after each it posts a marker and
  // waits until the UI ran it (everything due then ran before it).
  // A failed wait still ends the run, so a fault cannot hang the test.
  std::thread driver([&] {
    bool ok = started.wait(30000);
    EXPECT_TRUE(ok);
    for (int step = 0; ok && step < 4; ++step) {
      clock.advance(50);
      auto marked =
          std::make_shared<platform::event>(platform::event::manual_reset);
      runner->post_task(FROM_HERE, [&note, marked] {
        note("m");
        marked->set();
      });
      ok = marked->wait(30000);
      EXPECT_TRUE(ok) << "step " << step;
    }
    runner->post_task(FROM_HERE, [&] {
      tick.stop();
      platform::message_loop::current()->quit_when_idle();
    });
  });
  pump.Run();
  driver.join();

  // At 150 the timer re-armed at 100 is due at 160: not yet.
  const std::vector<std::string> want = {"m@50",   "t@100", "b@100",
                                         "b2@100", "m@100", "m@150",
                                         "t@200",  "c@200", "m@200"};
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(QCoreApplication::closingDown());
}

// A quit asked before the run ends the next run at once; tasks posted
// before the run are run by it.
TEST(UiMessagePump, RunsWhatWasPostedBeforeAndHonoursAnEarlyQuit) {
  int argc = 1;
  char name[] = "client_ui_loop_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  platform::manual_clock clock(0);
  platform::message_loop loop(clock);
  UiMessagePump pump(&loop);
  int ran = 0;
  loop.task_runner()->post_task(FROM_HERE, [&] {
    ++ran;
    platform::message_loop::current()->quit_now();
  });
  pump.Run();
  EXPECT_EQ(ran, 1);
  loop.quit_now();
  pump.Run();  // returns at once
  EXPECT_EQ(ran, 1);
}

// A quit that comes while a modal dialog or a menu runs its own loop above
// the pump's ends that loop too: the run returns without the user's answer.
TEST(UiMessagePump, AQuitEndsTheDialogOrMenuThatRunsItsOwnLoop) {
  int argc = 1;
  char name[] = "client_ui_loop_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  for (const bool menu : {false, true}) {
    SCOPED_TRACE(menu ? "a menu" : "a modal dialog");
    platform::manual_clock clock(0);
    platform::message_loop loop(clock);
    UiMessagePump pump(&loop);
    int answer = -1;
    bool returned = false;
    loop.task_runner()->post_task(FROM_HERE, [&] {
      // Run by the loop above the pump's, once it runs.
      platform::message_loop::current()->task_runner()->post_task(
          FROM_HERE, [] { platform::message_loop::current()->quit_now(); });
      if (menu) {
        QMenu m;
        m.addAction(QStringLiteral("a"));
        answer = m.exec(QPoint(10, 10)) == nullptr ? 0 : 1;
      } else {
        QDialog d;
        answer = d.exec();
      }
      returned = true;
    });
    pump.Run();
    EXPECT_TRUE(returned);
    EXPECT_EQ(answer, 0);  // rejected, nothing picked
  }
}

}  // namespace
