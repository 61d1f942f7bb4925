/*
 * Implements two kinds of corner notice. A ZembraStyleTips creates its own Widget and fills that
 * window's frame with title-bar children while it is being constructed; the caller then sets the
 * text and calls Show, and the observer hears of the end through WindowClosing. A
 * MessageWindowView is put together by ShowMessageWindow, which fills in its fields and buttons
 * before creating and showing the window. It draws its own caption and body, and its clicks and
 * buttons end in its own Close, which tells the delegate.
 */
#include "client/qui/views/styled_tips.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "client/common/check.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/styled_frames.h"

namespace qui {

namespace {

constexpr QMargins kContentInsets(3, 28, 3, 3);  // left, top, right, bottom
constexpr QMargins kTextInsets(20, 18, 20, 0);

}  // namespace

// ZembraStyleTips.

ZembraStyleTips::ZembraStyleTips(ZembraStyleTipsObserver* observer)
    : observer_(observer) {
  // The Widget gets its frame through CreateNonClientFrameView, whose result here derives from
  // ZembraStyleNonClientFrameView; the cast below depends on that. While this constructor runs, a
  // derived class's override of that method would not be reached.
  widget_ = new Widget(this, Widget::Params{nullptr, false, false, false});
  auto* frame =
      static_cast<ZembraStyleNonClientFrameView*>(widget_->frame_view());
  const TitleBar bar = AddTitleBar(frame, this, nullptr, {40201, 40202, 40203});
  title_icon_ = bar.icon;
  title_label_ = bar.label;
  close_button_ = bar.close;
  // Has to follow the assignment of title_label_: without a label SetTitle returns false and
  // changes nothing.
  SetTitle(LocalizedString(15700));
  setFocusPolicy(Qt::StrongFocus);
  setFocus(Qt::OtherFocusReason);
}

void ZembraStyleTips::Show() {
  ZCHECK(widget_);
  const QRect bounds =
      CornerBounds(PrimaryWorkArea(), metrics::ZembraStyleTips::kSize);
  // Qt hides a widget when its window flags change, so the flag is set before the window is shown.
  widget_->setWindowFlag(Qt::Tool, true);
  widget_->SetAlwaysOnTop(true);
  widget_->SetBounds(bounds);
  widget_->Show();
}

void ZembraStyleTips::Close() {
  ZCHECK(widget_);
  widget_->Close();
}

bool ZembraStyleTips::SetTitle(const std::u16string& text) {
  if (!title_label_)
    return false;
  title_label_->setText(ToQString(text));
  widget_->frame_view()->Layout();
  return true;
}

// The one place that tells the observer; Close and ButtonPressed only close the widget. The
// observer may be null.
void ZembraStyleTips::WindowClosing() {
  if (observer_)
    observer_->OnTipsClosed(this);
}

NonClientFrameView* ZembraStyleTips::CreateNonClientFrameView(Widget* widget) {
  return new ZembraStyleTipsNonClientFrameView(widget);
}

void ZembraStyleTips::ButtonPressed(QWidget* sender) {
  // ZDCHECK is used as part of the condition, so a false result also skips the close.
  if (sender == close_button_ && ZDCHECK(widget_))
    widget_->Close();
}

// ZembraStyleTextTips.

ZembraStyleTextTips::ZembraStyleTextTips(ZembraStyleTipsObserver* observer)
    : ZembraStyleTips(observer) {}

// The text is drawn in paintEvent, so a change only needs a repaint. The window keeps its size
// however long the text is.
void ZembraStyleTextTips::SetText(const std::u16string& text) {
  text_ = text;
  update();
}

// Replaces any earlier callback; an empty function turns the click action off.
void ZembraStyleTextTips::SetClickCallback(std::function<void()> callback) {
  callback_ = std::move(callback);
}

void ZembraStyleTextTips::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Filled before the test for empty text, so a tip without text still gets its white body.
  painter.fillRect(rect(), QColor::fromRgba(0xFFFFFFFF));
  if (text_.empty())
    return;
  painter.setFont(BaseFont());
  painter.setPen(QColor::fromRgba(style::kText));
  // The insets take 20 px left and right and 18 px at the top: a 240 x 150 client would leave a
  // 200 x 132 text area starting at (20, 18).
  DrawWrappedText(&painter, rect().marginsRemoved(kTextInsets),
                  ToQString(text_), Qt::AlignLeft | Qt::AlignTop);
}

void ZembraStyleTextTips::mousePressEvent(QMouseEvent* event) {
  // Runs on the press, for whichever mouse button was used. The event is then ignored so that Qt
  // passes it on to the parent widget.
  if (rect().contains(event->position().toPoint()) && callback_)
    callback_();
  event->ignore();
}

// MessageWindowView.

MessageWindowView::MessageWindowView(int style, MessageWindowDelegate* delegate)
    : style_(style), delegate_(delegate) {}

// Places the buttons from the right and bottom edges. At the 240 x 160 size hint the close button
// starts at x 209, the first button at (104, 128) and the second at (170, 128), 12 px apart. The
// null tests cover the styles without link buttons and a resize that comes before the buttons
// exist.
void MessageWindowView::Layout() {
  const int w = width();
  const int h = height();
  if (close_button_)
    close_button_->setGeometry(w - 31, 1, 30, 26);
  if (first_button_)
    first_button_->setGeometry(w - 136, h - 32, 54, 22);
  if (second_button_)
    second_button_->setGeometry(w - 70, h - 32, 54, 22);
}

void MessageWindowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void MessageWindowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width();
  const int h = height();
  // The kit's caption over a white body.
  painter.fillRect(rect(), Qt::white);
  style::PaintFrame(&painter, rect(), false);
  painter.setFont(BaseFont());
  const QImage icon = ThemeImage(style_ == 0 ? 38600 : 38601);
  painter.drawImage(
      QPoint(6, (style::kCaptionHeight - LogicalSize(icon).height()) / 2),
      icon);
  painter.setPen(QColor::fromRgba(style::kCaptionText));
  // The title starts at x 30, right of the icon, and is w - 67 wide: 173 px at width 240, so it
  // ends at 203, short of the close button at 209. The same width is used to elide it.
  painter.drawText(QRect(30, 0, w - 3 - 3 - 30 - 31, style::kCaptionHeight),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(
                       ToQString(title_), Qt::ElideRight, w - 3 - 3 - 30 - 31));
  painter.setPen(QColor::fromRgba(style::kText));
  // Leaves 23 px on both sides: at width 240 the text is 194 px wide and runs from 23 to 217.
  const int text_width = w - 3 - 3 - 40;
  const QString text = ToQString(text_);
  // Measured with the painter's current font, so setFont has to come first.
  const int t = WrappedTextHeight(&painter, text_width, text);
  if (style_ == 2) {
    // Centres the text between the 28 px top strip and the 32 px button strip. With h = 160 and t
    // = 40 the offset is 30, so the text starts at y 58 and its box is 70 high, ending at 128
    // where the buttons begin.
    DrawWrappedText(&painter,
                    QRect(23, 28 + (h - 28 - t - 32) / 2, text_width,
                          h - 28 - 32 - (h - 28 - t - 32) / 2),
                    text, Qt::AlignTop | Qt::AlignLeft);
  } else {
    // Without buttons only a 3 px border is kept free below. With h = 160 and t = 40 the offset is
    // 44, so the text starts at y 72.
    DrawWrappedText(&painter,
                    QRect(23, 28 + (h - 3 - 28 - t) / 2, text_width,
                          h - 28 - (h - 3 - 28 - t) / 2),
                    text, Qt::AlignTop | Qt::AlignLeft);
  }
}

// Accepting the press makes Qt send the matching release to this widget; mouseReleaseEvent depends
// on it.
void MessageWindowView::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

void MessageWindowView::mouseReleaseEvent(QMouseEvent* event) {
  // Only the release point is tested, so dragging out of the body before letting go cancels the
  // click. At 240 x 160 the body covers x 3 to 236 and y 28 to 156. Style 2 acts through its
  // buttons instead.
  if (style_ != 2 && event->button() == Qt::LeftButton &&
      rect()
          .marginsRemoved(kContentInsets)
          .contains(event->position().toPoint())) {
    // The delegate hears of the click first and of the close second. If it calls
    // set_delegate(nullptr) during the click, Close finds null and reports nothing more.
    if (delegate_)
      delegate_->OnMessageWindowClicked(this);
    Close();
  }
}

void MessageWindowView::ButtonPressed(QWidget* sender) {
  if (sender == first_button_) {
    if (delegate_)
      delegate_->OnMessageWindowClicked(this);
    Close();
  } else if (sender == second_button_ || sender == close_button_) {
    Close();
  } else {
    ZNOTREACHED("");
  }
}

// delegate_ is read after the window's close, so the view must still exist when widget_->Close()
// returns.
void MessageWindowView::Close() {
  if (widget_)
    widget_->Close();
  if (delegate_)
    delegate_->OnMessageWindowClosed(this);
}

MessageWindowView* ShowMessageWindow(const std::u16string& title,
                                     const std::u16string& text,
                                     int /*ignored*/,
                                     int style,
                                     MessageWindowDelegate* delegate) {
  auto* view = new MessageWindowView(style, delegate);
  view->title_ = title;
  view->text_ = text;
  // Children are added before the window is shown, because Qt does not show by itself a child
  // added to a visible parent.
  view->close_button_ = new ImageButton(view);
  view->close_button_->setParent(view);
  view->close_button_->setFocusPolicy(Qt::NoFocus);
  view->close_button_->SetImage(0, ThemeImage(37251));
  view->close_button_->SetImage(1, ThemeImage(37252));
  view->close_button_->SetImage(2, ThemeImage(37253));
  // For other styles both pointers stay null, which Layout checks for.
  if (style == 2) {
    view->first_button_ = new LocalTextButton(view);
    view->first_button_->SetText(LocalizedString(14904));
    view->first_button_->setParent(view);
    view->second_button_ = new LocalTextButton(view);
    view->second_button_->SetText(LocalizedString(14905));
    view->second_button_->setParent(view);
  }
  view->widget_ = new Widget(view, Widget::Params{nullptr, true, true, true});
  // The size comes from sizeHint, 240 x 160; the resize it causes runs Layout, which places the
  // buttons.
  view->widget_->SetBounds(CornerBounds(PrimaryWorkArea(), view->sizeHint()));
  view->widget_->Show();
  return view;
}

}  // namespace qui
