/*
 * Works out where a panel's client view sits in its window, how the window is shaped and what a
 * press on each part of it means. A resize runs Layout, which stores the client rectangle that hit
 * tests and the kit read back, and then places the children. Presses come in directly on the frame
 * or through an event filter on the window; both ways lead through NonClientHitTest to
 * StartWindowDrag. TitleRowFrameView adds a title row on top, built and placed by free functions
 * that other frames can call too. The geometry functions keep no state; the drag hook is shared by
 * the whole process.
 */
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

#include "client/common/check.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_mgr.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/view_base.h"
#include "client/qui/views/widget.h"

namespace {

// The static is built on first use, and the reference lets SetFrameDragHookForTesting assign to
// the same object that StartWindowDrag reads.
FrameDragHook& DragHook() {
  static FrameDragHook hook;
  return hook;
}

}  // namespace

// ---- Geometry ----

int PanelBorder(bool maximized) {
  return maximized ? 0 : 1;
}

// A 380 x 230 window with a 30-pixel title gives (1, 31, 378, 198), or (0, 30, 380, 200) when
// maximised. A window smaller than its own trim gives a size of 0, not a negative one.
QRect TitledClientBounds(QSize size, int title, bool maximized) {
  const int b = PanelBorder(maximized);
  return QRect(b, title + b, std::max(0, size.width() - 2 * b),
               std::max(0, size.height() - 2 * b - title));
}

// The client (1, 31, 378, 198) gives back (0, 0, 380, 230). Clamping moves the origin but leaves
// the size alone, so a client at (0, 0) still gets a window 2 wider and 32 taller.
QRect TitledWindowBounds(const QRect& client, int title, bool maximized) {
  const int b = PanelBorder(maximized);
  return QRect(std::max(0, client.x() - b), std::max(0, client.y() - b - title),
               client.width() + 2 * b, client.height() + 2 * b + title);
}

QRect CalcPanelClientBounds(QSize size, bool maximized) {
  return TitledClientBounds(size, 30, maximized);
}

QRect RegistrationClientBounds(QSize size) {
  return QRect(1, 1, std::max(0, size.width() - 2),
               std::max(0, size.height() - 2));
}

QRect RegistrationWindowBounds(const QRect& client) {
  return QRect(std::max(0, client.x() - 1), std::max(0, client.y() - 1),
               client.width() + 2, client.height() + 2);
}

// The points run clockwise from the left edge; at 100 x 50 the top edge goes from (2, 0) to (98,
// 0) and each corner is a plain diagonal. No value means no mask.
std::optional<QPolygon> TwoPixelCornerMask(QSize size, bool maximized) {
  if (maximized)
    return std::nullopt;
  const int w = size.width();
  const int h = size.height();
  QPolygon p;
  p << QPoint(0, 2) << QPoint(1, 1) << QPoint(2, 0) << QPoint(w - 2, 0)
    << QPoint(w - 1, 1) << QPoint(w, 2) << QPoint(w, h - 2)
    << QPoint(w - 1, h - 1) << QPoint(w - 2, h) << QPoint(2, h)
    << QPoint(1, h - 1) << QPoint(0, h - 2);
  return p;
}

// Each corner passes through a step, such as (1, 2), (1, 1), (2, 1) at the top left, which looks
// rounder than one diagonal.
std::optional<QPolygon> ThreePixelCornerMask(QSize size, bool maximized) {
  if (maximized)
    return std::nullopt;
  const int w = size.width();
  const int h = size.height();
  QPolygon p;
  p << QPoint(0, 3) << QPoint(1, 2) << QPoint(1, 1) << QPoint(2, 1)
    << QPoint(3, 0) << QPoint(w - 3, 0) << QPoint(w - 2, 1) << QPoint(w - 1, 1)
    << QPoint(w - 1, 2) << QPoint(w, 3) << QPoint(w, h - 3)
    << QPoint(w - 1, h - 2) << QPoint(w - 1, h - 1) << QPoint(w - 2, h - 1)
    << QPoint(w - 3, h) << QPoint(3, h) << QPoint(2, h - 1) << QPoint(1, h - 1)
    << QPoint(1, h - 2) << QPoint(0, h - 3);
  return p;
}

