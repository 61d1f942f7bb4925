/*
 * Computes where the border, the resize areas and the cut corners lie and applies these figures to
 * the live window. The geometry functions depend on their arguments alone; OpaqueFinderFrameView
 * feeds them its own size and the frame's maximised state. Layout has to run after a change of
 * either, since it stores the client rectangle that GetBoundsForClientView returns and
 * NonClientHitTest subtracts. The overlay view is laid out from the window's resizeEvent, and its
 * presence alone switches the resize areas off in the hit test.
 */
#include "client/finder/views/finder_frame_view.h"

#include <QPainter>

#include <algorithm>
#include <mutex>

#include "client/coresync/download_service.h"
#include "client/finder/views/finder_frame.h"
#include "client/qui/views/kit.h"
#include "interfaces/plexa.h"

namespace finder_frame_geometry {

namespace {
constexpr int kTopResizeHeight = 5;
constexpr int kResizeBorder = 5;
constexpr int kCornerHeight = 16;
constexpr int kCornerWidth = 16;
}  // namespace

int BorderThickness(bool maximized) {
  return maximized ? 0 : 1;
}

// A 1100 x 700 window gives (1, 0, 1098, 699), and the full (0, 0, 1100, 700) maximised. The clamp
// to 0 matters for tiny windows: a width of 1 would otherwise give -1.
QRect ClientBounds(QSize size, bool maximized) {
  const int b = BorderThickness(maximized);
  return QRect(b, 0, std::max(0, size.width() - 2 * b),
               std::max(0, size.height() - b));
}

// Undoes ClientBounds: (1, 0, 1098, 699) becomes (0, 0, 1100, 700). The clamp moves the origin and
// leaves the size alone, so a client at x = 0 gives a window at x = 0 that is still 2 pixels
// wider.
QRect WindowBoundsForClient(const QRect& client, bool maximized) {
  const int b = BorderThickness(maximized);
  return QRect(std::max(0, client.x() - b), std::max(0, client.y()),
               client.width() + 2 * b, client.height() + b);
}

// The floor applies to the width alone: a view minimum of 100 x 50 becomes 202 x 51, or 200 x 50
// maximised.
QSize MinimumSize(QSize view_minimum, bool maximized) {
  const int b = BorderThickness(maximized);
  return QSize(std::max(view_minimum.width() + 2 * b, 200 + 2 * b),
               view_minimum.height() + b);
}

std::optional<QPolygon> WindowMask(QSize size, bool maximized) {
  if (maximized)
    return std::nullopt;
  const int w = size.width(), h = size.height();
  QPolygon p;
  // Clockwise from the left edge, each corner taking 5 pixels off both of its sides. In a 100 x 80
  // window the top edge runs from x = 5 to 95 and the sides from y = 5 to 75.
  p << QPoint(0, 5) << QPoint(1, 4) << QPoint(1, 3) << QPoint(2, 2)
    << QPoint(3, 1) << QPoint(4, 1) << QPoint(5, 0) << QPoint(w - 5, 0)
    << QPoint(w - 4, 1) << QPoint(w - 3, 1) << QPoint(w - 2, 2)
    << QPoint(w - 1, 3) << QPoint(w - 1, 4) << QPoint(w, 5) << QPoint(w, h - 5)
    << QPoint(w - 1, h - 5) << QPoint(w - 1, h - 3) << QPoint(w - 2, h - 3)
    << QPoint(w - 2, h - 2) << QPoint(w - 3, h - 2) << QPoint(w - 3, h - 1)
    << QPoint(w - 5, h - 1) << QPoint(w - 5, h) << QPoint(5, h)
    << QPoint(5, h - 1) << QPoint(3, h - 1) << QPoint(3, h - 2)
    << QPoint(2, h - 2) << QPoint(2, h - 3) << QPoint(1, h - 3)
    << QPoint(1, h - 5) << QPoint(0, h - 5);
  return p;
}

qui::HitArea ResizeHitTest(QSize size, QPoint point, bool can_resize) {
  using qui::HitArea;
  const int w = size.width(), h = size.height();
  const int x = point.x(), y = point.y();
  HitArea area;
  // The side strips are tested first, so a corner reaches 16 pixels down from the top but 5 up
  // from the bottom; along the top and bottom edges it reaches 16 inwards. In a 100 x 100 window
  // (2, 10) and (10, 2) are top left, (2, 90) is left, (2, 96) and (10, 97) are bottom left.
  if (x < kResizeBorder) {
    area = y < kCornerHeight        ? HitArea::kTopLeft
           : y >= h - kResizeBorder ? HitArea::kBottomLeft
                                    : HitArea::kLeft;
  } else if (x >= w - kResizeBorder) {
    area = y < kCornerHeight        ? HitArea::kTopRight
           : y >= h - kResizeBorder ? HitArea::kBottomRight
                                    : HitArea::kRight;
  } else if (y < kTopResizeHeight) {
    area = x < kCornerWidth        ? HitArea::kTopLeft
           : x >= w - kCornerWidth ? HitArea::kTopRight
                                   : HitArea::kTop;
  } else if (y >= h - kResizeBorder) {
    area = x < kCornerWidth        ? HitArea::kBottomLeft
           : x >= w - kCornerWidth ? HitArea::kBottomRight
                                   : HitArea::kBottom;
  } else {
    return HitArea::kNowhere;
  }
  return can_resize ? area : HitArea::kNowhere;
}

}  // namespace finder_frame_geometry

namespace geo = finder_frame_geometry;

// ---- OpaqueFinderFrameView ----

