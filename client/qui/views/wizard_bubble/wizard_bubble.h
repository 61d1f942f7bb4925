// A speech-bubble shaped pop-up window of its own next to an anchor
// rectangle on the screen: frameless and translucent, holding a
// WizardBubbleContents (border and arrow) around a content view. It can
// fade in and out (300 ms) and close itself after a delay; a delegate
// decides the options and learns, once, when it closes.
//
//   auto* bubble = new FileNameTipBubble(listener);   // deletes itself
//   bubble->SetDelayClose(5);
//   bubble->Show(editor_window, anchor_on_screen);    // closes after 5 s
//   bubble->DoDelayClose();                           // 5 s from now again
//
// Status: open -> closing -> closed. Close while closing or closed does
// nothing. The window deletes itself once closed; a closed bubble is never
// reopened. A bubble owned by a window goes with it (its delegate is told
// it closed).
//
// A bubble that cannot be activated (the file-name tip) is shown without
// taking the focus and never takes it; one that can (the menu bubble, the
// hover tips) is activated when shown. The owner window keeps its look
// while the bubble is open (the kit's windows draw no inactive state).
//
// Thread-safety: the UI thread; the delay timer and the fade run on the UI
// loop's clock.
#pragma once

#include <QRect>
#include <QWidget>

#include <string>

#include "client/qui/views/controls/file_name_editor.h"
#include "client/qui/views/wizard_bubble/slide_animation.h"
#include "platform/base/timer.h"

class WizardBubble;
class WizardBubbleContents;

class WizardBubbleDelegate {
 public:
  // Start transparent and fade in.
  virtual bool FadeInOnShow() = 0;
  // Fade out before closing.
  virtual bool FadeOutOnClose() = 0;
  // Keep the window above other windows.
  virtual bool IsAlwaysOnTop() = 0;
  // Once, just before the window closes.
  virtual void BubbleClosing(WizardBubble* bubble) = 0;

 protected:
  virtual ~WizardBubbleDelegate() = default;
};

class WizardBubble : public QWidget, public SlideAnimation::Delegate {
 public:
  enum ShowStatus { kOpen = 0, kClosing = 1, kClosed = 2 };
  static constexpr int kFadeMs = 300;

  WizardBubble();
  ~WizardBubble() override;

  // Creates and shows the bubble: owned by `parent`'s window (none: a
  // window of its own), placed by the border for `arrow_location` next to
  // `anchor` (screen coordinates), holding `content`.
  void InitBubble(QWidget* parent,
                  const QRect& anchor,
                  int arrow_location,
                  QWidget* content,
                  WizardBubbleDelegate* delegate);
  // Seconds until the bubble closes itself (greater than 0; failed check
  // "delay > 0" otherwise), from the next DoDelayClose on.
  void SetDelayClose(int delay);
  // (Re)starts the delay when it is at least 1 second.
  void DoDelayClose();
  void Close();

  // Before InitBubble: the arrow's offset from the frame's edge (the hover
  // tips place it themselves); the border's own otherwise.
  void SetArrowOffset(int offset) { arrow_offset_ = offset; }

  // Whether the window may be activated (shown active).
  virtual bool CanActivate() const { return false; }

  ShowStatus status() const { return status_; }
  int delay() const { return delay_; }
  bool delay_timer_running() const { return delay_timer_.is_running(); }
  const QRect& position_relative_to() const { return position_relative_to_; }
  QWidget* contents() const { return contents_; }
  WizardBubbleContents* bubble_contents() const { return bubble_contents_; }

  // SlideAnimation::Delegate.
  void AnimationProgressed(const SlideAnimation* animation) override;
  void AnimationEnded(const SlideAnimation* animation) override;

 protected:
  // The window lost the activation.
  virtual void OnDeactivated() {}
  // Marks the bubble closed without telling the delegate; true when it was
  // not closed yet. A subclass that is its own delegate calls it in its
  // destructor (and tells whom it must), as the base's destructor would
  // otherwise call the delegate's BubbleClosing.
  bool TakeOpenState();

  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FinishClose();
  // `bounds` moved sideways into the work area (a bubble wider than it
  // stays), the arrow still at its anchor.
  QRect KeepOnScreen(QRect bounds, int arrow_location);

  WizardBubbleDelegate* delegate_ = nullptr;
  QRect position_relative_to_;
  QWidget* contents_ = nullptr;
  WizardBubbleContents* bubble_contents_ = nullptr;
  ShowStatus status_ = kOpen;
  SlideAnimation fade_;
  int delay_ = 0;
  platform::one_shot_timer delay_timer_;
  int arrow_offset_ = -1;
  bool initialised_ = false;
};

// The content of the file-name tip: string 12800 at (4, 3) and the nine
// characters file names may not contain, each followed by a blank, at
// (4, 23); 185 x 43.
class FileNameTipView : public QWidget {
 public:
  FileNameTipView() = default;
  // "\ / : * ? " < > | ".
  static std::u16string ForbiddenCharsLine();
  QSize sizeHint() const override { return QSize(185, 43); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The rename box's hint: a bubble below the box (arrow location 2) with a
// FileNameTipView; it cannot be activated and does not fade. Its listener
// hears when it closes.
class FileNameTipBubble : public WizardBubble,
                          public WizardBubbleDelegate,
                          public qui::InvalidCharTip {
 public:
  explicit FileNameTipBubble(qui::InvalidCharTip::ClosingListener* listener);
  ~FileNameTipBubble() override;

  // The first call shows the bubble; later ones restart its delay.
  void Show(QWidget* parent, const QRect& anchor) override;
  // qui::InvalidCharTip.
  void SetDelay(int delay) override { SetDelayClose(delay); }
  void Hide() override { Close(); }

  // WizardBubbleDelegate.
  bool FadeInOnShow() override { return false; }
  bool FadeOutOnClose() override { return false; }
  bool IsAlwaysOnTop() override { return false; }
  void BubbleClosing(WizardBubble* bubble) override;

 private:
  qui::InvalidCharTip::ClosingListener* listener_;
  bool shown_ = false;
};

// The client's rename-box hint: installed at start-up as the kit's
// invalid-character tip factory.
void InstallFileNameTipBubble();
