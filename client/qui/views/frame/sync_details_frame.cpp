/*
 * Links mouse events on the window's frame to the window's own resize events, so that a resize
 * begun by a press on the frame can be reported. The constructor installs an event filter on the
 * frame view, the filter sets or clears nc_down_, and resizeEvent() uses it up.
 */
#include "client/qui/views/frame/sync_details_frame.h"

#include <QMouseEvent>

#include "client/qui/views/kit.h"
#include "client/qui/views/styled_frames.h"

namespace {

constexpr char kResizeEvent[] = "E1107";

}  // namespace

SyncDetailsFrameWin::SyncDetailsFrameWin(qui::WidgetDelegate* details_panel)
    : qui::Widget(details_panel, {}), details_panel_(details_panel) {
  setWindowIcon(qui::AppIcon());
  // The frame's mouse messages come here first, moves included.
  if (qui::NonClientFrameView* frame = frame_view()) {
    frame->setMouseTracking(true);
    frame->installEventFilter(this);
  }
}

SyncDetailsFrameWin::~SyncDetailsFrameWin() = default;

bool SyncDetailsFrameWin::eventFilter(QObject* watched, QEvent* event) {
  qui::NonClientFrameView* frame = frame_view();
  if (watched != frame)
    return qui::Widget::eventFilter(watched, event);
  // Call this for mouse events only, as the cast is unchecked. The position is already in the
  // frame's coordinates, which NonClientHitTest() is given.
  auto non_client = [&](QEvent* e) {
    const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
    const qui::HitArea area = frame->NonClientHitTest(at);
    return area != qui::HitArea::kClient && area != qui::HitArea::kNowhere;
  };
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
          non_client(event))
        SetNonClientLButtonDown(true);
      break;
    case QEvent::MouseMove:
      if (non_client(event))
        SetNonClientLButtonDown(false);
      break;
    case QEvent::MouseButtonDblClick:
      if (non_client(event))
        SetNonClientLButtonDown(false);
      break;
    default:
      break;
  }
  return false;  // the frame handles it as ever
}

void SyncDetailsFrameWin::resizeEvent(QResizeEvent* event) {
  // The flag is cleared even when no analytics hook is set, so an old press can't be counted
  // later.
  if (nc_down_) {
    if (const auto& report = qui::GetHooks().analytics)
      report(kResizeEvent);
    nc_down_ = false;
  }
  qui::Widget::resizeEvent(event);
}

NativeSyncDetailsFrame* CreateNativeSyncDetailsFrame(
    qui::WidgetDelegate* details_panel) {
  // The interface is the second base class, so this pointer may differ from the widget's;
  // AsNativeWidget() converts it back.
  return new SyncDetailsFrameWin(details_panel);
}
