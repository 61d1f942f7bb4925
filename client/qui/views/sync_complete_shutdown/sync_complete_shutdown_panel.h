// SynbcCompleteShutdownPanel: the 30-second count-down shown when a sync
// ends with "power off after sync" on. At the tick after 0 (31 s after it
// appeared), or at once by its first button, it closes, sets the power-off
// -at-exit flag (g_shutdown_after_sync) and quits the client (account
// command 14); its second button or the window's close only closes it. Any
// closing switches the option off (SyncCompleteShutdownHandler::SetEnabled
// with false) and tells its observer, the handler.
//
//   auto* panel = new SynbcCompleteShutdownPanel(handler);  // owned by its
//   panel->SetTitle(LocalizedString(15000));                // window
//   panel->ShowCentred();
//
// Thread-safety: the UI thread; the count-down runs on the UI loop's timer.
#pragma once

#include <QPointer>

#include "client/coresync/sync_complete_shutdown_handler.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/styled_frames.h"
#include "platform/base/timer.h"

class SynbcCompleteShutdownPanel : public qui::ZembraStyleView,
                                   public qui::ButtonListener {
 public:
  static constexpr int kStartCount = 30;

  explicit SynbcCompleteShutdownPanel(qui::ZembraStyleViewObserver* observer);
  ~SynbcCompleteShutdownPanel() override;

  // Stays on top, centred on the screen.
  void ShowCentred();
  int count() const { return count_; }
  // The first line: string 15001, the count in two places, string 15002.
  std::u16string CountLine() const;
  qui::CustomTextButton* shutdown_button() const { return shutdown_button_; }
  qui::CustomTextButton* cancel_button() const { return cancel_button_; }

  QSize sizeHint() const override;
  bool CanResize() const override { return false; }
  bool CanMaximize() const override { return false; }
  void WindowClosing() override;
  void ButtonPressed(QWidget* sender) override;
  void Layout() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Tick();
  void PowerOffAndQuit();

  int count_ = kStartCount;
  qui::CustomTextButton* shutdown_button_ = nullptr;
  qui::CustomTextButton* cancel_button_ = nullptr;
  platform::repeating_timer timer_;
};

// The handler's windows (SyncCompleteShutdownViews): the count-down and the
// kit's corner tip, each kept until it goes; installed by the app, which
// also lets the tip turn itself off for good through the handler.
class SyncCompleteShutdownWindows : public SyncCompleteShutdownViews,
                                    public qui::ZembraStyleViewObserver {
 public:
  static SyncCompleteShutdownWindows* GetInstance();

  // SyncCompleteShutdownViews.
  void OpenCountdown(const std::u16string& title) override;
  bool IsCountdownOpen() const override { return countdown_ != nullptr; }
  void ShowTip(const std::u16string& title,
               const std::u16string& text) override;
  void DeleteForTesting() override;
  // ZembraStyleViewObserver: both windows' closing notices.
  void OnViewDone(qui::ZembraStyleView* view) override;

  SynbcCompleteShutdownPanel* countdown() const { return countdown_.data(); }
  qui::SyncCompleteTipView* tip_panel() const { return tip_panel_.data(); }

 private:
  SyncCompleteShutdownWindows();

  // Owned by their windows; cleared when the windows go.
  QPointer<SynbcCompleteShutdownPanel> countdown_;
  QPointer<qui::SyncCompleteTipView> tip_panel_;
};
