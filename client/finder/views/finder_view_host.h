// FinderViewHost: what the browser's own views (the file views, the
// toolbar, the add-file cross view) ask of the main view that holds them:
// its controller and toolbar, the window's buttons, the add-file cross, the
// file search bar and the file views' reports. FinderMainView implements
// it, so that none of those views includes the main view.
//
//   if (FinderViewHost* host = FinderViewHost::Of(this))
//     host->OnSelectionChanged(this);
//
// Thread-safety: the UI thread.
#pragma once

#include <QKeySequence>

#include <string>

class Finder;
class FinderIconContents;
class QWidget;
class ToolbarView;

class FinderViewHost {
 public:
  // The main view that holds `widget` (a file view), or null.
  static FinderViewHost* Of(QWidget* widget);
  // The open browser's search bar (the tray's and the main menu's item,
  // Ctrl+F in a file view); false when no browser window is open.
  static bool ShowFileSearchInOpenBrowser();

  virtual Finder* finder() = 0;
  virtual ToolbarView* toolbar() const = 0;
  virtual bool GetAccelerator(int id, QKeySequence* out) const = 0;

  // ---- The window's buttons ----
  virtual void Minimize() = 0;
  virtual void Maximize() = 0;
  virtual void Restore() = 0;
  virtual bool IsMaximized() const = 0;
  // Closes the window; `direct` skips what closing asks first.
  virtual void Close(bool direct) = 0;

  // The add-file cross view (and the first-use guide with it).
  virtual void ShowAddFileCross(bool show, bool animate) = 0;

  // ---- The file search ----
  // Slides the bar in and focuses its box.
  virtual void ShowFileSearch() = 0;
  // Stops a running search and slides the bar out.
  virtual void HideFileSearch() = 0;
  // A navigation of the active view: a running search stops.
  virtual void StopSearchOnNavigate() = 0;

  // ---- The file views' reports: the folder a view shows, its selection ----
  virtual void OnFolderShown(FinderIconContents* view,
                             const std::u16string& path) = 0;
  virtual void OnSelectionChanged(FinderIconContents* view) = 0;

 protected:
  virtual ~FinderViewHost() = default;
};
