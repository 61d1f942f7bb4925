/*
 * Runs the move from hand-over to restart as one sequence on the window's thread. SetPaths must
 * come first, since OnInitDialog starts the timer whose ticks lead to GoOn, and GoOn uses those
 * paths to start the worker. From then on the worker's reports advance the state: WindowReportSink
 * carries each one to OnMoveProgress or OnMoveFailed, which update the byte counters and the view.
 * A second timer only reads those counters to write the time line. The free functions above the
 * class turn numbers into texts and keep no state.
 */
#include "tools/move_tool/main_dlg.h"

#include <sys/stat.h>

#include "client/qui/views/kit.h"
#include "platform/base/waitable_task.h"
#include "platform/error/win32_error.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace move_tool {

namespace {

// The Chinese texts, for a program without a pack.
struct builtin_text {
  int id;
  const char16_t* text;
};
constexpr builtin_text kBuiltinTexts[] = {
    {kWindowTitleText, u"移动Zembra目录"},
    {kStatusClosingText, u"正在关闭Zembra..."},
    {kStatusPreparingText, u"准备数据..."},
    {kStatusMovingText, u"正在移动..."},
    {kStatusDoneText, u"移动完成，即将重启Zembra..."},
    {kRemainingSecondsText, u"大约剩余 %1 秒   速度 %2 MB/s"},
    {kRemainingMinutesText, u"大约剩余 %1 分钟   速度 %2 MB/s"},
    {kRemainingHoursText, u"大约剩余 %1 小时 %2 分钟   速度 %3 MB/s"},
    {kFailureDiskFullText, u"目标磁盘空间已满，更改Zembra同步目录失败！"},
    {kFailureInUseText,
     u"其他程序正占用Zembra内的文件，更改Zembra同步目录失败！"
     u"请关闭相关程序后重试。"},
    {kFailureAccessDeniedText,
     u"没有写入目标文件夹的权限，更改Zembra同步目录失败！"},
    {kFailureReadOnlyText, u"目标磁盘是只读的，更改Zembra同步目录失败！"},
    {kFailureGoneText,
     u"移动过程中有文件或文件夹不见了，更改Zembra同步目录失败！请重试。"},
    {kFailureNameTooLongText,
     u"文件名或路径对目标文件夹来说过长，更改Zembra同步目录失败！"},
    {kFailureDiskErrorText, u"读写磁盘时出错，更改Zembra同步目录失败！"},
    {kFailureNumberedText, u"更改Zembra同步目录失败（错误 %1）。"},
    {kFailureUnknownText, u"更改Zembra同步目录失败。"},
    {kFailureCaptionText, u"Zembra"},
};

std::u16string Number(int64_t n) {
  return platform::utf8_to_utf16(std::to_string(n));
}

// The product is taken in 128 bits, so a byte count times 100 cannot overflow. The result is
// truncated: 100 of 300 gives 33. `total` must not be 0; the dialog keeps total_ at 1 or more for
// this.
int Percent(uint64_t part, uint64_t total) {
  return static_cast<int>(static_cast<unsigned __int128>(part) * 100 / total);
}

}  // namespace

// A listed id falls back to its built-in Chinese text when the pack has none; an id outside the
// table is looked up without a fallback.
std::u16string MoveToolText(int id) {
  for (const builtin_text& t : kBuiltinTexts) {
    if (t.id == id)
      return qui::LocalizedStringOr(id, t.text);
  }
  return qui::LocalizedString(id);
}

// Assumes the rest goes at the average pace so far: 10000 ms for 25 of 100 gives 400 ms a unit,
// times 75 left, so 30 s.
int64_t EstimateRemainingSeconds(double elapsed_ms,
                                 uint64_t position,
                                 uint64_t total) {
  if (position == 0)
    return -1;
  if (position == total)
    return 1;
  // The subtraction is unsigned, so a position past the total would wrap to a huge number; it
  // counts as nothing left instead.
  const double left = position < total ? static_cast<double>(total - position)
                                       : 0.0;
  return static_cast<int64_t>(elapsed_ms / static_cast<double>(position) *
                              left / 1000.0);
}

// Works on the last digit: 23 becomes 25, 27 becomes 30, and 20 becomes 25, so an exact ten also
// moves up. A negative input has a remainder below 6 and ends as 1.
int64_t RoundRemainingSeconds(int64_t seconds) {
  const int64_t r = seconds % 10;
  if (r >= 6)
    return seconds - r + 10;
  if (seconds <= 1)
    return 1;
  return seconds - r + 5;
}

