// SyncCompleteShutdownHandler: the "power off after sync" option. It keeps
// the option (profile preference "user.sync_complete_shutdown.enabled"),
// keeps the machine and display awake while a sync runs (SessionPower),
// offers the option once ever in a corner tip when a long sync runs late
// in the day, and when the sync ends with the option on shows the 30-second
// count-down (SynbcCompleteShutdownPanel), after which the client quits and
// the machine is powered off. The two windows live with the windows: the
// handler reaches them through SyncCompleteShutdownViews, installed by the
// app (InstallSyncCompleteShutdownViews); until then each is "not joined":
// logged, and nothing opens.
//
// Fed by the tray's 500 ms status tick:
//
//   auto* h = SyncCompleteShutdownHandler::GetInstance();
//   h->SetSyncing(true);          // the second syncing status in a row
//   h->SetSyncing(false);         // error and other display states
//   h->OnSyncFinished();          // idle while signed in
//   h->CheckScreenSaver();        // every tick
//   h->ToggleEnabled();           // tray command 53619
//
// Sampling: while syncing and the tip may still be shown, the remaining
// time of the status JSON (GetSyncTimeRemaining) is added to a 50 x 1 s
// sampler every second; every 61st tick its mean is taken and, above 1800 s,
// the tip is tried (at 16, 17, 22 and 23 o'clock local time, once per run,
// only while the option is off).
//
// Thread-safety: the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/coresync/time_sampler.h"
#include "platform/base/timer.h"

class SessionPower;
template <class T>
class LazyInstance;

// "user.sync_complete_shutdown.tip.enabled" of the default profile.
bool GetSyncCompleteShutdownTipEnabled();

// The handler's windows as it sees them: the count-down and the corner tip.
// The windows tell the handler of their ends (OnTipConfirmed).
class SyncCompleteShutdownViews {
 public:
  // The count-down, centred, with `title`.
  virtual void OpenCountdown(const std::u16string& title) = 0;
  virtual bool IsCountdownOpen() const = 0;
  // The tip at the screen's corner (the open one, else a new one).
  virtual void ShowTip(const std::u16string& title,
                       const std::u16string& text) = 0;
  // Tests: both windows deleted.
  virtual void DeleteForTesting() = 0;

 protected:
  virtual ~SyncCompleteShutdownViews() = default;
};

// `views` answer from now on (not owned; null: not joined again).
void InstallSyncCompleteShutdownViews(SyncCompleteShutdownViews* views);

class SyncCompleteShutdownHandler {
 public:
  static constexpr int kSamplesPerPass = 60;
  static constexpr int64_t kTipThresholdSeconds = 1800;
  static constexpr char kStatKey[] = "tavsync_sync_end_shutdown_key";

  static SyncCompleteShutdownHandler* GetInstance();

  bool IsEnabled() const;
  // Tray command 53619: writes the inverse and commits; "E1040" when it
  // switched the option on.
  void ToggleEnabled();
  // Writes and commits; on reports the value 2 under kStatKey.
  void SetEnabled(bool on);
  void DisableTip();
  void SetSyncing(bool on);
  void OnSyncFinished();
  void StartSampling();
  bool CheckScreenSaver();
  // Tries the tip with the remaining seconds; whether it was shown.
  bool ShowTip(int64_t seconds);
  // The remaining time as the tip writes it (strings 14902, 14104, 14105).
  static std::u16string FormatRemaining(int64_t seconds);

  // The tip closed by its confirm button: the tip off for good, the
  // option on.
  void OnTipConfirmed();

  bool syncing() const { return syncing_; }
  bool sampling() const { return sampling_timer_.is_running(); }
  bool tip_shown() const { return tip_shown_; }
  SessionPower* power() const { return power_.get(); }

  // Tests: the session's power services (a private bus) in place of the
  // machine's; null restores them.
  void SetPowerForTesting(std::unique_ptr<SessionPower> power);
  // Tests: a fresh handler (open panels closed, locks released).
  static void ResetForTesting();

 private:
  friend class LazyInstance<SyncCompleteShutdownHandler>;
  SyncCompleteShutdownHandler();
  ~SyncCompleteShutdownHandler();

  void OnSampleTimer();
  SessionPower* Power();

  bool tip_shown_ = false;
  bool syncing_ = false;
  platform::repeating_timer sampling_timer_;
  int sample_count_ = 0;
  std::unique_ptr<TimeSampler> sampling_need_time_calc_;
  std::unique_ptr<SessionPower> power_;  // made on first use
};
