// The hidden window: every running client owns one, and its existence tells
// a second instance and outside programs that a client runs. Here the window
// is a user socket (platform/ipc/user_socket.h) named after the window,
// which only this user's processes reach; its "window procedure" runs on the
// UI thread.
//
//   MessageObserver::GetInstance();   // start-up: listening from now on
//   MessageObserver::GetInstance()->Serve();   // once the UI loop exists
//   ...
//   MessageObserver::GetInstance()->Destroy(); // shut-down
//
// A reader thread accepts this user's peers (another user's are refused),
// reads one datagram per message (shell_message.h; anything else is
// dropped) and posts each to the UI thread, where WindowProc acts on it:
//
//   1134      show the running client (the account model's commands 30, 29)
//   1146      watch the updater program (WatchUpdaterProgram, wParam = mode)
//   1147      quit (RequestQuit)
//   1025      the file browser's cloud-file operation, with its path
//   timer 10  stop timer 10, then watch the updater with mode 0
//   close     the window goes: the socket stops listening
//
// Until Serve() the peers' connections wait in the socket's queue, as window
// messages wait for a thread's loop. SIGINT and SIGTERM reach the window as
// 1147 while it serves.
//
// Thread-safety: made, served and destroyed on the UI thread; the reader
// thread only posts to UI.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client/app/shell_message.h"
#include "platform/base/timer.h"

class ShellMessageReader;
template <class T>
class LazyInstance;

// The window itself: the listening socket and the window's timers.
class HiddenWindow {
 public:
  HiddenWindow();
  ~HiddenWindow();
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

  bool Create();
  bool listening() const;
  // Stops listening (the socket file goes) and stops the timers.
  void Close();
  // WM_TIMER every `period_ms` on the UI loop until KillTimer.
  bool SetTimer(uintptr_t id, uint64_t period_ms);
  void KillTimer(uintptr_t id);
  // WM_CLOSE: posted to the UI thread, where the window closes.
  void PostClose();

 private:
  friend class MessageObserver;
  std::unique_ptr<ShellMessageReader> reader_;
  std::map<uintptr_t, std::unique_ptr<platform::repeating_timer>> timers_;
};

class MessageObserver {
 public:
  // The one observer; on the first call (and after Destroy) it creates the
  // window. A window that cannot be created stops the process.
  static MessageObserver* GetInstance();
  // The at-exit list's deletion (and tests').
  static void DeleteInstance();

  // Starts delivering messages to the UI thread (the UI loop exists).
  void Serve();
  // Closes the window when it was created.
  void Destroy();
  bool initialized() const { return initialized_; }
  // The window (tests look at its timers and its socket).
  std::weak_ptr<HiddenWindow> hwnd() const { return window_; }

  // The window procedure (UI thread).
  void WindowProc(const shell_message::Message& m);

  // Tests: the user whose peers are served (the effective user unless set).
  void SetAllowedUidForTesting(uid_t uid);

 private:
  friend class LazyInstance<MessageObserver>;
  MessageObserver();
  ~MessageObserver();
  void Create();
  void ShowRunningClient();

  bool initialized_ = false;
  std::shared_ptr<HiddenWindow> window_;
};
