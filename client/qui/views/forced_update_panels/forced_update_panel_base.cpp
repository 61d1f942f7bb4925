/*
 * Creates the window with its frame, works out the size to show it at, and paints the message.
 * SetMessage only stores the text and asks for a repaint; wrapping is done anew in paintEvent, so
 * no layout is kept between paints.
 */
#include "client/qui/views/forced_update_panels/forced_update_panel_base.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include "client/qui/views/forced_update_panels/forced_update_panels_frame_view.h"
#include "client/qui/views/kit.h"

ForcedUpdatePanelBase::ForcedUpdatePanelBase(int width, int height)
    : preferred_width_(width),
      preferred_height_(height),
      base_font_(qui::BaseFont()),
      bold_font_(qui::BoldFont()) {
  widget_ = new qui::PanelWidget(this, qui::Widget::Params{});
  widget_->setWindowOpacity(1.0);
  // ShowAt sizes the window: the frame around the preferred client size.
  const QSize client = GetPreferredSize();
  // frame_view_ is set by CreateNonClientFrameView; while it is still null, the client size serves
  // as the window size.
  const QRect window = frame_view_
                           ? frame_view_->GetWindowBoundsForClientBounds(
                                 QRect(QPoint(0, 0), client))
                           : QRect(QPoint(0, 0), client);
  // The 30 is taken off the height and passed separately: a window 200 high goes in as 170 and 30.
  SetPanelSize(window.width(), window.height() - 30, 30);
}

// One zero is enough to drop both values: 374 by 0 gives 450 by 300.
QSize ForcedUpdatePanelBase::GetPreferredSize() const {
  if (preferred_width_ != 0 && preferred_height_ != 0)
    return QSize(preferred_width_, preferred_height_);
  return QSize(450, 300);
}

qui::NonClientFrameView* ForcedUpdatePanelBase::CreateNonClientFrameView(
    qui::Widget* widget) {
  frame_view_ = new ForcedUpdatePanelsFrameView(widget);
  return frame_view_;
}

void ForcedUpdatePanelBase::SetMessage(const std::u16string& text) {
  message_ = text;
  update();
}

QFont ForcedUpdatePanelBase::MessageFont() {
  QFont font = qui::BaseFont();
  font.setPixelSize(14);
  return font;
}

void ForcedUpdatePanelBase::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(242, 242, 242));
  painter.fillRect(contentsRect(), QColor(250, 250, 250));
  painter.setFont(MessageFont());
  painter.setPen(QColor(0, 0, 0));
  painter.setClipRect(kMessageRect);
  // Wrapped inside words where one is wider than the rectangle; the lines
  // that fit whole are drawn, none cut at the rectangle's bottom.
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QTextLayout layout(qui::ToQString(message_), MessageFont());
  layout.setTextOption(option);
  layout.beginLayout();
  int fitting = 0;
  qreal y = 0;
  for (QTextLine line = layout.createLine(); line.isValid();
       line = layout.createLine()) {
    line.setLineWidth(kMessageRect.width());
    if (y + line.height() > kMessageRect.height())
      break;
    line.setPosition(QPointF(0, y));
    y += line.height();
    ++fitting;
  }
  layout.endLayout();
  for (int i = 0; i < fitting; ++i)
    layout.lineAt(i).draw(&painter, QPointF(kMessageRect.topLeft()));
}
