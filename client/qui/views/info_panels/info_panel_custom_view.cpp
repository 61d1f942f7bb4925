/*
 * Carries an information panel from setup to closing. Title and icon are stored first; ShowPanel
 * then builds the window, which gets its frame through CreateNonClientFrameView, and places, shows
 * and activates it. Closing goes through the window, which calls WindowClosing so that the owner
 * gets the input back. The window and frame pointers are null until ShowPanel, and the methods
 * that need them check for that.
 */
#include "client/qui/views/info_panels/info_panel_custom_view.h"

#include <QPainter>

#include "client/common/check.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/info_panels/info_panel_frame_view.h"
#include "client/qui/views/kit.h"

InfoPanelCustomView::InfoPanelCustomView(QWidget* owner)
    : parent_(owner), title_font_(qui::BoldFont()) {}

InfoPanelCustomView::~InfoPanelCustomView() = default;

QFont InfoPanelCustomView::MediumFont() {
  QFont font = qui::BaseFont();
  font.setPixelSize(14);
  return font;
}

void InfoPanelCustomView::SetTitle(const std::u16string& title) {
  if (!ZDCHECK(!title.empty()))
    return;
  title_ = title;
  // Before the window exists the title is only stored; ShowPanel applies it later.
  if (widget_)
    widget_->setWindowTitle(qui::ToQString(title_));
  update();
}

void InfoPanelCustomView::SetIcon(const QImage& image) {
  const bool icon = !image.isNull();
  if (!ZDCHECK(icon))
    return;
  icon_ = image;
  update();
}

qui::NonClientFrameView* InfoPanelCustomView::CreateNonClientFrameView(
    qui::Widget* widget) {
  info_panel_frame_view_ =
      new InfoPanelFrameView(widget, HasCloseButton(), HasTitleBar());
  return info_panel_frame_view_;
}

void InfoPanelCustomView::ShowPanel() {
  if (!ZDCHECK(!widget_))
    return;
  qui::Widget::Params params;
  params.parent = parent_ ? parent_->window() : nullptr;
  params.transparent = true;
  widget_ = new qui::Widget(this, params);
  const QRect client(QPoint(0, 0), GetPreferredSize());
  // The frame enlarges the client area, so the window has to be created before its size is known.
  // With the 22-pixel title area, 450 x 300 becomes 456 x 325.
  QRect bounds =
      info_panel_frame_view_
          ? info_panel_frame_view_->GetWindowBoundsForClientBounds(client)
          : client;
  if (parent_) {
    const QRect owner = parent_->window()->geometry();
    // Centring uses the outer size: an owner at left 100 and 1000 wide puts a 456-wide window at x
    // 372.
    bounds.moveTo(owner.left() + (owner.width() - bounds.width()) / 2,
                  owner.top() + (owner.height() - bounds.height()) / 2);
  } else {
    bounds = qui::CentredIn(qui::PrimaryWorkArea(), bounds.size());
  }
  widget_->SetBounds(bounds);
  widget_->setWindowTitle(qui::ToQString(title_));
  widget_->setWindowOpacity(GetOpacity() / 255.0);
  widget_->Show();
  if (QWidget* first = InitialFocusWidget())
    first->setFocus(Qt::OtherFocusReason);
  widget_->Activate();
}

void InfoPanelCustomView::ClosePanel() {
  if (!ZDCHECK(widget_))
    return;
  widget_->Close();
}

void InfoPanelCustomView::SetCloseButtonVisible(bool visible) {
  // The frame exists only once ShowPanel has run, so an earlier call is refused; HasCloseButton
  // decides the initial state.
  if (!ZDCHECK(info_panel_frame_view_))
    return;
  info_panel_frame_view_->SetCloseButtonVisible(visible);
}

void InfoPanelCustomView::WindowClosing() {
  // The owner takes the input back; the window then deletes the panel.
  if (parent_) {
    QWidget* owner = parent_->window();
    owner->raise();
    owner->activateWindow();
  }
}

void InfoPanelCustomView::paintEvent(QPaintEvent*) {
  if (!ShouldPaintTitle() || icon_.isNull())
    return;
  QPainter painter(this);
  // A 16-pixel icon lands at y 6 and moves the title to x 46. Without an icon the title is not
  // drawn either.
  painter.drawImage(QPoint(20, (kTitleBandHeight - icon_.height()) / 2), icon_);
  if (title_.empty())
    return;
  painter.setFont(title_font_);
  painter.setPen(QColor(0, 0, 0));
  const QString text = qui::ToQString(title_);
  const int width = QFontMetrics(title_font_).horizontalAdvance(text);
  painter.drawText(QRect(icon_.width() + 30, 0, width, kTitleBandHeight),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}
