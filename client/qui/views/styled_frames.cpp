/*
 * Draws and runs the client's own window frames, and builds the framed views that sit in them. A
 * frame view works out the client area, the title bar layout, the window mask and what a mouse
 * press on the border means. ZembraStyleView creates a Widget, fills its frame's title bar and
 * receives the button presses through a relay object. SyncCompleteTipView adds a one-time tip on
 * top of that, with two buttons of its own. Frames must be laid out again whenever their size or
 * title children change, since the client bounds are cached by Layout.
 */
#include "client/qui/views/styled_frames.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "client/common/check.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "client/qui/views/layout_metrics.h"

namespace qui {

namespace {

// One callback for the whole process, empty until SetSyncCompleteTipDisabler fills it. As a
// function-local static it is built on first use and so does not depend on the order of static
// initialization.
std::function<void()>& TipDisabler() {
  static std::function<void()> disable;
  return disable;
}

}  // namespace

// NonClientFrameView.

NonClientFrameView::NonClientFrameView(Widget* frame)
    : QWidget(frame), frame_(frame) {
  ZDCHECK(frame_);
}

QRect NonClientFrameView::GetBoundsForClientView() const {
  return ClientBoundsForFrame(size(), frame_ && frame_->IsMaximized());
}

QRect NonClientFrameView::GetWindowBoundsForClientBounds(
    const QRect& client) const {
  return WindowBoundsForClient(client, frame_ && frame_->IsMaximized());
}

// The client bounds come from the virtual getter, so a subclass that caches its own bounds is
// hit-tested against those. Border resizing is offered only if the delegate allows it and the
// window is not maximized.
HitArea NonClientFrameView::NonClientHitTest(QPoint point) const {
  const bool resizable =
      frame_ && frame_->delegate()->CanResize() && !frame_->IsMaximized();
  return FrameHitTest(size(), GetBoundsForClientView(), point, resizable);
}

// Moving and resizing are left to the window system, which follows the pointer from here on. Other
// buttons are ignored, so that Qt offers the press to the parent widget.
void NonClientFrameView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !frame_) {
    event->ignore();
    return;
  }
  const HitArea area = NonClientHitTest(event->position().toPoint());
  // A widget has no QWindow until its native window exists; there is nothing to move before that.
  QWindow* window = frame_->windowHandle();
  if (!window)
    return;
  if (area == HitArea::kCaption)
    window->startSystemMove();
  else if (Qt::Edges edges = EdgesOf(area))
    window->startSystemResize(edges);
}

// On the caption this switches between maximized and restored, for windows whose delegate permits
// maximizing; elsewhere on the frame it does nothing.
void NonClientFrameView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (frame_ && frame_->delegate()->CanMaximize() &&
      NonClientHitTest(event->position().toPoint()) == HitArea::kCaption) {
    if (frame_->IsMaximized())
      frame_->Restore();
    else
      frame_->Maximize();
  }
}

// ZembraStyleNonClientFrameView.

ZembraStyleNonClientFrameView::ZembraStyleNonClientFrameView(Widget* frame)
    : NonClientFrameView(frame) {}

void ZembraStyleNonClientFrameView::SetMinimumSize(int width, int height) {
  minimum_size_ = QSize(width, height);
  if (frame_)
    frame_->setMinimumSize(minimum_size_);
}

// The frame becomes the child's parent and deletes it in the end. The order of the calls matters:
// Layout matches children to title bar rectangles by index.
void ZembraStyleNonClientFrameView::AddTitleBarChild(QWidget* child) {
  child->setParent(this);
  // Qt hides a widget when its parent changes, so it has to be shown again.
  child->show();
  title_children_.push_back(child);
}

// Before the first Layout the cached rectangle is null and the bounds are computed by the base
// class instead.
QRect ZembraStyleNonClientFrameView::GetBoundsForClientView() const {
  return client_view_bounds_.isNull()
             ? NonClientFrameView::GetBoundsForClientView()
             : client_view_bounds_;
}

