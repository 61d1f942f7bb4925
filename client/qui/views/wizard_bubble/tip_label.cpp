/*
 * Opens a text bubble when the pointer enters a label and lets it close through a change of window
 * activation when the pointer leaves. TipLabel keeps the settings with itself as anchor, and
 * ShowTipBubble turns them into a TipBubble holding a TipBubbleView. The view's size comes from
 * the fixed size, the text width limit or the label's own hint, in that order.
 */
#include "client/qui/views/wizard_bubble/tip_label.h"

#include <QPainter>

#include "client/qui/views/kit.h"

// ---- TipBubbleView ----

TipBubbleView::TipBubbleView(const TipLabelInfo& info)
    : text_(info.text),
      background_color_(info.background_color),
      max_text_width_(info.max_text_width),
      width_(info.width),
      height_(info.height) {
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setFont(qui::BaseFont());
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, QColor(77, 77, 77));
  label_->setPalette(palette);
  label_->setText(qui::ToQString(text_));
  if (max_text_width_ > 0) {
    label_->setWordWrap(true);
    // The height follows from the width, as wrapped text grows downwards.
    label_->resize(max_text_width_, label_->heightForWidth(max_text_width_));
  }
}

QSize TipBubbleView::sizeHint() const {
  if (HasFixedSize())
    return QSize(width_, height_);
  if (max_text_width_ > 0)
    return QSize(max_text_width_, label_->heightForWidth(max_text_width_));
  return label_->sizeHint();
}

void TipBubbleView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(background_color_));
}

void TipBubbleView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only a fixed size together with a width limit needs centring.
  if (!HasFixedSize() || max_text_width_ <= 0) {
    // The fill layout (and the default one): the label takes the view.
    label_->setGeometry(rect());
    return;
  }
  const int h = label_->heightForWidth(max_text_width_);
  // In a view 300 wide with a limit of 200, the label starts at x = 50.
  label_->setGeometry((width() - max_text_width_) / 2, (height() - h) / 2,
                      max_text_width_, h);
}

// ---- TipBubble ----

TipBubble::~TipBubble() {
  // Done here because the bubble is its own delegate, and that part is gone once the base
  // destructor runs.
  TakeOpenState();
}

TipBubble* ShowTipBubble(const TipLabelInfo& info, int arrow_offset) {
  auto* bubble = new TipBubble();
  bubble->SetArrowOffset(arrow_offset);
  QWidget* anchor = info.anchor;
  // The bubble takes screen coordinates, so the anchor's corner is mapped; without an anchor the
  // rectangle is empty.
  const QRect anchor_rect =
      anchor ? QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size())
             : QRect();
  bubble->InitBubble(anchor, anchor_rect, info.arrow_location,
                     new TipBubbleView(info), bubble);
  return bubble;
}

// ---- TipLabel ----

TipLabel::TipLabel(const std::u16string& text, const TipLabelInfo& info)
    : info_(info) {
  setTextFormat(Qt::PlainText);
  setText(qui::ToQString(text));
  // Replaces whatever anchor the caller had set.
  info_.anchor = this;
}

void TipLabel::enterEvent(QEnterEvent* event) {
  // The flag stays set until the pointer leaves, even if the bubble closes earlier, so a repeated
  // enter opens no second one.
  if (!bubble_shown_) {
    // One bubble at a time: one still closing goes first.
    if (bubble_)
      bubble_->Close();
    bubble_ = ShowTipBubble(info_, kArrowOffset);
    bubble_shown_ = true;
  }
  QLabel::enterEvent(event);
}

void TipLabel::leaveEvent(QEvent* event) {
  if (bubble_shown_) {
    // The bubble closes as it loses the activation.
    QWidget* holder = window();
    holder->raise();
    holder->activateWindow();
    bubble_shown_ = false;
  }
  QLabel::leaveEvent(event);
}
