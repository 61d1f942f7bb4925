// The browser window's first placement. The order is fixed: bounds a caller
// gave win outright; then the open window's bounds moved by 10 pixels;
// then the saved placement; then the default, which always succeeds. Every
// result but the caller's is fitted to a monitor: at least 30 pixels wide
// and high, its top not above the work area, and 30 pixels of it left on
// the work area in each direction. A placement saved on a work area that
// is no longer the one it lands on is first shrunk into the current one.
//
// The default is centred in a rectangle of the primary work area's size at
// the screen's origin (not at the work area's origin): with a panel at the
// top the window sits by the panel's height higher than centred.
#include "client/finder/window_sizer.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <climits>

#include "client/common/values.h"
#include "client/finder/finder_window.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"

namespace {

// Shared by SetWorkAreasForTesting, which fills it, and Create, which reads it. An empty list
// means the real screens.
std::vector<QRect>& SizerTestWorkAreas() {
  static std::vector<QRect> areas;
  return areas;
}

// Squared distance between two rectangles (0 when they touch or overlap).
long long SizerDistance(const QRect& a, const QRect& b) {
  // x() + width() is the edge just past the rectangle, whereas QRect::right() is one pixel less;
  // with it, touching rectangles would count as one pixel apart. An area ending at 1920 and a
  // window starting at 2000 give dx = 80 and, at equal height, a result of 6400. The squares are
  // taken in long long because int would overflow beyond about 46000 pixels.
  const long long dx = std::max(
      {0, b.left() - (a.x() + a.width()), a.left() - (b.x() + b.width())});
  const long long dy = std::max(
      {0, b.top() - (a.y() + a.height()), a.top() - (b.y() + b.height())});
  return dx * dx + dy * dy;
}

// Two passes: the largest overlapping area wins, and only when nothing overlaps does the smallest
// distance decide. An empty `rect` has no overlap with anything, so it is placed by distance. Both
// comparisons are strict, so on a tie the earlier area in the list is kept. An empty list gives a
// null rectangle.
QRect SizerNearest(const std::vector<QRect>& areas, const QRect& rect) {
  if (areas.empty())
    return QRect();
  const QRect* best = &areas.front();
  long long best_overlap = -1;
  for (const QRect& a : areas) {
    const QRect i = a.intersected(rect);
    const long long overlap =
        i.isEmpty() ? 0 : static_cast<long long>(i.width()) * i.height();
    if (overlap > best_overlap) {
      best_overlap = overlap;
      best = &a;
    }
  }
  if (best_overlap > 0)
    return *best;
  long long best_distance = LLONG_MAX;
  for (const QRect& a : areas) {
    const long long d = SizerDistance(a, rect);
    if (d < best_distance) {
      best_distance = d;
      best = &a;
    }
  }
  return *best;
}

// Asks Qt for the screens on each call and keeps nothing, so a monitor added or removed between
// calls is taken into account. Without a primary screen it answers a fixed 1024 by 768 rectangle,
// which keeps the size arithmetic in DefaultBounds positive.
class ScreenMonitorInfoProvider : public MonitorInfoProvider {
 public:
  QRect GetPrimaryMonitorWorkArea() const override {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
  }
  QRect GetPrimaryMonitorBounds() const override {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect(0, 0, 1024, 768);
  }
  QRect GetMonitorWorkAreaMatching(const QRect& rect) const override {
    std::vector<QRect> areas;
    for (QScreen* s : QGuiApplication::screens())
      areas.push_back(s->availableGeometry());
    if (areas.empty())
      return GetPrimaryMonitorWorkArea();
    return SizerNearest(areas, rect);
  }
};

// False when the key is missing or its value does not convert to an integer. A missing key leaves
// `out` untouched, which the work area reads below rely on.
bool SizerReadInt(const Value* dict, const char* key, int* out) {
  const Value* v = nullptr;
  return dict->GetWithoutPathExpansion(key, &v) && v->GetAsInteger(out);
}

// Holds `prefs` and `window` as plain pointers without owning them, so both must outlive the
// source. ComputeInitialBounds meets this by using the source only within its own call.
class FinderPlacementSource : public WindowPlacementSource {
 public:
  FinderPlacementSource(std::string app_name,
                        PrefService* prefs,
                        std::string pref_name,
                        const FinderWindow* window)
      : app_name_(std::move(app_name)),
        prefs_(prefs),
        pref_name_(std::move(pref_name)),
        window_(window) {}