std::optional<QPolygon> ZembraStyleNonClientFrameView::GetWindowMask(
    QSize size) const {
  return SteppedWindowMask(size, frame_ && frame_->IsMaximized());
}

// Refreshes the cached client bounds, then places the title bar's children. It runs on each
// resize, and callers run it after changing a child's text or adding children.
void ZembraStyleNonClientFrameView::Layout() {
  client_view_bounds_ =
      ClientBoundsForFrame(size(), frame_ && frame_->IsMaximized());
  std::vector<QSize> preferred;
  // isVisible is false for all children while the window itself is not shown, so isHidden is asked
  // too: only a child hidden on purpose counts as 0 by 0. It still gets an entry, which keeps the
  // indexes in step. An invalid size hint of -1 by -1 is raised to 0 by 0.
  for (QWidget* child : title_children_)
    preferred.push_back(child->isVisible() || !child->isHidden()
                            ? child->sizeHint().expandedTo(QSize(0, 0))
                            : QSize(0, 0));
  const auto rects = LayoutTitleBar(width(), GetRightMargin(), preferred);
  for (size_t i = 0; i < title_children_.size(); ++i)
    title_children_[i]->setGeometry(rects[i]);
}

// The body colour goes down first, because the frame painted after it would otherwise be covered.
void ZembraStyleNonClientFrameView::PaintFrameBackground(QPainter* canvas) {
  canvas->fillRect(rect(), QColor::fromRgba(style::kBody));
  style::PaintFrame(canvas, rect(), frame_ && frame_->IsMaximized());
}

void ZembraStyleNonClientFrameView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintFrameBackground(&painter);
}

void ZembraStyleNonClientFrameView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

TitleBar AddTitleBar(ZembraStyleNonClientFrameView* frame,
                     ButtonListener* listener) {
  return AddTitleBar(frame, listener, nullptr,
                     {style::kCloseImages[0], style::kCloseImages[1],
                      style::kCloseImages[2], style::kCloseImages[3]});
}

// The widgets are made without a parent and pass to the frame through AddTitleBarChild, so the
// returned pointers are borrowed and end with the frame. Close images fill the button's states in
// list order: four ids become states 0 to 3.
TitleBar AddTitleBar(ZembraStyleNonClientFrameView* frame,
                     ButtonListener* listener,
                     const char* /*label_color: the caption's own*/,
                     std::initializer_list<int> close_images) {
  TitleBar bar;
  bar.icon = new QLabel();
  bar.icon->setPixmap(QPixmap::fromImage(ThemeImage(style::kCaptionIcon)));
  bar.label = new QLabel();
  // Left to itself, QLabel guesses whether a text is rich text, and a caption containing tags
  // would be rendered as markup.
  bar.label->setTextFormat(Qt::PlainText);  // a notice's caption
  style::StyleCaptionTitle(bar.label);
  bar.close = new ImageButton(listener);
  bar.close->setFocusPolicy(Qt::NoFocus);
  int state = 0;
  for (int id : close_images)
    bar.close->SetImage(state++, ThemeImage(id));
  frame->AddTitleBarChild(bar.icon);
  frame->AddTitleBarChild(bar.label);
  frame->AddTitleBarChild(bar.close);
  return bar;
}

void ZembraStyleMessageBoxNonClient::PaintFrameBackground(QPainter* canvas) {
  canvas->fillRect(rect(), QColor::fromRgba(style::kBody));
  style::PaintFrame(canvas, rect(), frame_ && frame_->IsMaximized());
}

// Unlike the base frame's stepped outline, this frame's mask is made from a plain rectangle; the
// tips and image frames below do the same.
std::optional<QPolygon> ZembraStyleMessageBoxNonClient::GetWindowMask(
    QSize size) const {
  return RectangleMask(size, frame_ && frame_->IsMaximized());
}

void ZembraStyleTipsNonClientFrameView::PaintFrameBackground(QPainter* canvas) {
  canvas->fillRect(rect(), QColor::fromRgba(style::kBody));
  style::PaintFrame(canvas, rect(), frame_ && frame_->IsMaximized());
}

