// The file browser's top-level window: the kit's window made for the
// browser's main view (FinderView), which supplies its contents, painted
// frame, accelerators and saved placement. It is also the window's native
// side: it routes presses in the caption band and on the resize areas to
// the window manager, saves the placement whenever the window moves or
// changes size, and reports "E1095" once for each size change a press on
// the frame started.
//
//   auto* frame = new FinderFrame(view);   // the view learns its frame
//   frame->InitFinderFrame();              // saved bounds and show state
//
// Presses anywhere in the window are first classified by the frame view's
// hit test (finder_frame_view.h), as the window system does before a
// window sees a click: caption starts a move, a resize area a resize; the
// rest reaches the widget under the pointer. A double click on the caption
// maximises or restores.
//
// Placement: "finder.window_placement.x", ".y", ".width", ".height" and
// ".window_state" of the default profile, written at once; a minimised
// window writes nothing, a maximised one its restored bounds and true.
//
// Closing the window while it shows its overlay view first scans the USB
// devices, once per process (UsbScanOnce).
//
// Thread-safety: the UI thread.
#pragma once

#include <memory>

#include "client/finder/views/finder_pieces.h"
#include "client/qui/views/widget.h"

class OpaqueFinderFrameView;
class OverlayNonClientView;

class FinderFrame : public qui::Widget {
 public:
  explicit FinderFrame(FinderView* finder_view);
  ~FinderFrame() override;

  void InitFinderFrame();
  // The browser, or null without a finder view.
  Finder* GetFinder() const;
  FinderView* finder_view() const { return finder_view_; }
  bool GetAccelerator(int id, QKeySequence* out) const;

  // The non-client view's overlay (null: none).
  bool HasOverlay() const;
  OverlayNonClientView* non_client_view() const { return non_client_.get(); }
  // The main view's answer for a point in its coordinates.
  qui::HitArea MainViewHitTest(QPoint point) const;
  OpaqueFinderFrameView* finder_frame_view() const;

  void Close() override;

  // The frame-press flag: set by a left press on a resize area, cleared by
  // a move or a double click there and by the size change it reports.
  bool non_client_lbutton_down() const { return nc_down_; }
  // Writes the placement now (what a move or size change does).
  void SavePlacement();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  FinderView* finder_view_;
  std::unique_ptr<OverlayNonClientView> non_client_;
  bool nc_down_ = false;
  bool initialized_ = false;
};

// The process's one USB device scan (UsbScanOnce::Run).
void RescanUsbDevicesOnce();
void ResetUsbRescanForTesting();
