// plexa_fixture with the client's UI side: a Qt application (made once per
// process) and the UI thread's loop on the system clock, for tests that
// drive the client's windows against the real engine.
//
//   class MyE2E : public e2e::ui_loop_fixture { ... };
//   ASSERT_TRUE(RunUntil([&] { return window_shown(); }));
//
// TearDown ends the loop and then the engine; a subclass closes its windows
// and lets its engine holders go first, then calls it.
#pragma once

#include <QApplication>

#include <memory>

#include "client/common/zembra_thread.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace e2e {

class ui_loop_fixture : public plexa_fixture {
 protected:
  void SetUp() override {
    plexa_fixture::SetUp();
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "e2e_ui";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    loop_ = std::make_unique<platform::message_loop>(platform::current_clock());
    ui_ = std::make_unique<ZembraThread>(ZembraThread::UI, loop_.get());
  }
  void TearDown() override {
    ui_.reset();
    loop_.reset();
    plexa_fixture::TearDown();
  }

  // Runs what is due on the UI loop and Qt's events, deferred deletes too.
  void Pump() {
    loop_->run_until_idle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  // Pumps until `done` holds; false when it did not within kWaitMs.
  template <class F>
  bool RunUntil(F done) {
    return test_kit::eventually(
        [&] {
          Pump();
          return done();
        },
        kWaitMs);
  }

  std::unique_ptr<platform::message_loop> loop_;
  std::unique_ptr<ZembraThread> ui_;
};

}  // namespace e2e
