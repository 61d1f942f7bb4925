// The native window of the transfer details window: the kit's window with
// the client's icon, and one analytics event "E1107" for each resize the
// user makes by dragging the window's frame.
//
//   auto* widget = CreateSyncDetailsFrame(details_panel);
//   widget->SetBounds(...);
//   widget->Show();
//
// A left press on the frame (border, title bar, frame buttons) sets the
// frame-press flag; a mouse move over the frame or a double click on it
// clears it; the first size change while it is set reports "E1107" and
// clears it. So a border drag reports once however many sizes it goes
// through, and neither a title double click (which maximises) nor a resize
// by the program reports anything. The flag is changed before the frame
// handles the event, so sizes caused by that event see the new value.
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/widget.h"

class NativeSyncDetailsFrame {
 public:
  virtual ~NativeSyncDetailsFrame() = default;
  virtual qui::Widget* AsNativeWidget() = 0;
  virtual const qui::Widget* AsNativeWidget() const = 0;
  virtual void SetNonClientLButtonDown(bool down) = 0;
};

class SyncDetailsFrameWin : public qui::Widget, public NativeSyncDetailsFrame {
 public:
  // The window for `details_panel` (its contents and delegate).
  explicit SyncDetailsFrameWin(qui::WidgetDelegate* details_panel);
  ~SyncDetailsFrameWin() override;

  qui::Widget* AsNativeWidget() override { return this; }
  const qui::Widget* AsNativeWidget() const override { return this; }
  void SetNonClientLButtonDown(bool down) override { nc_down_ = down; }
  bool non_client_lbutton_down() const { return nc_down_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  qui::WidgetDelegate* details_panel_;
  bool nc_down_ = false;
};

// Makes the details window's native side for `details_panel`.
NativeSyncDetailsFrame* CreateNativeSyncDetailsFrame(
    qui::WidgetDelegate* details_panel);