  // Tries the dictionary of edges first and accepts it only when all four edges can be read;
  // otherwise it falls through to the x, y, width and height keys. Those belong to the browser
  // without an application name, so an application window has only the dictionary. False means no
  // placement was found, and the outputs are then unchanged.
  bool ReadSavedPlacement(QRect* bounds, QRect* work_area) const override {
    PrefService* prefs = prefs_ ? prefs_ : GetDefaultProfilePrefs();
    if (!prefs)
      return false;
    if (const Value* dict = prefs->GetDictionary(pref_name_.c_str())) {
      int top, left, bottom, right;
      // Right and bottom are exclusive edges: left 50, top 100, right 850, bottom 700 become a
      // window of 800 by 600 at (50, 100). Reversed edges give a size of 0, which FitToMonitor
      // replaces with the default size.
      if (SizerReadInt(dict, "top", &top) &&
          SizerReadInt(dict, "left", &left) &&
          SizerReadInt(dict, "bottom", &bottom) &&
          SizerReadInt(dict, "right", &right)) {
        *bounds = QRect(left, top, std::max(0, right - left),
                        std::max(0, bottom - top));
        // The work area is optional, so these results are not checked. With the keys missing the
        // zeros stay, the rectangle is empty, and FitToMonitor skips its shrinking step.
        int wt = 0, wl = 0, wb = 0, wr = 0;
        SizerReadInt(dict, "work_area_top", &wt);
        SizerReadInt(dict, "work_area_left", &wl);
        SizerReadInt(dict, "work_area_bottom", &wb);
        SizerReadInt(dict, "work_area_right", &wr);
        *work_area = QRect(wl, wt, std::max(0, wr - wl), std::max(0, wb - wt));
        return true;
      }
    }
    // What the window writes when it moves or changes size.
    if (!app_name_.empty() ||
        !prefs->HasPrefPath("finder.window_placement.width"))
      return false;
    *bounds = QRect(prefs->GetInteger("finder.window_placement.x"),
                    prefs->GetInteger("finder.window_placement.y"),
                    prefs->GetInteger("finder.window_placement.width"),
                    prefs->GetInteger("finder.window_placement.height"));
    *work_area = QRect();
    return true;
  }

  // Application windows never cascade from the browser's window; they go on to their saved
  // placement.
  bool ReadOpenWindowBounds(QRect* bounds) const override {
    if (!app_name_.empty() || !window_)
      return false;
    *bounds = window_->GetRestoredBounds();
    return true;
  }

 private:
  std::string app_name_;
  PrefService* prefs_;
  std::string pref_name_;
  const FinderWindow* window_;
};

}  // namespace

// ---- Monitors ----

std::unique_ptr<MonitorInfoProvider> MonitorInfoProvider::Create() {
  if (!SizerTestWorkAreas().empty())
    return std::make_unique<FixedMonitorInfoProvider>(SizerTestWorkAreas());
  return std::make_unique<ScreenMonitorInfoProvider>();
}

// Affects later Create calls only: a fixed provider already made holds its own copy of the list.
void MonitorInfoProvider::SetWorkAreasForTesting(
    const std::vector<QRect>& work_areas) {
  SizerTestWorkAreas() = work_areas;
}

FixedMonitorInfoProvider::FixedMonitorInfoProvider(std::vector<QRect> areas)
    : work_areas_(std::move(areas)) {}

QRect FixedMonitorInfoProvider::GetPrimaryMonitorWorkArea() const {
  return work_areas_.empty() ? QRect() : work_areas_.front();
}

QRect FixedMonitorInfoProvider::GetPrimaryMonitorBounds() const {
  return GetPrimaryMonitorWorkArea();
}

QRect FixedMonitorInfoProvider::GetMonitorWorkAreaMatching(
    const QRect& rect) const {
  return SizerNearest(work_areas_, rect);
}

// ---- The sizer ----

WindowSizer::WindowSizer(std::unique_ptr<WindowPlacementSource> source,
                         std::unique_ptr<MonitorInfoProvider> monitors)
    : source_(std::move(source)), monitors_(std::move(monitors)) {}

