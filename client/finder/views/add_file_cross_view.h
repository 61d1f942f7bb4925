// Two small views of the file browser's main view:
//
// - AddFileCrossView: the 112-pixel "upload" button (CrossButton) at the
//   lower edge of the toolbar's caption band, 147 pixels from the left. It
//   slides up into view, or down out of it, over 300 ms; a left click
//   starts an upload into the shown folder (Finder::StartUpload).
// - ContentsContainer (view id 1002): holds the icon view and the list
//   view, makes both fill it, and starts them on a folder.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>
#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/wizard_bubble/slide_animation.h"

class FinderIconView;
class FinderListView;
class FinderViewHost;

class CrossButton : public QWidget {
 public:
  enum { kNormal = 0, kPressed = 1, kHot = 2 };
  explicit CrossButton(qui::ButtonListener* listener);

  int state() const { return state_; }
  QSize sizeHint() const override { return QSize(112, GetHeight()); }
  int GetHeight() const { return small_ ? 50 : 52; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  qui::ButtonListener* listener_;
  int state_ = kNormal;
  bool small_ = true;
};

class AddFileCrossView : public QWidget,
                         public SlideAnimation::Delegate,
                         public qui::ButtonListener {
 public:
  static constexpr int kSlideMs = 300;
  static constexpr int kLeft = 147;

  explicit AddFileCrossView(FinderViewHost* main_view);
  ~AddFileCrossView() override;

  void Show(bool show, bool animate);
  bool shown() const { return shown_; }
  bool animating() const { return animation_ && animation_->is_animating(); }
  // How many slides were started (tests).
  int animations_started() const { return animations_started_; }
  CrossButton* button() const { return button_; }
  // Places the view for a visible height of `height` (0 to 50).
  void SetHeight(int height);

  QSize sizeHint() const override { return QSize(112, button_->GetHeight()); }

  // SlideAnimation::Delegate.
  void AnimationProgressed(const SlideAnimation* animation) override;
  void AnimationEnded(const SlideAnimation* animation) override {
    (void)animation;
  }
  // qui::ButtonListener.
  void ButtonPressed(QWidget* sender) override;

 private:
  FinderViewHost* main_view_;
  CrossButton* button_;
  std::unique_ptr<SlideAnimation> animation_;
  bool shown_ = false;
  int animations_started_ = 0;
};

class ContentsContainer : public QWidget {
 public:
  static constexpr int kViewId = 1002;
  ContentsContainer();

  // Builds the list view (hidden) and the icon view on `root`.
  void Init(const std::u16string& root);
  FinderIconView* icon_view() const { return icon_view_; }
  FinderListView* list_view() const { return list_view_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  FinderIconView* icon_view_ = nullptr;
  FinderListView* list_view_ = nullptr;
};
