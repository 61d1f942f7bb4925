// FlashIconHandler: the queue through which the file manager is told that
// the sync state of a path (and of the folders above it) changed, so that
// it redraws their emblems. The engine reports every changed path on its
// own threads; the queue hands them to the desktop in batches of 100 every
// 200 ms on the UI thread, so a burst of thousands of changes never holds
// the UI thread nor floods the desktop.
//
//   FlashIconHandler::GetInstance()->SetRoot(sync_folder);   // sync start
//   FlashIconHandler::GetInstance()->AddIcon(path);          // any thread
//
// States: idle (timer stopped, `running_` clear) -> a path arrives: the
// adder sets `running_` and posts the start to UI -> draining (one batch per
// tick) -> the list runs empty: the tick clears `running_` and stops the
// timer. The list and `running_` are guarded by one lock and the tick
// clears the flag only under it while the list is empty, so a path added
// as the timer stops always starts it again: no path waits for the next.
//
// A tick's notices go to the desktop as one signal on the session bus that
// the file-manager extension listens to (shell/common/emblem_notice.h,
// docs/file_manager.md); tests install a recorder.
//
// Thread-safety: AddIcon from any thread; everything else on UI.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/timer.h"

template <class T>
class LazyInstance;

class FlashIconHandler {
 public:
  static constexpr size_t kBatchSize = 100;
  static constexpr uint64_t kTickMs = 200;

  static FlashIconHandler* GetInstance();

  // Sync start: an existing folder becomes the root the walks stop below;
  // otherwise "Check failed: 0. " and the root stays.
  void SetRoot(const std::u16string& path);
  // Any thread: queues `path` (duplicates kept) and, when the queue is not
  // running, marks it running and posts SetMyTimer(true) to UI.
  void AddIcon(const std::u16string& path);
  // UI: true starts (or restarts) the 200 ms timer and sets the flag; false
  // stops it and clears the flag.
  void SetMyTimer(bool on);

  // The notices of one path: the path, then each parent folder that still
  // lies below `root` (compared without regard to ASCII case). Nothing when
  // either is empty.
  static std::vector<std::u16string> NoticePaths(const std::u16string& root,
                                                 const std::u16string& path);

  // Tests: where each notice goes (null: the session bus).
  using Notifier = std::function<void(const std::u16string& path)>;
  void SetNotifierForTesting(Notifier notifier);
  size_t pending_count() const;
  bool running() const;
  bool timer_running() const { return timer_.is_running(); }
  const std::u16string& root() const { return root_; }
  // Tests: a fresh queue (the timer stopped, the list and root emptied).
  static void ResetForTesting();

 private:
  friend class LazyInstance<FlashIconHandler>;
  FlashIconHandler() = default;
  ~FlashIconHandler() = default;

  void OnTimer();
  void Notify(const std::vector<std::u16string>& paths);

  mutable std::mutex lock_;
  std::deque<std::u16string> pending_;  // guarded by lock_
  bool running_ = false;                // guarded by lock_
  std::u16string root_;                 // UI
  Notifier notifier_;                   // UI
  platform::repeating_timer timer_;     // UI
};
