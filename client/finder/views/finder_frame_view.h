// The file browser window's painted frame and what hangs on it:
//
// - finder_frame_geometry: the frame's figures as pure functions (a border
//   of 1 pixel on the left, right and bottom, none at the top and none
//   while maximised; the window shape with cut corners; the resize areas).
// - OpaqueFinderFrameView: the frame view of FinderFrame; points off its
//   resize areas are answered by the main view's hit test.
// - OverlayNonClientView: an optional view over the whole window; while it
//   is set the frame gives up its resize areas.
// - UsbScanOnce: the one USB device scan per process.
//
// Thread-safety: the UI thread (UsbScanOnce::GetInstance from any).
#pragma once

#include <QPointer>
#include <QPolygon>
#include <QRect>
#include <QSize>

#include <optional>

#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/styled_frames.h"

class FinderFrame;

namespace finder_frame_geometry {

// Border thickness: 1, or 0 maximised (or full screen).
int BorderThickness(bool maximized);
// The client view in a window of `size`: (b, 0, W - 2b, H - b).
QRect ClientBounds(QSize size, bool maximized);
// The window rectangle for a client rectangle: (x - b, y, w + 2b, h + b),
// never left of 0 or above 0.
QRect WindowBoundsForClient(const QRect& client, bool maximized);
// The main view's minimum plus the border, at least 200 + 2b wide.
QSize MinimumSize(QSize view_minimum, bool maximized);
// The window shape: diagonal cuts at the top corners, steps at the bottom
// ones; none while maximised.
std::optional<QPolygon> WindowMask(QSize size, bool maximized);
// The resize areas: top 5, sides 5, corners 16; kNowhere off them (and
// everywhere while the window may not be resized).
qui::HitArea ResizeHitTest(QSize size, QPoint point, bool can_resize);

}  // namespace finder_frame_geometry

class OpaqueFinderFrameView : public qui::NonClientFrameView {
 public:
  explicit OpaqueFinderFrameView(FinderFrame* frame);

  QRect GetBoundsForClientView() const override;
  QRect GetWindowBoundsForClientBounds(const QRect& client) const override;
  // Off the resize areas (or with an overlay) the main view answers; its
  // kNowhere is the caption.
  qui::HitArea NonClientHitTest(QPoint point) const override;
  std::optional<QPolygon> GetWindowMask(QSize size) const override;
  void Layout() override;
  QSize GetMinimumSize() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool maximized() const;
  FinderFrame* finder_frame_;
  QRect client_view_bounds_;
};

// The frame's optional overlay: a view over the whole window, above the
// frame view and the client view.
class OverlayNonClientView {
 public:
  OverlayNonClientView(FinderFrame* frame_owner,
                       OpaqueFinderFrameView* frame_view);

  bool HasOverlay() const { return !overlay_.isNull(); }
  // `overlay` becomes a child of the window over all of it (null: none).
  void SetOverlay(QWidget* overlay);
  QWidget* overlay() const { return overlay_; }
  void Layout();

 private:
  FinderFrame* frame_owner_;
  OpaqueFinderFrameView* frame_view_;
  QPointer<QWidget> overlay_;
};

// The photo import's USB device scan, asked for at most once per process.
class UsbScanOnce {
 public:
  static UsbScanOnce* GetInstance();
  // The first call asks the engine front end's USB import for a scan.
  void Run();
  bool scanned() const { return scanned_; }
  void ResetForTesting() { scanned_ = false; }

 private:
  bool scanned_ = false;
};
