/*
 * Slides an upload button in and out at the toolbar's edge and keeps the browser's two file views
 * on one area. The button tracks its own mouse state and reports a left release to
 * AddFileCrossView, which passes it to the Finder of its host. A slide changes only the outer
 * view's geometry; the button inside keeps its full height and is clipped.
 */
#include "client/finder/views/add_file_cross_view.h"

#include <QMouseEvent>
#include <QPainter>

#include "client/common/check.h"
#include "client/finder/finder.h"
#include "client/finder/views/finder_icon_contents.h"
#include "client/finder/views/finder_list_view.h"
#include "client/finder/views/finder_view_host.h"
#include "client/finder/views/toolbar_view.h"
#include "client/qui/views/kit.h"

// ---- CrossButton ----

CrossButton::CrossButton(qui::ButtonListener* listener) : listener_(listener) {
  setToolTip(qui::ToQString(qui::LocalizedString(13699)));
  setAttribute(Qt::WA_Hover);
}

void CrossButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    state_ = kPressed;
    update();
  }
  event->accept();
}

void CrossButton::mouseReleaseEvent(QMouseEvent* event) {
  // Back to normal even with the pointer still over the button; the hot picture returns with the
  // next enter event.
  state_ = kNormal;
  update();
  if (event->button() == Qt::LeftButton && listener_)
    listener_->ButtonPressed(this);
}

void CrossButton::enterEvent(QEnterEvent*) {
  state_ = kHot;
  update();
}

void CrossButton::leaveEvent(QEvent*) {
  // A pressed button keeps its pressed picture when the pointer is dragged off it; the release
  // resets it.
  if (state_ == kHot) {
    state_ = kNormal;
    update();
  }
}

void CrossButton::paintEvent(QPaintEvent*) {
  // Indexed by `state_`, so the order must follow the enum: normal, pressed, hot. The pictures are
  // loaded once, at the first paint.
  static const QImage images[3] = {
      qui::ThemeImage(36910), qui::ThemeImage(36912), qui::ThemeImage(36923)};
  const QImage& image = images[state_];
  if (!ZDCHECK(!image.isNull()))
    return;
  QPainter p(this);
  p.drawImage(QPoint(0, 0), image);
}

// ---- AddFileCrossView ----

AddFileCrossView::AddFileCrossView(FinderViewHost* main_view)
    : main_view_(main_view), button_(new CrossButton(this)) {
  button_->setParent(this);
  button_->setGeometry(0, 0, 112, button_->GetHeight());
  SetHeight(0);
}

AddFileCrossView::~AddFileCrossView() = default;

void AddFileCrossView::SetHeight(int height) {
  // The constants stand in for the toolbar's height while the host has no toolbar yet, as may be
  // the case when the constructor calls SetHeight(0).
  int toolbar_height =
      ToolbarView::kTopRowHeight + ToolbarView::kBottomRowHeight;
  if (main_view_ && main_view_->toolbar())
    toolbar_height = main_view_->toolbar()->sizeHint().height();
  const int baseline = toolbar_height - ToolbarView::kBottomRowHeight;
  // The bottom edge stays on the baseline and the top moves: with a height of 20 the view starts
  // 20 pixels above it and shows the top 20 pixels of the button.
  setGeometry(kLeft, baseline - height, 112, height);
  button_->setGeometry(0, 0, 112, button_->GetHeight());
}

void AddFileCrossView::Show(bool show, bool animate) {
  if (show == shown_)
    return;
  // Set before the slide starts, because AnimationProgressed reads the direction from it.
  shown_ = show;
  if (animate) {
    animation_ = std::make_unique<SlideAnimation>(this, kSlideMs);
    ++animations_started_;
    animation_->Start();
  } else {
    // Drops a slide still under way, which would otherwise go on changing the height set here.
    animation_.reset();
    SetHeight(show ? button_->GetHeight() : 0);
  }
}

void AddFileCrossView::AnimationProgressed(const SlideAnimation* animation) {
  const double v = animation->GetCurrentValue();
  // Hiding runs the same animation backwards: at 0.25 of the way out, 0.75 of the button's 50
  // pixels remain, cut to 37.
  const double value = shown_ ? v : 1.0 - v;
  SetHeight(static_cast<int>(value * button_->GetHeight()));
}

void AddFileCrossView::ButtonPressed(QWidget* sender) {
  if (sender != button_) {
    ZDCHECK(false);
    return;
  }
  if (!ZDCHECK(main_view_))
    return;
  if (Finder* finder = main_view_->finder())
    finder->StartUpload();
}

// ---- ContentsContainer ----

ContentsContainer::ContentsContainer() {
  setProperty("view_id", kViewId);
}

void ContentsContainer::Init(const std::u16string& root) {
  list_view_ = new FinderListView(this);
  list_view_->Init(root);
  list_view_->hide();
  icon_view_ = new FinderIconView(this);
  icon_view_->contents()->NavigateToPath(root, 0);
}

void ContentsContainer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize can arrive before Init has created the views.
  if (icon_view_)
    icon_view_->setGeometry(rect());
  if (list_view_)
    list_view_->setGeometry(rect());
}
