// A guide bubble drawn inside a window over its other views: a child view
// of that window that fades in and out (500 ms) and points its arrow at an
// anchor rectangle given in its parent's coordinates; it holds one content
// view (its close target is this box).
//
//   auto* box = new WizardBox(0, browser_view);   // arrow on top
//   auto* message = new WizardMessageView(box);
//   box->SetContentView(message);                  // once
//   message->SetKind(0); ...
//   box->SetPositionRelativeTo(anchor);
//   box->Show(true);                               // fades in, placed
//   box->MoveTo(new_anchor);                       // the layout changed
//   box->Show(false);                              // fades out, then hidden
//
// The box paints itself and its children with its alpha (0-255): 0 at the
// start of a fade-in, 255 at its end; a fade-out ends hidden. Show(true)
// while shown does nothing; during a fade-out it starts a fresh fade-in.
// Misuse is a failed check ("content_view", "!content_view_",
// "!position_relative_to.IsEmpty()", "is_show_", "bubble_border_").
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>
#include <QWidget>

#include "client/qui/views/wizard_bubble/slide_animation.h"

class QGraphicsOpacityEffect;
class WizardBubbleContents;

// What a guide bubble's content can ask of the box that holds it.
class WizardBoxOwner {
 public:
  virtual void CloseBox() = 0;

 protected:
  virtual ~WizardBoxOwner() = default;
};

class WizardBox : public QWidget,
                  public WizardBoxOwner,
                  public SlideAnimation::Delegate {
 public:
  static constexpr int kFadeMs = 500;

  WizardBox(int arrow_location, QWidget* parent);
  ~WizardBox() override;

  void SetContentView(QWidget* content);
  void SetPositionRelativeTo(const QRect& position_relative_to);
  void MoveTo(const QRect& position_relative_to);
  void Show(bool show);
  // WizardBoxOwner: hides a shown box.
  void CloseBox() override;

  QSize sizeHint() const override;
  bool is_show() const { return is_show_; }
  int alpha() const { return alpha_; }
  bool has_content() const { return content_view_ != nullptr; }
  QWidget* content_view() const { return content_view_; }
  WizardBubbleContents* bubble_border() const { return bubble_border_; }

  // SlideAnimation::Delegate.
  void AnimationProgressed(const SlideAnimation* animation) override;
  void AnimationEnded(const SlideAnimation* animation) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Place();
  void SetAlpha(int alpha);

  const int arrow_location_;
  WizardBubbleContents* bubble_border_ = nullptr;
  QWidget* content_view_ = nullptr;
  QRect position_relative_to_;
  bool is_show_ = false;
  bool fading_in_ = false;
  int alpha_ = 0;
  SlideAnimation fade_;
  QGraphicsOpacityEffect* layer_;
};
