/*
 * Shows one notification pop-up drawn from a skin picture, slides it in on a timer and turns
 * clicks into calls on the queue. Open loads the skin, sets title and fonts and calls Show, which
 * fills slide_; from then on each timer tick advances slide_ and Place copies it to the window's
 * geometry. Painting lays out the full-size pop-up, shifts it by the slide's offset and stores the
 * shifted hit areas in areas_, which the mouse handlers read. A click therefore depends on the
 * last paint, and painting depends on a loaded skin.
 */
#include "tools/notify/taskbar_notify_wnd.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>

#include "client/qui/views/kit.h"
#include "platform/log/log.h"
#include "tools/notify/notify_queue.h"

namespace notify {

namespace {

// For the title and the body text; the view link and the header set their own pens.
const QColor kTextColour(7, 55, 99);
constexpr int kSkinHeight = kPopupHeight;

// Tall fills and blits are drawn in bands of rows: Qt spreads one of 96 rows
// or more over its thread pool, whose hand-back ThreadSanitizer cannot see
// in the uninstrumented library, and a pop-up this small gains nothing by it.
constexpr int kBandRows = 64;

// QRect's bottom() is the last row inside the rectangle, hence the <= and the + 1. 172 rows come
// out as bands of 64, 64 and 44; an empty rectangle has its bottom above its top and draws
// nothing.
void FillBanded(QPainter* p, const QRect& r, const QColor& colour) {
  for (int y = r.top(); y <= r.bottom(); y += kBandRows)
    p->fillRect(
        QRect(r.left(), y, r.width(), std::min(kBandRows, r.bottom() + 1 - y)),
        colour);
}

// `source` in logical pixels of `image`.
void DrawBanded(QPainter* p, QPoint at, const QImage& image, QRect source) {
  // Source and target advance by the same y, so the bands join without a gap or an overlap.
  for (int y = 0; y < source.height(); y += kBandRows) {
    const int rows = std::min(kBandRows, source.height() - y);
    qui::DrawImagePart(
        p, QRect(at.x(), at.y() + y, source.width(), rows), image,
        QRect(source.x(), source.y() + y, source.width(), rows));
  }
}

// Rect's right and bottom lie just outside it, so the size is passed on rather than the corners:
// {222, 0, 252, 25} becomes 30 x 25 at 222, 0.
QRect ToQRect(const Rect& r) {
  return QRect(r.left, r.top, r.width(), r.height());
}

// Word-wrapped text (broken inside a word when a word is too long) in `box`,
// from its top; the last line that fits ends with an ellipsis when text is
// left over. Answers the height drawn.
int DrawWrapped(QPainter* painter, const QString& text, const QRect& box) {
  if (box.width() <= 0 || box.height() <= 0 || text.isEmpty())
    return 0;
  const QFontMetrics metrics(painter->font());
  QTextLayout layout(text, painter->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<std::pair<int, int>> lines;  // start, length
  for (;;) {
    // An invalid line means that the text is used up. The width has to be set before the start and
    // length are read, as it decides where the line breaks.
    QTextLine line = layout.createLine();
    if (!line.isValid())
      break;
    line.setLineWidth(box.width());
    lines.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  const int pitch = metrics.lineSpacing();
  // At least one line is drawn even in a box lower than a line, and a pitch of 0 cannot divide. A
  // box 71 high with a pitch of 14 takes 5 lines.
  const int fit = std::max(1, box.height() / std::max(1, pitch));
  const int shown = std::min<int>(fit, static_cast<int>(lines.size()));
  for (int i = 0; i < shown; ++i) {
    QString piece = text.mid(lines[i].first, lines[i].second);
    // The last shown line is given all the text that is left, not just its own piece: the piece
    // alone would fit the width and get no ellipsis.
    if (i == shown - 1 && shown < static_cast<int>(lines.size()))
      piece = metrics.elidedText(text.mid(lines[i].first), Qt::ElideRight,
                                 box.width());
    painter->drawText(
        QRect(box.left(), box.top() + i * pitch, box.width(), pitch),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, piece.trimmed());
  }
  // Capped because the one guaranteed line may be higher than the box: pitch 17 in a box of 15
  // answers 15.
  return std::min(shown * pitch, box.height());
}

}  // namespace

void PostClose(QWidget* window) {
  if (!window)
    return;
  // The close runs from the event loop, after the handler that asked for it has returned. With the
  // window as context, Qt drops the call if the window is destroyed first.
  QMetaObject::invokeMethod(
      window, [window] { window->close(); }, Qt::QueuedConnection);
}

CTaskbarNotifyWnd::CTaskbarNotifyWnd()
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                  Qt::WindowDoesNotAcceptFocus) {
  OnCreate();
}

void CTaskbarNotifyWnd::OnCreate() {
  // The window has no parent to delete it, so closing is what frees it; it must therefore be
  // created with new, as Open does.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Without tracking, Qt reports moves only while a button is held, and neither the close button's
  // hover picture nor the hand cursor would appear.
  setMouseTracking(true);
}

CTaskbarNotifyWnd::~CTaskbarNotifyWnd() = default;

bool CTaskbarNotifyWnd::LoadSkin(const std::string& picture_path) {
  // On a high-DPI screen the picture drawn at 2x ("<name>@2x.png" beside
  // it), when there is one.
  QString path = QString::fromStdString(picture_path);
  int scale = 1;
  if (qui::ImageScale() == 2 && path.endsWith(QStringLiteral(".png"))) {
    const QString sharp = path.left(path.size() - 4) + QStringLiteral("@2x.png");
    QImage probe;
    if (probe.load(sharp)) {
      path = sharp;
      scale = 2;
    }
  }
  QImage image;
  if (!image.load(path)) {
    ZLOG_WARNING("the pop-up's skin cannot be loaded: " + picture_path);
    return false;
  }
  // The loop below reads rows as QRgb, which needs this 32-bit format whatever the file holds.
  skin_ = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Sizes are in real pixels here: 10 x 172 at scale 1, 20 x 344 at scale 2. The null image left
  // on failure makes OnPaint draw nothing.
  if (skin_.isNull() || skin_.width() < 10 * scale ||
      skin_.height() < kSkinHeight * scale) {
    skin_ = QImage();
    return false;
  }
  // With the ratio set, the drawing code uses the same logical coordinates for both pictures.
  skin_.setDevicePixelRatio(scale);
  // The middle column stretched once, nearest pixel, as the window is always
  // 252 wide once shown.
  middle_ = QImage(246 * scale, kSkinHeight * scale,
                   QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < kSkinHeight * scale; ++y) {
    const QRgb* from = reinterpret_cast<const QRgb*>(skin_.constScanLine(y));
    QRgb* to = reinterpret_cast<QRgb*>(middle_.scanLine(y));
    // Spreads the 4 middle columns over 246 by integer division. At scale 1, x 0 to 61 reads
    // column 3, x 62 starts column 4 and x 245 reads column 6; at scale 2 the columns read are 6
    // to 13.
    for (int x = 0; x < 246 * scale; ++x)
      to[x] = from[3 * scale + x * 4 / 246];
  }
  middle_.setDevicePixelRatio(scale);
  return true;
}

bool CTaskbarNotifyWnd::SetSize() {
  resize(kPopupWidth, kPopupHeight);
  return true;
}

// `tenths` is the size in tenths of a point: 90 is 9 points, 12 pixels at 96 dpi and 15 at 120.
// `style` is a sum of FontStyle bits.
QFont CTaskbarNotifyWnd::MakeFont(const QString& face,
                                  int tenths,
                                  int style) const {
  QScreen* screen = QGuiApplication::primaryScreen();
  const int dpi = screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
  // The face first, then the kit's UI font (a CJK-capable fallback).
  QFont font = qui::BaseFont();
  QStringList families = {face};
  families +=
      font.families().isEmpty() ? QStringList{font.family()} : font.families();
  font.setFamilies(families);
  font.setPixelSize(std::max(1, FontPixelHeight(tenths, dpi)));
  font.setWeight(style & kBold ? QFont::Bold : QFont::Normal);
  font.setItalic(style & kItalic);
  font.setUnderline(style & kUnderline);
  return font;
}

void CTaskbarNotifyWnd::SetTitleFont(const QString& face,
                                     int tenths,
                                     int style) {
  title_font_ = MakeFont(face, tenths, style);
}

void CTaskbarNotifyWnd::SetTextFont(const QString& face,
                                    int tenths,
                                    int style) {
  text_font_ = MakeFont(face, tenths, style);
}

void CTaskbarNotifyWnd::Show(const std::u16string& text,
                             uint32_t show_time_ms) {
  NotifyQueue::Instance()->ReportShown();
  text_ = text;
  show_time_ms_ = show_time_ms;
  const QRect work = qui::PrimaryWorkArea();
  const QRect screen = qui::PrimaryScreenRect();
  // QRect's right() would be one pixel short of the edge Rect expects, so left + width is used: a
  // work area 1920 wide ends at 1920, not 1919.
  const Rect area{work.left(), work.top(), work.left() + work.width(),
                  work.top() + work.height()};
  slide_ = StartSlide(area, screen.width(), screen.height(), show_time_ms);
  // Placed before it is shown, so that the first visible frame is the start of the slide and not
  // the full size Open has set.
  Place();
  show();
  timer_.start(FROM_HERE, slide_.interval_ms, [this] { OnTimer(); });
}

// slide_ holds the position before the offset: with the taskbar at the bottom of a 1920 wide
// screen, x 1668 puts the window at 1666.
void CTaskbarNotifyWnd::Place() {
  setGeometry(slide_.x - kPlaceOffsetX, slide_.y, slide_.width, slide_.height);
}

// One step of the slide. Place also runs after the final step, which can still correct the size:
// the bottom slide goes from 174 rows to its final 172 there.
void CTaskbarNotifyWnd::OnTimer() {
  state_ = kAppearing;
  SlideTick(&slide_);
  if (slide_.finished) {
    timer_.stop();
    state_ = kShown;
  }
  Place();
}

void CTaskbarNotifyWnd::HideAndClose() {
  if (state_ == kAppearing)
    timer_.stop();
  setGeometry(0, 0, 0, 0);
  hide();
  state_ = kIdle;
  PostClose(this);
}

void CTaskbarNotifyWnd::paintEvent(QPaintEvent*) {
  OnPaint();
}

// Turns a layout rectangle into window coordinates. With 30 rows out from the top the offset is
// -142, so the view link {200, 146, 239, 159} is hit at {200, 4, 239, 17}. Empty ones stay as they
// are.
static Rect Moved(const Rect& r, const Offset& o) {
  return r.empty() ? r
                   : Rect{r.left + o.x, r.top + o.y, r.right + o.x,
                          r.bottom + o.y};
}

void CTaskbarNotifyWnd::OnPaint() {
  if (skin_.isNull())
    return;
  QPainter p(this);
  FillBanded(&p, rect(), Qt::white);
  // The whole pop-up is laid out at its full size; while it slides in the
  // window shows the part that has come out.
  const int right = kPopupWidth;
  const int bottom = kPopupHeight;
  const Offset offset = SlidePaintOffset(slide_.edge, width(), height());
  p.translate(offset.x, offset.y);
  // Edges with their alpha over white; the middle copied as it is.
  DrawBanded(&p, QPoint(0, 0), skin_, QRect(0, 0, 3, kSkinHeight));
  // The right edge starts at 249, which is 3 + 246, and completes the width of 252.
  DrawBanded(&p, QPoint(249, 0), skin_, QRect(7, 0, 3, kSkinHeight));
  // Source mode replaces the white below instead of blending with it. It must be undone before the
  // text and sprites, which need their alpha.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  DrawBanded(&p, QPoint(3, 0), middle_, QRect(0, 0, 246, kSkinHeight));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);

  // Title, centred once measured (never left of the body's edge), cut
  // with an ellipsis at right - 26.
  p.setFont(title_font_);
  p.setPen(kTextColour);
  const QString title = windowTitle();
  const QFontMetrics title_metrics(title_font_);
  // Measured once, so the title does not move between paints. 0 can stand for "not yet measured"
  // because the result is at least 23; a title 100 wide starts at 76.
  if (title_x_ == 0)
    title_x_ = CentredTitleX(right, title_metrics.horizontalAdvance(title));
  const PopupLayout layout =
      LayoutPopup(right, bottom, title_x_, title_metrics.height());
  drawn_title_ = title_metrics.elidedText(title, Qt::ElideRight,
                                          layout.title_draw.width());
  p.drawText(ToQRect(layout.title_draw),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, drawn_title_);

  // Body text, the view icon and link, the header and the logo.
  p.setFont(text_font_);
  // The height really used becomes the clickable body area below, so a click under a short text
  // hits nothing.
  const int text_height =
      DrawWrapped(&p, qui::ToQString(text_), ToQRect(layout.body));
  qui::DrawImagePart(&p, QRect(right - 52, bottom - 26, 13, 16), skin_,
                     QRect(10, 29, 13, 16));
  p.setPen(Qt::black);
  DrawWrapped(&p, qui::ToQString(qui::LocalizedStringOr(kViewLinkText, u"查看")),
              QRect(right - 37, bottom - 26, 37, 15));
  // The header on the caption's blue, in the caption's white.
  p.setPen(Qt::white);
  DrawWrapped(&p,
              qui::ToQString(qui::LocalizedStringOr(kHeaderText, u"Zembra消息")),
              QRect(24, 7, right - 26 - 24, 34));
  qui::DrawImagePart(&p, QRect(5, 5, 16, 18), skin_, QRect(24, 27, 16, 18));
  // The close button last: nothing is ever drawn over it.
  qui::DrawImagePart(&p, QRect(layout.close_sprite_x, 0, 30, 25), skin_,
                     QRect(10 + 30 * close_state_, 0, 30, 25));

  // The hit areas where they are shown.
  areas_.title = Moved(layout.title, offset);
  areas_.close = Moved(layout.close, offset);
  areas_.view = Moved(layout.view, offset);
  areas_.content = Moved(ContentRect(right, text_height), offset);
}

void CTaskbarNotifyWnd::mouseMoveEvent(QMouseEvent* event) {
  OnMouseMove(event->position().toPoint());
}

void CTaskbarNotifyWnd::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    OnLButtonDown(event->position().toPoint());
}

void CTaskbarNotifyWnd::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    OnLButtonUp(event->position().toPoint());
}