std::optional<QPolygon> ZembraStyleTipsNonClientFrameView::GetWindowMask(
    QSize size) const {
  return RectangleMask(size, frame_ && frame_->IsMaximized());
}

ZembraStyleImageFrameView::ZembraStyleImageFrameView(Widget* frame,
                                                     int frame_image)
    : ZembraStyleNonClientFrameView(frame), frame_image_(frame_image) {}

void ZembraStyleImageFrameView::PaintFrameBackground(QPainter* canvas) {
  // The view's own picture over the solid background, under the kit's
  // caption and border.
  canvas->fillRect(rect(), QColor::fromRgba(kBackground));
  // The picture is drawn unscaled from the top left corner; where the window is larger, the solid
  // background remains.
  canvas->drawImage(QPoint(0, 0), ThemeImage(frame_image_));
  style::PaintFrame(canvas, rect(), frame_ && frame_->IsMaximized());
}

std::optional<QPolygon> ZembraStyleImageFrameView::GetWindowMask(
    QSize size) const {
  return RectangleMask(size, frame_ && frame_->IsMaximized());
}

// ZembraStyleView.

namespace {

// Passes presses on to the view's ButtonPressed, so a subclass can handle its own buttons there
// and leave the title bar's to the base class.
class Relay : public ButtonListener {
 public:
  explicit Relay(ZembraStyleView* view) : view_(view) {}
  void ButtonPressed(QWidget* sender) override { view_->ButtonPressed(sender); }