// The top corners match ThreePixelCornerMask, while the polygon runs straight through (w, h) and
// (0, h), so the bottom corners stay square.
std::optional<QPolygon> TopCornersMask(QSize size, bool maximized) {
  if (maximized)
    return std::nullopt;
  const int w = size.width();
  const int h = size.height();
  QPolygon p;
  p << QPoint(0, 3) << QPoint(1, 2) << QPoint(1, 1) << QPoint(2, 1)
    << QPoint(3, 0) << QPoint(w - 3, 0) << QPoint(w - 2, 1) << QPoint(w - 1, 1)
    << QPoint(w - 1, 2) << QPoint(w, 3) << QPoint(w, h) << QPoint(0, h);
  return p;
}

// With a border of 5, (10, 2) is top left, (2, 100) is left in a tall enough window, and (10, 10)
// is nothing: the 16-pixel corner zone lengthens the corners along the border strip but does not
// thicken it.
std::optional<qui::HitArea> FrameBorderHit(QSize size,
                                           QPoint p,
                                           int border,
                                           bool resizable) {
  if (!resizable)
    return std::nullopt;
  constexpr int kCorner = 16;
  const int w = size.width();
  const int h = size.height();
  const bool left = p.x() < border;
  const bool right = p.x() >= w - border;
  const bool top = p.y() < border;
  const bool bottom = p.y() >= h - border;
  const bool near_left = p.x() < kCorner;
  const bool near_right = p.x() >= w - kCorner;
  const bool near_top = p.y() < kCorner;
  const bool near_bottom = p.y() >= h - kCorner;
  // Corners come before edges because a corner point also meets a plain edge test, which would
  // otherwise win and allow resizing in one direction only.
  if ((top && near_left) || (left && near_top))
    return qui::HitArea::kTopLeft;
  if ((top && near_right) || (right && near_top))
    return qui::HitArea::kTopRight;
  if ((bottom && near_left) || (left && near_bottom))
    return qui::HitArea::kBottomLeft;
  if ((bottom && near_right) || (right && near_bottom))
    return qui::HitArea::kBottomRight;
  if (top)
    return qui::HitArea::kTop;
  if (bottom)
    return qui::HitArea::kBottom;
  if (left)
    return qui::HitArea::kLeft;
  if (right)
    return qui::HitArea::kRight;
  return std::nullopt;
}

// ---- PanelFrameView ----

PanelFrameView::PanelFrameView(qui::Widget* frame)
    : qui::NonClientFrameView(frame) {
  // The widget is frameless already: the frame it draws is this view.
  if (frame_)
    frame_->installEventFilter(this);
}

PanelFrameView::~PanelFrameView() = default;

int PanelFrameView::BorderWidth() const {
  return PanelBorder(IsWindowMaximized());
}

// A frame without a window counts as not maximised, so it gets the 1-pixel border.
bool PanelFrameView::IsWindowMaximized() const {
  return frame_ && frame_->IsMaximized();
}

// Before the first Layout this is a default QRect, which is empty.
QRect PanelFrameView::GetBoundsForClientView() const {
  return client_bounds_;
}

// A frame that overrides this must override GetWindowBoundsForClientBounds to match, or the two
// stop being inverses.
QRect PanelFrameView::ComputeClientBounds(QSize size) const {
  return TitledClientBounds(size, TitleHeight(), IsWindowMaximized());
}

QRect PanelFrameView::GetWindowBoundsForClientBounds(
    const QRect& client) const {
  return TitledWindowBounds(client, TitleHeight(), IsWindowMaximized());
}

qui::HitArea PanelFrameView::NonClientHitTest(QPoint point) const {
  if (!frame_ || !rect().contains(point))
    return qui::HitArea::kNowhere;
  // The delegate is asked on each hit test, so a change in its answer takes effect at the next
  // press.
  const bool resizable =
      frame_ && frame_->delegate()->CanResize() && !IsWindowMaximized();
  // The 5-pixel resize strip is wider than the drawn border and overlaps the title and client
  // areas, so it has to be tested before them.
  if (auto hit = FrameBorderHit(size(), point, 5, resizable))
    return *hit;
  // What is neither border strip nor client is caption, including the thin border of a window that
  // can't be resized.
  return client_bounds_.contains(point) ? qui::HitArea::kClient
                                        : qui::HitArea::kCaption;
}