int64_t SpeedMBps(uint64_t position, double elapsed_ms) {
  if (elapsed_ms == 0)
    return 0;
  // Whole MiB are cut off before the division, so anything under 1 MiB gives speed 0 however short
  // the time.
  const uint64_t mib = position / 1024 / 1024;
  return static_cast<int64_t>(static_cast<double>(mib) / (elapsed_ms / 1000.0));
}

// Expects seconds already rounded. Both limits are inclusive: 60 is still shown in seconds and
// 3600 as 60 minutes, while 3605 becomes 1 hour 0 minutes.
std::u16string RemainingTimeText(int64_t v, int64_t speed) {
  // Three blanks before the speed.
  if (v <= 60)
    return qui::FormatText(MoveToolText(kRemainingSecondsText),
                           {Number(v), Number(speed)});
  if (v <= 3600)
    return qui::FormatText(MoveToolText(kRemainingMinutesText),
                           {Number(v / 60), Number(speed)});
  return qui::FormatText(MoveToolText(kRemainingHoursText),
                         {Number(v / 3600), Number((v % 3600) / 60),
                          Number(speed)});
}

int FailureTextId(uint32_t error) {
  switch (error) {
    case 0:
      return kFailureUnknownText;
    case platform::kErrorDiskFull:
      return kFailureDiskFullText;
    case platform::kErrorSharingViolation:
    case platform::kErrorLockViolation:
    case platform::kErrorBusy:
      return kFailureInUseText;
    case platform::kErrorAccessDenied:
      return kFailureAccessDeniedText;
    case platform::kErrorWriteProtect:
      return kFailureReadOnlyText;
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
      return kFailureGoneText;
    case platform::kErrorFilenameExcedRange:
      return kFailureNameTooLongText;
    case platform::kErrorIoDevice:
      return kFailureDiskErrorText;
    default:
      return kFailureNumberedText;
  }
}

// Only the numbered text has a place for the error number; the others are returned as they are.
std::u16string FailureText(uint32_t error) {
  const int id = FailureTextId(error);
  std::u16string text = MoveToolText(id);
  if (id == kFailureNumberedText)
    text = qui::FormatText(text, {Number(error)});
  return text;
}

// ---- CMainDlg ----

CMainDlg::CMainDlg(MoveDlgView* view, MoveToolHost* host, MoveReportSink* sink)
    : view_(view),
      host_(host),
      sink_(sink),
      clock_(platform::message_loop::current()->loop_clock()) {}

CMainDlg::~CMainDlg() = default;

// The loop's clock, not the system's, so that the elapsed times and the timers move together.
uint64_t CMainDlg::Now() const {
  return clock_.now_ms();
}

void CMainDlg::SetPaths(const std::string& old_folder,
                        const std::string& new_folder,
                        const std::string& profile) {
  old_folder_ = old_folder;
  new_folder_ = new_folder;
  profile_ = profile;
}

void CMainDlg::OnInitDialog() {
  view_->SetTitle(MoveToolText(kWindowTitleText));
  view_->SetStatusLine(MoveToolText(kStatusClosingText));
  view_->SetTimeLine(u"");
  view_->SetProgress(0);
  holds_lock_ = false;
  copy_start_ms_ = 0;
  // 1 rather than 0, because total_ is a divisor in Percent.
  total_ = 1;
  completed_ = 0;
  position_ = 0;
  elapsed_ms_ = 0;
  // Taken just before the timer starts, so the grace period counts from the same moment as the
  // ticks.
  open_ms_ = Now();
  hand_over_.start(FROM_HERE, kHandOverPeriodMs,
                   [this] { OnTimer(kHandOverTimer); });
}

void CMainDlg::OnTimer(int id) {
  if (id == kRemainingTimer) {
    EstimateRemaining();
    return;
  }
  if (id != kHandOverTimer)
    return;
  // Strictly below: with ticks each 1000 ms, the lock is tried at 1 to 4 s and the client is ended
  // at 5 s. After that the lock is not tried again, so holds_lock_ stays false.
  if (Now() - open_ms_ < kClientGraceMs) {
    switch (host_->TakeClientLock()) {
      case MoveToolHost::LockResult::held_by_client:
        return;  // the client is still closing
      case MoveToolHost::LockResult::taken:
        holds_lock_ = true;
        break;
      case MoveToolHost::LockResult::failed:
        break;
    }
  } else {
    host_->TerminateClient();
  }
  GoOn();
}

void CMainDlg::GoOn() {
  // Stopped first, so that no later tick can start a second worker.
  hand_over_.stop();
  view_->SetStatusLine(MoveToolText(kStatusPreparingText));
  if (!platform::is_directory(new_folder_))
    ::mkdir(new_folder_.c_str(), 0777);  // the user's usual mode
  if (!host_->StartWorker(sink_, old_folder_, new_folder_)) {
    // The old folder went away meanwhile: nothing to move; the client
    // comes back with its record unchanged.
    RestartClient();
    host_->EndProcess(0);
  }
}