// Hover changes close_state_ only from 0 to 1, so a pressed button (2) keeps its picture while the
// mouse moves inside it; leaving resets either state. The state picks the sprite column: 10, 40 or
// 70.
void CTaskbarNotifyWnd::OnMouseMove(QPoint at) {
  const bool in_close =
      !areas_.close.empty() && areas_.close.contains(at.x(), at.y());
  if (in_close && close_state_ == 0) {
    close_state_ = 1;
    // repaint() paints at once, clipped to the button, and only on a change of state.
    repaint(ToQRect(areas_.close));
  } else if (!in_close && close_state_ != 0) {
    close_state_ = 0;
    repaint(ToQRect(areas_.close));
  }
  if (HitTest(areas_, at.x(), at.y()) != HitArea::kNone) {
    setCursor(Qt::PointingHandCursor);
    hand_cursor_ = true;
  } else if (hand_cursor_) {
    unsetCursor();
    hand_cursor_ = false;
  }
}

// Pressing changes only the picture; the action is taken on release.
void CTaskbarNotifyWnd::OnLButtonDown(QPoint at) {
  if (!areas_.close.empty() && areas_.close.contains(at.x(), at.y())) {
    close_state_ = 2;
    repaint(ToQRect(areas_.close));
  }
}

// The place of the release decides. The close button neither reports a click nor opens the page;
// the other areas do both before the queue hears of the close.
void CTaskbarNotifyWnd::OnLButtonUp(QPoint at) {
  NotifyQueue* queue = NotifyQueue::Instance();
  switch (HitTest(areas_, at.x(), at.y())) {
    case HitArea::kClose:
      queue->OnWindowClosed();
      PostClose(this);
      break;
    case HitArea::kContent:
    case HitArea::kView:
    case HitArea::kTitle:
      queue->ReportClicked();
      queue->OpenUrlInBrowser();
      queue->OnWindowClosed();
      HideAndClose();
      break;
    case HitArea::kNone:
      break;
  }
}

void NotifyPopup::Open(const NotifyMessage& message,
                       const std::string& picture_path) {
  auto* window = new CTaskbarNotifyWnd();
  if (!window->LoadSkin(picture_path)) {
    // Never shown or closed, so it would not delete itself.
    delete window;
    PostQuit(0);
    return;
  }
  // A QPointer, which turns null when the window deletes itself; SetVisible and Close then do
  // nothing.
  window_ = window;
  window->setWindowTitle(qui::ToQString(message.title));
  window->setGeometry(0, 0, kPopupWidth, kPopupHeight);
  window->SetSize();
  window->SetTitleFont(QStringLiteral("Tahoma"), 90, CTaskbarNotifyWnd::kBold);
  window->SetTextFont(QStringLiteral("Tahoma"), 90, 0);
  // Last, because the first paint fixes the title's position from the title and font set above.
  window->Show(message.content, kShowTimeMs);
}

void NotifyPopup::SetVisible(bool visible) {
  if (window_)
    window_->setVisible(visible);
}

// The handle is empty at once, while the window lives on until its queued close runs.
void NotifyPopup::Close() {
  PostClose(window_.data());
  window_.clear();
}

}  // namespace notify