WindowSizer::~WindowSizer() = default;

QRect WindowSizer::ComputeInitialBounds(const std::string& app_name,
                                        const QRect& specified,
                                        PrefService* prefs,
                                        const std::string& pref_name,
                                        const FinderWindow* window) {
  WindowSizer sizer(std::make_unique<FinderPlacementSource>(app_name, prefs,
                                                            pref_name, window),
                    MonitorInfoProvider::Create());
  return sizer.DetermineWindowBounds(specified);
}

// If either side of `specified` is zero, its position is dropped too, because each later step
// supplies a whole rectangle. The two Try methods fit their own results; the default is returned
// as DefaultBounds computes it.
QRect WindowSizer::DetermineWindowBounds(const QRect& specified) const {
  if (specified.width() != 0 && specified.height() != 0)
    return specified;
  QRect bounds = specified;
  if (TryLastWindowBounds(&bounds) || TrySavedBounds(&bounds))
    return bounds;
  return DefaultBounds();
}

// The monitor is chosen by the unmoved bounds, so the 10 pixel shift cannot send the new window to
// another screen. The empty work area passed here turns off shrinking.
bool WindowSizer::TryLastWindowBounds(QRect* bounds) const {
  QRect last;
  if (!source_ || !source_->ReadOpenWindowBounds(&last))
    return false;
  *bounds = last.translated(kWindowTilePixels, kWindowTilePixels);
  FitToMonitor(last, QRect(), bounds);
  return true;
}

bool WindowSizer::TrySavedBounds(QRect* bounds) const {
  QRect saved, work_area;
  if (!source_ || !source_->ReadSavedPlacement(&saved, &work_area))
    return false;
  *bounds = saved;
  FitToMonitor(saved, work_area, bounds);
  return true;
}

// Leaves at least 10 pixels on each side, up to the maximum size. A work area of 1920 by 1040
// gives 1024 by 768 at (448, 136); one of 800 by 600 gives 780 by 580 at (10, 10).
QRect WindowSizer::DefaultBounds() const {
  const QRect work = monitors_->GetPrimaryMonitorWorkArea();
  const int width =
      std::min(work.width() - 2 * kWindowTilePixels, kDefaultMaxWidth);
  const int height =
      std::min(work.height() - 2 * kWindowTilePixels, kDefaultMaxHeight);
  return QRect((work.width() - width) / 2, (work.height() - height) / 2, width,
               height);
}

// `bounds` is both input and result, while `anchor` only selects the monitor. Sizes are settled
// before positions, because the position limits are computed from the final width and height.
void WindowSizer::FitToMonitor(const QRect& anchor,
                               const QRect& saved_work_area,
                               QRect* bounds) const {
  const QRect work = monitors_->GetMonitorWorkAreaMatching(anchor);
  const QRect defaults = DefaultBounds();
  int x = bounds->x(), y = bounds->y();
  int w = bounds->width(), h = bounds->height();
  if (h <= 0)
    h = defaults.height();
  if (w <= 0)
    w = defaults.width();
  h = std::max(h, kMinVisible);
  w = std::max(w, kMinVisible);
  if (y < work.top())
    y = work.top();
  const int work_right = work.x() + work.width();
  const int work_bottom = work.y() + work.height();
  if (!saved_work_area.isEmpty() && saved_work_area != work &&
      !work.contains(QRect(x, y, w, h))) {
    // Size is cut first so that the position can then bring the whole window inside. A 1200 by 800
    // window saved at (1800, 900) that lands on a 1920 by 1040 work area at the origin keeps its
    // size and moves to (720, 240).
    w = std::min(w, work.width());
    h = std::min(h, work.height());
    x = std::max(work.left(), std::min(x, work_right - w));
    y = std::max(work.top(), std::min(y, work_bottom - h));
  }
  y = std::max(work.top() + kMinVisible - h,
               std::min(work_bottom - kMinVisible, y));
  // On a work area from 0 to 1920, a window 800 wide may have x from -770 to 1890, so 30 pixels
  // remain reachable at either side.
  x = std::max(work.left() + kMinVisible - w,
               std::min(work_right - kMinVisible, x));
  *bounds = QRect(x, y, w, h);
}