void PanelFrameView::Layout() {
  // Stored before LayoutChildren runs, so an override can place its children from the new
  // rectangle.
  client_bounds_ = ComputeClientBounds(size());
  LayoutChildren();
}

void PanelFrameView::UpdateWindowIcon() {
  if (frame_)
    frame_->setWindowIcon(qui::AppIcon());
}

bool PanelFrameView::StartWindowDrag(qui::HitArea area) {
  // Areas that are not borders give no edges, which is how client and nowhere are turned down
  // below.
  const Qt::Edges edges = qui::EdgesOf(area);
  if (!frame_ || (area != qui::HitArea::kCaption && !edges))
    return false;
  if (DragHook()) {
    DragHook()(frame_, area);
    return true;
  }
  // The handle is null until the native window exists; the press then moves nothing but still
  // counts as handled.
  if (QWindow* window = frame_->windowHandle()) {
    if (area == qui::HitArea::kCaption)
      window->startSystemMove();
    else
      window->startSystemResize(edges);
  }
  return true;
}

void PanelFrameView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton &&
      StartWindowDrag(NonClientHitTest(event->position().toPoint()))) {
    // Accepting stops the press here. Left ignored, it would travel on to the window, where the
    // event filter would classify it a second time.
    event->accept();
    return;
  }
  event->ignore();
}

void PanelFrameView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

bool PanelFrameView::eventFilter(QObject* watched, QEvent* event) {
  // A press the panel's controls left reaches the window: the frame decides
  // what it means (the frame covers the window from its origin).
  if (watched == frame_ && event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::LeftButton &&
        StartWindowDrag(NonClientHitTest(press->position().toPoint())))
      return true;
  }
  // Presses that start no drag, such as other buttons or the client area, carry on to the window
  // as usual.
  return qui::NonClientFrameView::eventFilter(watched, event);
}

// ---- TitleRowFrameView ----

TitleRowFrameView::TitleRowFrameView(qui::Widget* frame, const Row& row)
    : PanelFrameView(frame),
      band_is_picture_(row.band_image != 0),
      title_gap_(row.title_gap) {
  if (band_is_picture_) {
    QLabel* picture = MakePictureView(row.band_image, this);
    // Lets the picture fill the wider geometry LayoutTitleRow may give it; otherwise the label
    // would draw it at its own size.
    picture->setScaledContents(true);
    band_ = picture;
  } else {
    band_ = new TitleBandView(this);
    // Presses on the band fall through to the frame and count as caption, so the window can be
    // dragged by it. MakePictureView and MakeTitleLabel set the same attribute.
    band_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Later children stack above earlier ones, so the band has to be created before the icon, title
  // and buttons it lies behind.
  icon_ = MakePictureView(row.icon_image, this);
  title_ = MakeTitleLabel(row.title, this);
  if (row.minimize)
    minimize_button_ =
        MakeFrameButton(this, {36700, 36701, 36702, 36703}, this);
  close_button_ = MakeFrameButton(this, {36712, 36713, 36714, 36715}, this);
}

std::optional<QPolygon> TitleRowFrameView::GetWindowMask(QSize size) const {
  return TwoPixelCornerMask(size, IsWindowMaximized());
}

void TitleRowFrameView::LayoutChildren() {
  LayoutTitleRow(width(), band_, band_is_picture_, icon_, title_, title_gap_,
                 minimize_button_, close_button_);
}

void TitleRowFrameView::paintEvent(QPaintEvent*) {
  PaintFrameGrey(this);
}

// ---- Title row pieces ----

void TitleBandView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The gradient spans the band's present height, so both end colours reach its edges whatever
  // that height is.
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, QColor(45, 45, 45));
  gradient.setColorAt(1, QColor(91, 90, 90));
  painter.fillRect(rect(), gradient);
}

