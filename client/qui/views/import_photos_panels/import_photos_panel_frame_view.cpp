/*
 * Keeps the title row's widgets in the order they were added, places them again on each addition,
 * and paints the frame's picture behind them.
 */
#include "client/qui/views/import_photos_panels/import_photos_panel_frame_view.h"

#include <QPainter>

#include "client/qui/views/kit.h"

ImportPhotosPanelFrameView::ImportPhotosPanelFrameView(qui::Widget* frame)
    : PanelFrameView(frame) {}

std::optional<QPolygon> ImportPhotosPanelFrameView::GetWindowMask(
    QSize size) const {
  return TopCornersMask(size, IsWindowMaximized());
}

void ImportPhotosPanelFrameView::AddChildView(QWidget* child) {
  // Qt hides a widget when its parent changes, so show() has to follow.
  child->setParent(this);
  child->show();
  children_.push_back(child);
  Layout();
}

void ImportPhotosPanelFrameView::LayoutChildren() {
  std::vector<QSize> preferred;
  // A hidden child still takes an entry of zero size, which keeps rects[i] matched to
  // children_[i]; expandedTo turns Qt's invalid hint (-1, -1) into 0 x 0.
  for (QWidget* child : children_)
    preferred.push_back(child->isHidden()
                            ? QSize(0, 0)
                            : child->sizeHint().expandedTo(QSize(0, 0)));
  const auto rects = qui::LayoutTitleBar(width(), 5, preferred);
  for (size_t i = 0; i < children_.size(); ++i)
    children_[i]->setGeometry(rects[i]);
}

void ImportPhotosPanelFrameView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  qui::PaintNinePatch(&painter, qui::ThemeImage(38707), rect(), 30, 3, 2, 3);
}
