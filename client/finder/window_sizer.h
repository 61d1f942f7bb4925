// WindowSizer: where the file browser's window opens. On top of the
// browser's open window (cascaded 10 pixels), at the placement saved the
// last time the window moved or changed size, or at a default size centred
// on the primary monitor; then kept on a monitor.
//
//   QRect bounds = WindowSizer::ComputeInitialBounds(
//       app_name, QRect(), prefs, "finder.window_placement", window);
//
// The saved placement is read from the profile: the edge keys "top",
// "left", "bottom", "right" (and "work_area_*") of the dictionary
// preference "finder.window_placement[_app]" when they are present, else
// the keys the window itself writes: "finder.window_placement.x", ".y",
// ".width", ".height" (without an application name; the window's native
// side, finder_frame.h, writes them).
//
// Thread-safety: the UI thread. Nothing survives a computation.
#pragma once

#include <QRect>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FinderWindow;
class PrefService;

// The monitors as the sizer asks about them.
class MonitorInfoProvider {
 public:
  virtual ~MonitorInfoProvider() = default;
  virtual QRect GetPrimaryMonitorWorkArea() const = 0;
  virtual QRect GetPrimaryMonitorBounds() const = 0;
  // The work area of the monitor nearest to `rect`: the one it overlaps
  // most, else the closest.
  virtual QRect GetMonitorWorkAreaMatching(const QRect& rect) const = 0;

  // The screens of the running application (QScreen).
  static std::unique_ptr<MonitorInfoProvider> Create();
  // Tests: Create answers monitors with these work areas (the first is the
  // primary); empty: the real screens again.
  static void SetWorkAreasForTesting(const std::vector<QRect>& work_areas);
};

// A fixed list of monitors (work area = bounds); the first is the primary.
class FixedMonitorInfoProvider : public MonitorInfoProvider {
 public:
  explicit FixedMonitorInfoProvider(std::vector<QRect> work_areas);
  QRect GetPrimaryMonitorWorkArea() const override;
  QRect GetPrimaryMonitorBounds() const override;
  QRect GetMonitorWorkAreaMatching(const QRect& rect) const override;

 private:
  std::vector<QRect> work_areas_;
};

// Where earlier placements come from.
class WindowPlacementSource {
 public:
  virtual ~WindowPlacementSource() = default;
  // A complete saved placement: its bounds and the work area it was saved
  // on (empty when not saved).
  virtual bool ReadSavedPlacement(QRect* bounds, QRect* work_area) const = 0;
  // The browser's open window's restored bounds.
  virtual bool ReadOpenWindowBounds(QRect* bounds) const = 0;
};

class WindowSizer {
 public:
  static constexpr int kWindowTilePixels = 10;
  static constexpr int kDefaultMaxWidth = 1024;
  static constexpr int kDefaultMaxHeight = 768;
  static constexpr int kMinVisible = 30;

  WindowSizer(std::unique_ptr<WindowPlacementSource> source,
              std::unique_ptr<MonitorInfoProvider> monitors);
  ~WindowSizer();

  // `specified` when it is not empty, else cascade, saved, default.
  QRect DetermineWindowBounds(const QRect& specified) const;

  // The controller's entry: a placement source over the controller's
  // preferences `prefs` (null: the default profile's) with its placement
  // key `pref_name` and over its open window (null: none), the
  // application's monitors.
  static QRect ComputeInitialBounds(const std::string& app_name,
                                    const QRect& specified,
                                    PrefService* prefs,
                                    const std::string& pref_name,
                                    const FinderWindow* window);

 private:
  bool TryLastWindowBounds(QRect* bounds) const;
  bool TrySavedBounds(QRect* bounds) const;
  QRect DefaultBounds() const;
  void FitToMonitor(const QRect& anchor,
                    const QRect& saved_work_area,
                    QRect* bounds) const;

  std::unique_ptr<WindowPlacementSource> source_;
  std::unique_ptr<MonitorInfoProvider> monitors_;
};