void CMainDlg::OnMoveProgress(uint32_t code, uint64_t value) {
  switch (code) {
    case kReportStart:
      remaining_.start(FROM_HERE, kRemainingPeriodMs,
                       [this] { OnTimer(kRemainingTimer); });
      copy_start_ms_ = Now();
      // An empty tree reports 0; at least 1 keeps Percent from dividing by zero.
      total_ = value < 2 ? 1 : value;
      view_->SetStatusLine(MoveToolText(kStatusMovingText));
      break;
    case kReportFileProgress:
      elapsed_ms_ = static_cast<double>(Now() - copy_start_ms_);
      // `value` is the progress within the current item, on top of what is already completed. It
      // is not added to completed_, which grows only when an item is done, so no byte counts
      // twice.
      position_ = completed_ + value;
      view_->SetProgress(Percent(position_, total_));
      break;
    case kReportFileDone:
      // position_ stays untouched here. A move made of done reports alone therefore leaves it at
      // 0, and EstimateRemaining writes nothing.
      completed_ += value;
      if (completed_ < total_) {
        view_->SetProgress(Percent(completed_, total_));
      } else {
        remaining_.stop();
        view_->SetProgress(100);
        view_->SetStatusLine(MoveToolText(kStatusDoneText));
        view_->SetTimeLine(u"");
      }
      break;
    case kReportFailed:
      OnMoveFailed(static_cast<uint32_t>(value), nullptr);
      break;
    case kReportFinished:
      // Only a value of 1 records the new folder, and it does so before the client is restarted.
      // With any other value the client comes back to its old record.
      if (value == 1)
        host_->SaveSyncPath(profile_, platform::utf8_to_utf16(new_folder_));
      RestartClient();
      host_->EndProcess(0);
      break;
    default:
      break;
  }
}

void CMainDlg::OnMoveFailed(uint32_t error, std::function<void()> closed) {
  view_->ShowFailure(FailureText(error), std::move(closed));
}

void CMainDlg::EstimateRemaining() {
  if (position_ == 0)
    return;
  UpdateRemainingTime(EstimateRemainingSeconds(elapsed_ms_, position_, total_));
}

void CMainDlg::UpdateRemainingTime(int64_t seconds) {
  if (completed_ >= total_) {
    view_->SetTimeLine(u"");
    return;
  }
  const int64_t speed = SpeedMBps(position_, elapsed_ms_);
  view_->SetTimeLine(
      RemainingTimeText(RoundRemainingSeconds(seconds), speed));
}

void CMainDlg::RestartClient() {
  // The lock goes before the restart, because a client started while it is held ends at once.
  // Clearing the flag keeps a second call from releasing it again.
  if (holds_lock_) {
    host_->ReleaseClientLock();
    holds_lock_ = false;
  }
  host_->RestartClient();
}

// ---- WindowReportSink ----

namespace {

class report_task : public platform::waitable_task {
 public:
  report_task(CMainDlg* dialog, uint32_t code, uint64_t value)
      : dialog_(dialog), code_(code), value_(value) {}
  void Run() override { dialog_->OnMoveProgress(code_, value_); }

 private:
  CMainDlg* dialog_;
  uint32_t code_;
  uint64_t value_;
};

// Raises the signal when the last holder lets it go: the box was closed,
// or its closure (or the task carrying it) was dropped.
struct box_closed {
  std::shared_ptr<platform::completion_signal> signal;
  ~box_closed() { signal->signal(); }
};

}  // namespace

WindowReportSink::WindowReportSink(
    std::shared_ptr<platform::task_runner> window)
    : window_(std::move(window)) {}

void WindowReportSink::Report(uint32_t code, uint64_t value) {
  if (code != kReportFailed) {
    platform::run_waitable_task(
        *window_, FROM_HERE,
        std::make_unique<report_task>(dialog_, code, value));
    return;
  }
  auto signal = std::make_shared<platform::completion_signal>();
  {
    // The inner block drops the worker's own reference before the wait. Were `closer` still held
    // here, its destructor could not run and the worker would wait forever.
    auto closer = std::make_shared<box_closed>();
    closer->signal = signal;
    CMainDlg* dialog = dialog_;
    const uint32_t error = static_cast<uint32_t>(value);
    // The closure handed to the box does nothing when called; it exists to hold `closer` until the
    // box lets it go. If the task itself is dropped, `closer` goes with it and the worker wakes
    // too.
    window_->post_task(FROM_HERE, [dialog, error, closer] {
      dialog->OnMoveFailed(error, [closer] {});
    });
  }
  signal->wait();
}

}  // namespace move_tool