 private:
  ZembraStyleView* view_;
};

ImageButton* MakeImageButton(ButtonListener* listener,
                             std::initializer_list<int> ids) {
  auto* button = new ImageButton(listener);
  int state = 0;
  for (int id : ids)
    button->SetImage(state++, ThemeImage(id));
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// Replaces the images from state 0 upwards; states beyond the end of the list keep what they had.
void SetButtonImages(ImageButton* button, std::initializer_list<int> ids) {
  int state = 0;
  for (int id : ids)
    button->SetImage(state++, ThemeImage(id));
}

}  // namespace

ZembraStyleView::ZembraStyleView(QWidget* parent,
                                 ZembraStyleViewObserver* observer,
                                 bool modal,
                                 bool initially_closable,
                                 bool can_maximize,
                                 int frame_image)
    : observer_(observer),
      client_view_(initially_closable),
      modal_(modal),
      can_maximize_(can_maximize),
      frame_image_(frame_image) {
  auto* relay = new Relay(this);
  // Kept as a property so that the destructor and SyncCompleteTipView's constructor can find the
  // relay. It is stored as a void pointer made from a Relay*, and must be cast back to exactly
  // that type first.
  setProperty("qui_relay", QVariant::fromValue<void*>(relay));
  widget_ = new Widget(this, Widget::Params{parent, false, false, false});
  // The cast relies on the frame being one that CreateNonClientFrameView makes: both of its
  // choices derive from ZembraStyleNonClientFrameView.
  auto* frame =
      static_cast<ZembraStyleNonClientFrameView*>(widget_->frame_view());
  title_icon_ = new QLabel();
  // A view with its own frame picture shows neither icon nor title text in its title bar; SetTitle
  // makes the same distinction.
  if (frame_image_ == 0)
    title_icon_->setPixmap(
        QPixmap::fromImage(ThemeImage(style::kCaptionIcon)));
  title_label_ = new QLabel();
  title_label_->setTextFormat(Qt::PlainText);  // a notice's caption
  style::StyleCaptionTitle(title_label_);
  close_button_ = MakeImageButton(
      relay, {style::kCloseImages[0], style::kCloseImages[1],
              style::kCloseImages[2], style::kCloseImages[3]});
  maximize_button_ = MakeImageButton(relay, {36704, 36705, 36706, 36707});
  minimize_button_ = MakeImageButton(relay, {36700, 36701, 36702, 36707});
  // The title bar's layout goes by this order: icon, title, close, maximize, minimize.
  frame->AddTitleBarChild(title_icon_);
  frame->AddTitleBarChild(title_label_);
  frame->AddTitleBarChild(close_button_);
  frame->AddTitleBarChild(maximize_button_);
  frame->AddTitleBarChild(minimize_button_);
  frame->Layout();
  Layout();
}

ZembraStyleView::~ZembraStyleView() {
  delete static_cast<Relay*>(property("qui_relay").value<void*>());
}

void ZembraStyleView::Show() {
  ZCHECK(widget_);
  widget_->Show();
}

// A rectangle with a zero width or height counts as not given, and its position is ignored too:
// the view is then centred on the primary screen at its size hint. Without a usable hint, as with
// a plain QWidget that has no layout, it opens at 400 by 200.
void ZembraStyleView::ShowAt(const QRect& r) {
  ZCHECK(widget_);
  if (r.width() != 0 && r.height() != 0) {
    widget_->SetBounds(r);
  } else {
    QSize size = sizeHint();
    if (!size.isValid() || size.isEmpty())
      size = QSize(400, 200);
    widget_->SetBounds(CentredIn(PrimaryScreenRect(), size));
  }
  widget_->Show();
}

void ZembraStyleView::Close() {
  ZCHECK(widget_);
  // Must come before the close, so that a view constructed with initially_closable false no longer
  // holds it back.
  client_view_.set_can_close(true);
  widget_->Close();
}

// The window title and icon are set for each view, but the label in the title bar only for views
// without a frame picture.
bool ZembraStyleView::SetTitle(const std::u16string& text) {
  if (!title_label_)
    return false;
  if (frame_image_ == 0)
    title_label_->setText(ToQString(text));
  widget_->setWindowTitle(ToQString(text));
  widget_->setWindowIcon(AppIcon());
  // The label's size hint follows its text, so the title bar is laid out anew.
  if (auto* frame = widget_->frame_view())
    frame->Layout();
  return true;
}

void ZembraStyleView::WindowClosing() {
  if (observer_)
    observer_->OnViewDone(this);
}

// Chooses the frame by frame_image_, where 0 means the plain styled frame. The widget becomes the
// frame's parent and so owns it.
NonClientFrameView* ZembraStyleView::CreateNonClientFrameView(Widget* widget) {
  ZembraStyleNonClientFrameView* frame =
      frame_image_ != 0
          ? new ZembraStyleImageFrameView(widget, frame_image_)
          : new ZembraStyleNonClientFrameView(widget);
  frame->SetMinimumSize(100, 50);
  return frame;
}

void ZembraStyleView::ButtonPressed(QWidget* sender) {
  if (sender == close_button_) {
    Close();
  } else if (sender == minimize_button_) {
    widget_->Minimize();
  } else if (sender == maximize_button_) {
    if (widget_->IsMaximized())
      widget_->Restore();
    else if (!widget_->IsMinimized())
      widget_->Maximize();
  }
}

// Gives the maximize button its restore images while the window is maximized. showing_restore_
// remembers which set is in place, so an ordinary resize returns early and loads no images. The
// first check covers calls made before the constructor has created the widget and the button.
void ZembraStyleView::Layout() {
  if (!widget_ || !maximize_button_)
    return;
  const bool maximized = widget_->IsMaximized();
  if (maximized == showing_restore_)
    return;
  showing_restore_ = maximized;
  if (maximized)
    SetButtonImages(maximize_button_, {36708, 36709, 36710, 36711});
  else
    SetButtonImages(maximize_button_, {36704, 36705, 36706, 36707});
}

void ZembraStyleView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void ZembraStyleView::mousePressEvent(QMouseEvent* event) {
  // Outside the shared hit area the frame takes the press (resizing).
  if (!PopupContentHitTest(size(), event->position().toPoint()))
    event->ignore();
}

// SyncCompleteTipView.

void SetSyncCompleteTipDisabler(std::function<void()> disable) {
  TipDisabler() = std::move(disable);
}

// The tip has no parent, is not modal, may be closed from the start and cannot be maximized. It
// keeps its own observer pointer for the confirm button.
SyncCompleteTipView::SyncCompleteTipView(ZembraStyleViewObserver* observer)
    : ZembraStyleView(nullptr, observer, false, true, false, 0),
      tip_observer_(observer) {
  auto* relay = static_cast<ButtonListener*>(
      static_cast<Relay*>(property("qui_relay").value<void*>()));
  confirm_button_ = new CustomTextButton(relay, LocalizedString(14904));
  style::StyleDialogButton(confirm_button_, /*primary=*/true);
  confirm_button_->setParent(this);
  second_button_ = new LocalTextButton(relay);
  second_button_->SetText(LocalizedString(14905));
  second_button_->setParent(this);
  // Hidden rather than removed: the title bar's layout then counts them as 0 by 0 and their places
  // in the order stay.
  minimize_button()->hide();
  maximize_button()->hide();
  confirm_button_->setGeometry(metrics::SyncCompleteTipView::kButtons[0]);
  second_button_->setGeometry(metrics::SyncCompleteTipView::kButtons[1]);
}

QSize SyncCompleteTipView::sizeHint() const {
  return metrics::SyncCompleteTipView::kSize;
}

// Only schedules a repaint; the text is wrapped and drawn in paintEvent.
void SyncCompleteTipView::SetText(const std::u16string& text) {
  text_ = text;
  update();
}

void SyncCompleteTipView::ShowAtCorner() {
  // The client area is the preferred size; the frame adds its title bar.
  const QRect client(QPoint(0, 0), sizeHint());
  const QSize size = WindowBoundsForClient(client, false).size();
  const QRect bounds = CornerBounds(PrimaryWorkArea(), size);
  // Changing a window flag hides a Qt widget, so this is done before ShowAt makes it visible.
  widget_->setWindowFlag(Qt::Tool, true);
  widget_->SetAlwaysOnTop(true);
  ShowAt(bounds);
}

// The base version is not called, so the observer gets no OnViewDone when the tip is merely
// dismissed; that call comes from the confirm button alone.
void SyncCompleteTipView::WindowClosing() {
  // The tip is shown once: closing it in any way turns it off.
  if (TipDisabler())
    TipDisabler()();
}

void SyncCompleteTipView::ButtonPressed(QWidget* sender) {
  if (sender == confirm_button_) {
    // The observer hears of the acceptance before the window closes (its
    // closing turns the tip off, which the acceptance still reads).
    confirmed_ = true;
    // The view is still used after this call, so the observer must not delete it in OnViewDone.
    if (tip_observer_)
      tip_observer_->OnViewDone(this);
    Close();
  } else if (sender == second_button_) {
    Close();
  } else {
    ZembraStyleView::ButtonPressed(sender);
  }
}

void SyncCompleteTipView::Layout() {
  ZembraStyleView::Layout();
  // The second button is created after the first, and both must exist by the time a layout runs
  // with the first one set.
  if (confirm_button_) {
    confirm_button_->setGeometry(metrics::SyncCompleteTipView::kButtons[0]);
    second_button_->setGeometry(metrics::SyncCompleteTipView::kButtons[1]);
  }
}

void SyncCompleteTipView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(0xFFFAFAFA));
  painter.drawImage(metrics::SyncCompleteTipView::kPicture, ThemeImage(39000));
  painter.setFont(BaseFont());
  painter.setPen(QColor::fromRgba(0xFF000000));
  DrawWrappedText(&painter, metrics::SyncCompleteTipView::kText,
                  ToQString(text_), Qt::AlignLeft | Qt::AlignTop);
}

// ViewsDelegate.

ViewsDelegate* ViewsDelegate::views_delegate = nullptr;

ViewsDelegate::ViewsDelegate() = default;

// Qt's clipboard belongs to the application object, so a QGuiApplication must exist and the caller
// must not delete the result.
QClipboard* ViewsDelegate::GetClipboard() const {
  return QGuiApplication::clipboard();
}

// Calling it again does nothing: a delegate already in place is kept.
void InstallViewsDelegate() {
  if (!ViewsDelegate::views_delegate)
    ViewsDelegate::views_delegate = new ViewsDelegate();
}

}  // namespace qui
