// Runs the UI thread's platform::message_loop inside Qt's event loop.
//
//   platform::message_loop loop;            // the UI thread's loop
//   ZembraThread ui(ZembraThread::UI, &loop);
//   UiMessagePump pump(&loop);              // a QCoreApplication exists
//   pump.Run();                              // until the loop is told to quit
//
// A post from any thread (or a move of the loop's clock, or a quit) wakes Qt
// with one queued call; the call runs the tasks that are due and arms one
// single-shot QTimer for the next delayed task. A timer that fires early (the
// loop's clock is a manual one in tests) only re-arms, so every client timer
// follows the loop's clock. Qt's own events (windows, sockets) run between
// batches of tasks.
//
// Qt's headers stay in ui_message_pump.cpp.
//
// Thread-safety: made, run and destroyed on the UI thread; the loop wakes it
// from any thread.
#pragma once

#include <memory>

#include "platform/base/message_loop.h"

class UiMessagePump : public platform::message_pump {
 public:
  explicit UiMessagePump(platform::message_loop* loop);
  UiMessagePump(const UiMessagePump&) = delete;
  UiMessagePump& operator=(const UiMessagePump&) = delete;
  ~UiMessagePump();

  // Runs Qt's event loop until the message loop is told to quit (tasks
  // queued then stay queued, as with message_loop::run).
  void Run();

 private:
  struct Impl;
  void schedule_work() override;

  std::unique_ptr<Impl> impl_;
};