qui::ImageButton* MakeFrameButton(qui::ButtonListener* listener,
                                  std::initializer_list<int> images,
                                  QWidget* parent) {
  auto* button = new qui::ImageButton(listener);
  int state = 0;
  // An image's position in the list is its button state: in {36712, 36713, 36714, 36715}, state 0
  // gets 36712 and state 3 gets 36715.
  for (int id : images)
    button->SetImage(state++, qui::ThemeImage(id));
  // A click on the button then leaves the keyboard focus where it was, for example in an edit box
  // of the panel.
  button->setFocusPolicy(Qt::NoFocus);
  button->setParent(parent);
  // Needed after setParent, which hides a widget as it changes its parent.
  button->show();
  return button;
}

QLabel* MakePictureView(int image_id, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(QPixmap::fromImage(qui::ThemeImage(image_id)));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

QLabel* MakeTitleLabel(const std::u16string& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Text that looks like markup is shown as written.
  label->setTextFormat(Qt::PlainText);
  label->setFont(qui::BaseFont());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(255, 255, 255));
  label->setPalette(palette);
  label->setText(qui::ToQString(text));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// With width 380, a 16-pixel square icon, a gap of 12 and two 20-pixel buttons, the icon goes to
// (12, 7), the title starts at 40, close sits at 356 and minimise at 332, leaving the title at
// most 292 pixels.
void LayoutTitleRow(int width,
                    QWidget* band,
                    bool band_at_own_size,
                    QWidget* icon,
                    QWidget* title,
                    int title_gap,
                    QWidget* minimize,
                    QWidget* close) {
  constexpr int kTitle = 30;
  if (band) {
    if (band_at_own_size) {
      // A picture band (a vertical shade) is drawn stretched over a window
      // wider than the picture, at its own size otherwise.
      const QSize own = band->sizeHint();
      // A 400-pixel picture is stretched to 416 in a 416-pixel window; a 500-pixel one keeps its
      // width and runs past the right edge.
      band->setGeometry(0, 0, std::max(width, own.width()), own.height());
    }
    else
      band->setGeometry(0, 0, width, kTitle);
  }
  int title_x = 12;
  if (icon) {
    const QSize s = icon->sizeHint();
    icon->setGeometry(12, (kTitle - s.height()) / 2, s.width(), s.height());
    title_x = 12 + s.width() + title_gap;
  }
  // Tracks the left edge of what is already placed, so the order close, minimise, title matters.
  // Without a close button, minimise takes the corner.
  int right = width;
  if (close) {
    const QSize s = close->sizeHint();
    close->setGeometry(width - s.width() - 4, 4, s.width(), s.height());
    right = close->x();
  }
  if (minimize) {
    const QSize s = minimize->sizeHint();
    minimize->setGeometry(right - s.width() - 4, 4, s.width(), s.height());
    right = minimize->x();
  }
  if (title) {
    const QSize s = title->sizeHint();
    // A long title is cut at the buttons, and one with no room left gets width 0.
    title->setGeometry(title_x, (kTitle - s.height()) / 2,
                       std::max(0, std::min(s.width(), right - title_x)),
                       s.height());
  }
}

void PaintFrameGrey(QWidget* frame) {
  QPainter painter(frame);
  painter.fillRect(frame->rect(), QColor(124, 124, 124));
}

void HandleCloseOnlyButtons(qui::Widget* window,
                            QWidget* sender,
                            QWidget* close_button,
                            QWidget* minimize_button) {
  // Turning away a null sender also keeps it from matching a frame's null minimise button.
  if (!window || !sender)
    return;
  if (sender == close_button)
    window->Close();
  else if (sender == minimize_button)
    window->Minimize();
}

// ---- Life cycle ----

void PostPanelCommand(unsigned command, const char* location) {
  // The task captures just the command number, so it can still run after the panel that posted it
  // has been destroyed.
  ZembraThread::PostTask(ZembraThread::UI,
                         platform::location(location, __FILE__, __LINE__),
                         [command] { UserMgr::Command(command, 0, 0); });
}

void AttachCloseDelegate(qui::ViewBase* panel) {
  qui::PanelWidget* widget = panel ? panel->widget() : nullptr;
  // The check's result is used as well, so a null panel or one without a window returns here
  // before the pointer is used.
  if (!ZDCHECK(widget))
    return;
  widget->set_close_delegate(panel);
}

void SetFrameDragHookForTesting(FrameDragHook hook) {
  DragHook() = std::move(hook);
}
