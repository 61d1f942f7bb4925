// The move tool's progress window and its logic: the hand-over of the
// client, the worker's reports, the remaining time, the record of the new
// folder and the restart of the client.
//
// CMainDlg holds the logic and draws through MoveDlgView (the Qt window in
// the program, a recorder in tests); what reaches outside the window (the
// client's lock, ending our client, the worker, the database, the restart,
// the end of the process) goes through MoveToolHost. Its timers run on the
// window thread's platform::message_loop, so tests drive them with a manual
// clock.
//
// Hand-over (timer 2, every 1000 ms from the set-up): while less than
// 5000 ms have passed, the client's single-instance lock is tried; still
// held by the client: wait for the next tick; taken: held until the
// restart, so a client started meanwhile ends at once; cannot be taken at
// all: go on holding nothing. From 5000 ms on, our own client is ended (the
// `zembra` processes of this user in the program folder) and the tool goes
// on. Going on: "准备数据...", the new folder made when missing (one
// level), the worker started, timer 2 stopped.
//
// Thread-safety: CMainDlg lives on the window's thread. WindowReportSink is
// the worker's way in: each report runs on the window's thread while the
// worker waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/message_loop.h"
#include "platform/base/timer.h"
#include "tools/move_tool/move_directory_thread.h"

namespace move_tool {

// ---- Pure functions of the window ----

// Whole seconds left: 1 when the position is the total; otherwise
// elapsed / position * (total - position) / 1000, truncated. Position 0
// answers -1 (nothing to say yet).
int64_t EstimateRemainingSeconds(double elapsed_ms,
                                 uint64_t position,
                                 uint64_t total);
// The seconds as shown: to the next 5 or 10 (r = s mod 10: r >= 6 gives
// s - r + 10; s <= 1 gives 1; else s - r + 5).
int64_t RoundRemainingSeconds(int64_t seconds);
// Whole MB/s: (position / 2^20) / (elapsed / 1000), truncated; 0 when
// nothing has elapsed.
int64_t SpeedMBps(uint64_t position, double elapsed_ms);
// The time line for rounded seconds and a speed.
std::u16string RemainingTimeText(int64_t rounded_seconds, int64_t speed);
// The failure message for a Win32 error number: each cause its own text
// (disk full, in use by another program, access denied, read-only disk, a
// file gone during the move, a name too long, a disk error; any other
// number named in the text; 0: the cause is unknown).
std::u16string FailureText(uint32_t error);
// The locale-pack id of that text.
int FailureTextId(uint32_t error);

// Locale-pack ids of the window's texts; the texts come from the pack the
// program loaded (the Chinese ones when it has none).
inline constexpr int kWindowTitleText = 17630;
inline constexpr int kStatusClosingText = 17631;
inline constexpr int kStatusPreparingText = 17632;
inline constexpr int kStatusMovingText = 17633;
inline constexpr int kStatusDoneText = 17634;
inline constexpr int kRemainingSecondsText = 17635;
inline constexpr int kRemainingMinutesText = 17636;
inline constexpr int kRemainingHoursText = 17637;
inline constexpr int kFailureDiskFullText = 17640;
inline constexpr int kFailureInUseText = 17641;
inline constexpr int kFailureAccessDeniedText = 17642;
inline constexpr int kFailureReadOnlyText = 17643;
inline constexpr int kFailureGoneText = 17644;
inline constexpr int kFailureNameTooLongText = 17645;
inline constexpr int kFailureDiskErrorText = 17646;
inline constexpr int kFailureNumberedText = 17647;
inline constexpr int kFailureUnknownText = 17648;
// The failure box's caption: the product name.
inline constexpr int kFailureCaptionText = 10000;
std::u16string MoveToolText(int id);

// What the window shows.
class MoveDlgView {
 public:
  virtual ~MoveDlgView() = default;
  virtual void SetTitle(const std::u16string& text) = 0;
  virtual void SetStatusLine(const std::u16string& text) = 0;
  virtual void SetTimeLine(const std::u16string& text) = 0;
  virtual void SetProgress(int percent) = 0;
  // Shows the failure box; `closed` runs (on the window's thread) once the
  // user has closed it. Dropping `closed` unrun counts as closed.
  virtual void ShowFailure(const std::u16string& text,
                           std::function<void()> closed) = 0;
};

// What the window reaches outside itself.
class MoveToolHost {
 public:
  enum class LockResult { taken, held_by_client, failed };
  virtual ~MoveToolHost() = default;
  virtual LockResult TakeClientLock() = 0;
  virtual void ReleaseClientLock() = 0;
  // Ends our own client processes.
  virtual void TerminateClient() = 0;
  // Starts the worker; false when the old folder is gone.
  virtual bool StartWorker(MoveReportSink* sink,
                           const std::string& old_folder,
                           const std::string& new_folder) = 0;
  virtual void SaveSyncPath(const std::string& profile,
                            const std::u16string& new_folder) = 0;
  virtual void RestartClient() = 0;
  virtual void EndProcess(int code) = 0;
};

class CMainDlg {
 public:
  static constexpr int kHandOverTimer = 2;
  static constexpr int kRemainingTimer = 1;
  static constexpr uint64_t kHandOverPeriodMs = 1000;
  static constexpr uint64_t kRemainingPeriodMs = 3000;
  static constexpr uint64_t kClientGraceMs = 5000;

  // `sink` is what the worker is given (the window's report sink).
  CMainDlg(MoveDlgView* view, MoveToolHost* host, MoveReportSink* sink);
  ~CMainDlg();

  void SetPaths(const std::string& old_folder,
                const std::string& new_folder,
                const std::string& profile);
  void OnInitDialog();
  void OnTimer(int id);
  // A report of the worker (codes of MoveReportCode; above 4 ignored).
  // Failure reports go to OnMoveFailed.
  void OnMoveProgress(uint32_t code, uint64_t value);
  void OnMoveFailed(uint32_t error, std::function<void()> closed);

  void EstimateRemaining();
  void UpdateRemainingTime(int64_t seconds);
  void RestartClient();

  bool holds_client_lock() const { return holds_lock_; }
  bool remaining_timer_running() const { return remaining_.is_running(); }

 private:
  uint64_t Now() const;
  void GoOn();

  MoveDlgView* const view_;
  MoveToolHost* const host_;
  MoveReportSink* const sink_;
  platform::clock& clock_;
  std::string old_folder_, new_folder_, profile_;
  bool holds_lock_ = false;
  uint64_t open_ms_ = 0;
  uint64_t copy_start_ms_ = 0;
  uint64_t total_ = 1;
  uint64_t completed_ = 0;
  uint64_t position_ = 0;
  double elapsed_ms_ = 0;
  platform::repeating_timer hand_over_;
  platform::repeating_timer remaining_;
};

// The worker's reports, carried to the window's thread: each runs there
// while the worker waits (a failure until its box is closed). When the
// window's loop has ended, a report returns at once.
class WindowReportSink : public MoveReportSink {
 public:
  explicit WindowReportSink(std::shared_ptr<platform::task_runner> window);
  void set_dialog(CMainDlg* dialog) { dialog_ = dialog; }
  void Report(uint32_t code, uint64_t value) override;

 private:
  std::shared_ptr<platform::task_runner> window_;
  CMainDlg* dialog_ = nullptr;  // set before the worker starts
};

}  // namespace move_tool
