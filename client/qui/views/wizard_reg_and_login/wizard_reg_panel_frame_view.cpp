/*
 * Gives the registration panel a frame without a title bar by deciding, for each point, whether it
 * belongs to a control, the border or a draggable caption. Client and window bounds come from a
 * pair of helpers that have to stay each other's inverse. Child views added to the frame are kept
 * in order and laid out again after each addition.
 */
#include "client/qui/views/wizard_reg_and_login/wizard_reg_panel_frame_view.h"

#include <QLabel>

#include "client/qui/views/widget.h"

WizardRegPanelFrameView::WizardRegPanelFrameView(qui::Widget* frame)
    : PanelFrameView(frame) {}

QRect WizardRegPanelFrameView::ComputeClientBounds(QSize size) const {
  return RegistrationClientBounds(size);
}

QRect WizardRegPanelFrameView::GetWindowBoundsForClientBounds(
    const QRect& client) const {
  return RegistrationWindowBounds(client);
}

qui::HitArea WizardRegPanelFrameView::NonClientHitTest(QPoint point) const {
  if (!frame_ || !rect().contains(point))
    return qui::HitArea::kNowhere;
  // A visible control of the panel under the point, other than a label,
  // keeps the point for itself.
  if (QWidget* panel = frame_ ? frame_->contents_view() : nullptr) {
    // The point is turned into the panel's coordinates. childAt returns the innermost widget, such
    // as the text field within an edit box, so the loop climbs to the panel's direct child before
    // its kind is tested.
    QWidget* child = panel->childAt(point - panel->pos());
    while (child && child->parentWidget() != panel)
      child = child->parentWidget();
    if (child && child->isVisible() && !qobject_cast<QLabel*>(child))
      return qui::HitArea::kClient;
  }
  const bool resizable =
      frame_ && frame_->delegate()->CanResize() && !IsWindowMaximized();
  if (auto hit = FrameBorderHit(size(), point, 1, resizable))
    return *hit;
  return qui::HitArea::kCaption;
}

std::optional<QPolygon> WizardRegPanelFrameView::GetWindowMask(
    QSize size) const {
  return ThreePixelCornerMask(size, IsWindowMaximized());
}

void WizardRegPanelFrameView::AddChildView(QWidget* child) {
  child->setParent(this);
  child->show();
  children_.push_back(child);
  LayoutChildren();
}

void WizardRegPanelFrameView::LayoutChildren() {
  std::vector<QSize> preferred;
  // Qt gives a size hint of -1 by -1 for a plain widget without a layout; expandedTo raises this
  // to 0 by 0 so that the row is not computed with negative sizes.
  for (QWidget* child : children_)
    preferred.push_back(child->sizeHint().expandedTo(QSize(0, 0)));
  const auto rects = qui::LayoutTitleBar(width(), 5, preferred);
  // Relies on one rectangle per child, in the order of children_.
  for (size_t i = 0; i < children_.size(); ++i)
    children_[i]->setGeometry(rects[i]);
}