OpaqueFinderFrameView::OpaqueFinderFrameView(FinderFrame* frame)
    : qui::NonClientFrameView(frame), finder_frame_(frame) {}

bool OpaqueFinderFrameView::maximized() const {
  return finder_frame_ && finder_frame_->IsMaximized();
}

QRect OpaqueFinderFrameView::GetBoundsForClientView() const {
  return client_view_bounds_;
}

QRect OpaqueFinderFrameView::GetWindowBoundsForClientBounds(
    const QRect& client) const {
  return geo::WindowBoundsForClient(client, maximized());
}

QSize OpaqueFinderFrameView::GetMinimumSize() const {
  // Used until the window has contents. After that the explicit minimum and the hint are combined
  // per dimension: 800 x 700 and 900 x 500 give 900 x 700.
  QSize view_minimum(878, 600);
  if (finder_frame_ && finder_frame_->contents_view())
    view_minimum = finder_frame_->contents_view()->minimumSize().expandedTo(
        finder_frame_->contents_view()->minimumSizeHint());
  return geo::MinimumSize(view_minimum, maximized());
}

void OpaqueFinderFrameView::Layout() {
  client_view_bounds_ = geo::ClientBounds(size(), maximized());
}

std::optional<QPolygon> OpaqueFinderFrameView::GetWindowMask(QSize size) const {
  return geo::WindowMask(size, maximized());
}

qui::HitArea OpaqueFinderFrameView::NonClientHitTest(QPoint point) const {
  if (!rect().contains(point))
    return qui::HitArea::kNowhere;
  const bool overlay = finder_frame_ && finder_frame_->HasOverlay();
  const qui::HitArea resize = geo::ResizeHitTest(size(), point, !maximized());
  if (resize != qui::HitArea::kNowhere && !overlay)
    return resize;
  qui::HitArea area = qui::HitArea::kNowhere;
  // The main view expects its own coordinates: with the client at (1, 0), window x = 50 is asked
  // as 49. This relies on Layout having run for the current state.
  if (finder_frame_)
    area =
        finder_frame_->MainViewHitTest(point - client_view_bounds_.topLeft());
  return area == qui::HitArea::kNowhere ? qui::HitArea::kCaption : area;
}

void OpaqueFinderFrameView::paintEvent(QPaintEvent*) {
  if (maximized())
    return;
  QPainter p(this);
  const int W = width(), H = height();
  auto img = [](int id) { return qui::ThemeImage(id); };
  auto w = [](const QImage& i) { return qui::LogicalSize(i).width(); };
  auto h = [](const QImage& i) { return qui::LogicalSize(i).height(); };
  auto tile = [&](const QImage& i, QRect r) {
    // Also covers corner images taller than the part they cap: a negative height makes the
    // rectangle empty and nothing is tiled.
    if (!i.isNull() && !r.isEmpty())
      p.drawTiledPixmap(r, QPixmap::fromImage(i));
  };
  const QImage i36907 = img(36907), i36908 = img(36908), i37652 = img(37652),
               i36905 = img(36905), i36903 = img(36903), i36901 = img(36901),
               i36902 = img(36902), i37651 = img(37651), i36904 = img(36904);
  p.drawImage(QPoint(0, 0), i36907);
  p.drawImage(QPoint(W - w(i36908), 0), i36908);
  // Each side is tiled in two parts that meet at y = 50, with different images above and below. A
  // top corner 10 pixels high leaves 40 for the upper part; the lower one ends where the bottom
  // corner begins.
  tile(i37652, QRect(W - w(i37652), h(i36908), w(i37652), 50 - h(i36908)));
  tile(i36905, QRect(W - w(i36905), 50, w(i36905), H - h(i36903) - 50));
  p.drawImage(QPoint(W - w(i36903), H - h(i36903)), i36903);
  tile(i36901,
       QRect(w(i36902), H - h(i36901), W - w(i36903) - w(i36902), h(i36901)));
  p.drawImage(QPoint(0, H - h(i36902)), i36902);
  tile(i37651, QRect(0, h(i36907), w(i37651), 50 - h(i36907)));
  tile(i36904, QRect(0, 50, w(i36904), H - h(i36902) - 50));
}

// ---- OverlayNonClientView ----

OverlayNonClientView::OverlayNonClientView(FinderFrame* frame_owner,
                                           OpaqueFinderFrameView* frame_view)
    : frame_owner_(frame_owner), frame_view_(frame_view) {}

void OverlayNonClientView::SetOverlay(QWidget* overlay) {
  overlay_ = overlay;
  if (overlay && frame_owner_) {
    // The window owns the overlay from here on. setParent also hides a widget, hence the show()
    // after it. If the overlay is deleted elsewhere, the QPointer becomes null and HasOverlay
    // turns false by itself.
    overlay->setParent(frame_owner_);
    overlay->show();
  }
  Layout();
}

void OverlayNonClientView::Layout() {
  if (overlay_ && frame_owner_) {
    overlay_->setGeometry(frame_owner_->rect());
    overlay_->raise();
  }
}

// ---- UsbScanOnce ----

UsbScanOnce* UsbScanOnce::GetInstance() {
  // A local static is initialised once even when threads race for it. It is not deleted, so calls
  // made late during exit still find it.
  static UsbScanOnce* instance = new UsbScanOnce();
  return instance;
}

void UsbScanOnce::Run() {
  if (scanned_)
    return;
  // Set before the service is looked up: the first call counts as the scan even when there is no
  // service or no USB import, and later calls return at once.
  scanned_ = true;
  DownloadService* service = DownloadService::GetInstance();
  if (IUsbImport* usb = service ? service->usb_import() : nullptr)
    usb->ScanUsbDevice();
}
