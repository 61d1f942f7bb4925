// IncrementalTipsHandler: decides when to ask the notifications service for
// the account's incremental figures (how much data the service saved the
// user) and whether to show them in the corner tip, which lives with the
// windows (IncrementalTips) and which the handler reaches through
// IncrementalTipsView, installed by the app (InstallIncrementalTipsView);
// until then a tip to show is "not joined": logged, and nothing opens.
//
//   IncrementalTipsHandler::GetInstance()->GetIncrementalData(true);  // sync start
//   IncrementalTipsHandler::GetInstance()->GetIncrementalData(false); // transfer done
//   IncrementalTipsHandler::GetInstance()->OnIncrementalData(up, down);
//
// Asking: never while a first request is outstanding (`busy_`); at once on
// the first completed transfer ever ("qincremental.tips.time" 0); otherwise,
// once "qincremental.tips.time_interval" whole days passed since the last
// tip, 180 s after the last call (each call restarts the wait). Showing:
// only when the upload figure grew past "qincremental.tips.upload"; the
// figure and the time are then stored and committed at once. A first
// request that is never answered keeps `busy_` set for the rest of the run.
//
// Thread-safety: the UI thread (the sinks post to it).
#pragma once

#include <cstdint>

#include "platform/base/timer.h"

class PrefService;
template <class T>
class LazyInstance;

namespace prefs {
extern const char kIncrementalTips[];
extern const char kIncrementalTipsTime[];
extern const char kIncrementalTipsTimeInterval[];
extern const char kIncrementalTipsUpload[];
extern const char kIncrementalTipsDownload[];
}  // namespace prefs

// The corner tip as the handler sees it: at most one is open.
class IncrementalTipsView {
 public:
  // Shows `upload` saved bytes in the open tip, else in a new one.
  virtual void ShowTip(int64_t upload) = 0;
  // Tests: an open tip is deleted.
  virtual void DeleteTipForTesting() = 0;

 protected:
  virtual ~IncrementalTipsView() = default;
};

// `view` shows the tips from now on (not owned; null: not joined again).
void InstallIncrementalTipsView(IncrementalTipsView* view);

class IncrementalTipsHandler {
 public:
  static constexpr uint64_t kRequestDelayMs = 180 * 1000;

  static IncrementalTipsHandler* GetInstance();
  // The profile's keys ("qincremental.tips" and its four children).
  static void RegisterPrefs(PrefService* prefs);

  void GetIncrementalData(bool forced);
  // Asks the notifications service to start its request (its answer comes
  // back as OnIncrementalData through the client's sink).
  void RequestData();
  void OnIncrementalData(int64_t upload, int64_t download);

  bool busy() const { return busy_; }
  bool request_pending() const { return request_timer_.is_running(); }
  // Tests: a fresh handler state (an open tip is closed first).
  static void ResetForTesting();

 private:
  friend class LazyInstance<IncrementalTipsHandler>;
  IncrementalTipsHandler() = default;
  ~IncrementalTipsHandler() = default;

  bool busy_ = false;
  platform::one_shot_timer request_timer_;
};
