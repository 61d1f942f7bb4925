// The fixture of the controls' tests: one QApplication, a UI message loop on
// a manual clock (the controls' timers run on it), the debug checks captured
// and a window per control, shown and active so that focus and keys reach
// it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

#include "client/common/check.h"
#include "client/qui/views/kit.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace ui_kit_test {

class ControlsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    platform::set_current_clock_for_testing(&clock_);
    loop_ = std::make_unique<platform::message_loop>(clock_);
    qui::SetScreenForTesting(QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 738));
  }
  void TearDown() override {
    // Windows owned by another window go with it.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      windows.emplace_back(w);
    for (const QPointer<QWidget>& w : windows)
      if (w && !w->parentWidget())
        delete w.data();
    Settle();
    loop_.reset();
    platform::set_current_clock_for_testing(nullptr);
    qui::ClearScreenForTesting();
    qui::SetHooks({});
  }

  // A window holding `control` at (0, 0) with `size`, and `next` (when
  // given) below it holding the focus, shown and active.
  QWidget* Host(QWidget* control, QSize size, QWidget* next = nullptr) {
    auto* window = new QWidget;
    control->setParent(window);
    control->setGeometry(QRect(QPoint(0, 0), size));
    int height = size.height();
    if (next) {
      next->setParent(window);
      next->setGeometry(0, size.height() + 4, size.width(), 24);
      height += 28;
    }
    window->resize(std::max(size.width(), 40), std::max(height, 20));
    window->show();
    // Under Xvfb (the screenshots) there is no window manager to activate
    // the window once it is mapped: ask for the focus ourselves.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    if (next)
      next->setFocus();
    Settle();
    return window;
  }

  // Moves the clock on and runs what fell due.
  void Advance(uint64_t ms) {
    clock_.advance(ms);
    loop_->run_until_idle();
    QApplication::processEvents();
  }

  platform::manual_clock clock_;
  std::unique_ptr<platform::message_loop> loop_;
  client_check::ScopedCheckCapture checks_;
};

}  // namespace ui_kit_test
