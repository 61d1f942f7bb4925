// The file browser window's parts that other work built, made in one
// place: the status bar, the title bar's account and VIP view and the
// first-use guide. The window drives the bars through the small
// interfaces below, so its layout does not depend on their classes.
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>
#include <QWidget>

#include <string>

class Finder;

namespace finder_parts {

// The status bar below the file views (30 high, the window's width).
class StatusBar : public QWidget {
 public:
  virtual void SetSelectionText(const std::u16string& text) = 0;
  virtual void UpdateSyncStatus(int type,
                                const std::u16string& text,
                                bool show_link) = 0;
  // The status button's bounds in the bar (the second guide bubble's
  // anchor).
  virtual QRect GetStatusButtonBounds() const = 0;
};

// The title bar's account and VIP view over the toolbar's left part
// (159 x 50).
class TitleBar : public QWidget {
 public:
  virtual void UpdateUserInfo() = 0;
  // True over one of its controls (client area), false elsewhere (caption).
  virtual bool IsPointOnChild(QPoint point) const = 0;
  virtual void ShowVipExpansion(bool show) = 0;
};

StatusBar* CreateStatusBar(Finder* finder);
TitleBar* CreateTitleBar(Finder* finder);
// The first-use guide of the cloud browser over `frame`, in `mode` (0: no
// folder is kept off the disk, 1: some are or the engine is missing).
void ShowCloudNewUseGuide(QWidget* frame, int mode);

}  // namespace finder_parts
