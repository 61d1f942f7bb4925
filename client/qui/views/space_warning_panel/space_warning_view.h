// The space warning (panel 8): a notice in the bottom-right corner of the
// primary screen telling that the disk of the sync folder is nearly full;
// it counts ten seconds down once a second (text 10321 with the folder's
// drive and the seconds left), then slides below the screen in 500 ms and
// ends the client (the tray's quit flag, StatusTrayHandler::
// RequestQuitOnMenuClose, then the quit command 14).
//
//   window 416 x 182 (body 151 under a 31-pixel title), tool window, topmost
//   shown at (work width - 426, work height - 182)
//   slide: offset = (1 - v) * (monitor height - work height + 182)
//
// The drive is the anchor holding the sync folder (home or a media mount).
// The slide moves the window on the UI clock; where the window system
// places windows itself (Wayland) the window only appears and goes.
//
// Thread-safety: the UI thread.
#pragma once

#include <QPoint>
#include <QRect>

#include <memory>
#include <string>

#include "client/qui/views/space_warning_panel/space_warning_panel_frame_view.h"
#include "client/qui/views/wizard_bubble/slide_animation.h"
#include "client/qui/views/wizard_reg_and_login/framed_panel_view.h"
#include "platform/base/timer.h"

class QLabel;

class SpaceWarningView : public FramedPanelView<SpaceWarningPanelFrameView>,
                         public SlideAnimation::Delegate {
 public:
  static constexpr int kWidth = 416;
  static constexpr int kHeight = 151;
  static constexpr int kTitleHeight = 31;
  static constexpr int kWindowHeight = kHeight + kTitleHeight;
  static constexpr int kCountdownStart = 10;
  static constexpr int kSlideMs = 500;

  SpaceWarningView();
  ~SpaceWarningView() override;

  void Bind(int) override {}
  void Refresh(int) override {}
  // Ignores the place asked for: the bottom-right corner of the work area.
  void ShowAt(int x, int y, bool centred) override;

  void AnimationProgressed(const SlideAnimation* animation) override;
  void AnimationEnded(const SlideAnimation* animation) override;

  // The message for `seconds` left, with the sync folder's drive.
  static std::u16string MessageText(const std::u16string& drive, int seconds);
  // Where the window stands at slide value `v` (0 shown, 1 below the
  // screen) for the work area and the monitor area.
  static QPoint SlidePosition(const QRect& work, const QRect& monitor,
                              double v);
  // The offset above the monitor's bottom edge at slide value `v`.
  static int SlideOffset(const QRect& work, const QRect& monitor, double v);

  // Tests: the primary screen's work and monitor areas (empty: the real
  // ones).
  static void SetScreenForTesting(const QRect& work, const QRect& monitor);

  int countdown() const { return countdown_; }
  QLabel* message_label() const { return message_label_; }
  const SlideAnimation* slide() const { return slide_.get(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Tick();
  void Layout();

  int countdown_ = kCountdownStart;
  std::u16string drive_;
  platform::repeating_timer countdown_timer_;
  QLabel* message_label_ = nullptr;
  QLabel* icon_ = nullptr;
  std::unique_ptr<SlideAnimation> slide_;
  QRect work_area_;
  QRect monitor_area_;
};
