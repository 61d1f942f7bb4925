/*
 * Makes the painted frame behave like a real window by looking at the whole application's mouse
 * events before widgets get them. The constructor links view and frame and installs the filter;
 * InitFinderFrame has to follow, because SavePlacement stays silent until initialized_ is set. A
 * press noted in nc_down_ by eventFilter is used up by the next resizeEvent, which reports it,
 * lays out the overlay and saves. Moves, size changes and state changes end in SavePlacement,
 * which decides by itself whether there is something worth writing.
 */
#include "client/finder/views/finder_frame.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include "client/coresync/task_statistic.h"
#include "client/finder/views/finder_frame_view.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "client/qui/views/kit.h"

namespace {
constexpr char kFrameResizeEvent[] = "E1095";
}  // namespace

void RescanUsbDevicesOnce() {
  UsbScanOnce::GetInstance()->Run();
}

void ResetUsbRescanForTesting() {
  UsbScanOnce::GetInstance()->ResetForTesting();
}

FinderFrame::FinderFrame(FinderView* finder_view)
    : qui::Widget(finder_view, {}), finder_view_(finder_view) {
  if (finder_view_)
    finder_view_->set_frame(this);
  non_client_ =
      std::make_unique<OverlayNonClientView>(this, finder_frame_view());
  // The root view's accessible name: the window's title text.
  setAccessibleName(qui::ToQString(qui::LocalizedStringOr(10000, u"Zembra")));
  setWindowIcon(qui::AppIcon());
  // Installed on the application, not on this window: a press over the frame goes to whichever
  // child widget lies there, and the window itself would not see it first.
  QApplication::instance()->installEventFilter(this);
}

FinderFrame::~FinderFrame() {
  // instance() is null once the application object is gone; a frame destroyed later has nothing to
  // remove.
  if (QCoreApplication* app = QApplication::instance())
    app->removeEventFilter(this);
}

OpaqueFinderFrameView* FinderFrame::finder_frame_view() const {
  return dynamic_cast<OpaqueFinderFrameView*>(frame_view());
}

void FinderFrame::InitFinderFrame() {
  Finder* finder = GetFinder();
  if (finder_view_)
    setWindowTitle(qui::ToQString(finder_view_->GetWindowTitle()));
  if (auto* fv = finder_frame_view())
    setMinimumSize(fv->GetMinimumSize());
  if (!finder) {
    initialized_ = true;
    Show();
    return;
  }
  SetBounds(finder->GetSavedWindowBounds());
  // Set after SetBounds, so move and resize events delivered while the saved bounds are applied do
  // not write the placement back.
  initialized_ = true;
  // Normal unless the placement was saved maximised.
  if (finder->GetSavedWindowShowState() == 3)
    Maximize();
  else
    Show();
}

Finder* FinderFrame::GetFinder() const {
  return finder_view_ ? finder_view_->finder() : nullptr;
}

bool FinderFrame::GetAccelerator(int id, QKeySequence* out) const {
  return finder_view_ && finder_view_->GetAccelerator(id, out);
}

bool FinderFrame::HasOverlay() const {
  return non_client_ && non_client_->HasOverlay();
}

qui::HitArea FinderFrame::MainViewHitTest(QPoint point) const {
  return finder_view_ ? finder_view_->NonClientHitTest(point)
                      : qui::HitArea::kNowhere;
}

void FinderFrame::Close() {
  Finder* finder = GetFinder();
  // Both kinds of overlay count: the one this window holds and the one the browser reports.
  if (HasOverlay() || (finder && finder->IsOverlayViewShown()))
    RescanUsbDevicesOnce();
  qui::Widget::Close();
}

bool FinderFrame::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
      type != QEvent::MouseMove)
    return qui::Widget::eventFilter(watched, event);
  // Receivers that are not widgets, such as the QWindow that gets the press before its widget
  // does, and widgets of other top-level windows pass through untouched.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this || !frame_view())
    return qui::Widget::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint at = mapFromGlobal(mouse->globalPosition().toPoint());
  const qui::HitArea area = frame_view()->NonClientHitTest(at);
  const Qt::Edges edges = qui::EdgesOf(area);
  const bool caption = area == qui::HitArea::kCaption;
  if (!caption && !edges)
    return qui::Widget::eventFilter(watched, event);
  switch (type) {
    case QEvent::MouseButtonPress: {
      // Other buttons are not consumed, so a right press on the caption still reaches the widget
      // below it.
      if (mouse->button() != Qt::LeftButton)
        return false;
      // Only a resize area's press can be followed by a size change the
      // user makes; the window system swallows a move's mouse moves.
      nc_down_ = static_cast<bool>(edges);
      if (QWindow* window = windowHandle()) {
        if (caption)
          window->startSystemMove();
        else
          window->startSystemResize(edges);
      }
      return true;
    }
    case QEvent::MouseButtonDblClick:
      nc_down_ = false;
      if (caption && mouse->button() == Qt::LeftButton) {
        if (IsMaximized())
          Restore();
        else
          Maximize();
        return true;
      }
      return false;
    default:  // a move over the frame
      // The button is up again, so the press ended without a size change; a later resize from code
      // must not be reported as the user's.
      if (!(mouse->buttons() & Qt::LeftButton))
        nc_down_ = false;
      return false;
  }
}

void FinderFrame::resizeEvent(QResizeEvent* event) {
  if (nc_down_) {
    nc_down_ = false;
    zembra_task_statistic::GetInstance()->ReportEvent(kFrameResizeEvent, "");
  }
  qui::Widget::resizeEvent(event);
  if (non_client_)
    non_client_->Layout();
  SavePlacement();
}

void FinderFrame::moveEvent(QMoveEvent* event) {
  qui::Widget::moveEvent(event);
  SavePlacement();
}

void FinderFrame::changeEvent(QEvent* event) {
  qui::Widget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    // The border goes with the state, and the minimum size with it: a view minimum of 878 x 600
    // gives 880 x 601 normally and 878 x 600 maximised.
    if (auto* fv = finder_frame_view())
      setMinimumSize(fv->GetMinimumSize());
    SavePlacement();
  }
}

void FinderFrame::showEvent(QShowEvent* event) {
  qui::Widget::showEvent(event);
  // A window that becomes visible is laid out and painted once more.
  LayoutWindow();
  update();
}

void FinderFrame::SavePlacement() {
  if (!initialized_ || closed() || IsMinimized())
    return;
  PrefService* prefs = GetDefaultProfilePrefs();
  if (!prefs)
    return;
  const bool maximized = IsMaximized();
  const QRect bounds = maximized ? normalGeometry() : geometry();
  // An empty rectangle would overwrite a usable stored placement with one that cannot be restored.
  if (bounds.isEmpty())
    return;
  prefs->SetInteger("finder.window_placement.x", bounds.x());
  prefs->SetInteger("finder.window_placement.y", bounds.y());
  prefs->SetInteger("finder.window_placement.width", bounds.width());
  prefs->SetInteger("finder.window_placement.height", bounds.height());
  prefs->SetBoolean("finder.window_placement.window_state", maximized);
  prefs->CommitPendingWrite();
}
