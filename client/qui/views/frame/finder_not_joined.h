// The file browser window's parts that other work builds, in one place:
// the window holds stand-ins of their sizes, each made by one factory
// function here (finder_not_joined.cpp), and drives them through the small
// interfaces below. The stand-ins draw a plain band or nothing; each
// factory names itself once in the log ("not joined: ...") and in the
// shell's step record. Whoever builds the real class makes the factory
// return it.
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>
#include <QWidget>

#include <string>

class Finder;

namespace finder_not_joined {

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

// The guide bubble anchored to the toolbar's buttons.
class GuideBubble : public QWidget {
 public:
  virtual bool IsContentSet() const = 0;
  virtual bool IsShowing() const = 0;
  virtual int kind() const = 0;
  virtual void SetKind(int kind) = 0;
  virtual void SetIcon(int image) = 0;
  virtual void SetText(const std::u16string& text) = 0;
  virtual const std::u16string& text() const = 0;
  // In the main view's coordinates.
  virtual void SetAnchor(const QRect& anchor) = 0;
  virtual QRect anchor() const = 0;
  virtual void ShowBubble(bool show) = 0;
};

StatusBar* CreateStatusBar(Finder* finder);
TitleBar* CreateTitleBar(Finder* finder);
GuideBubble* CreateGuideBubble();
// The first-use guide of the cloud browser over `frame`, in `mode` (0: no
// folder is kept off the disk, 1: some are or the engine is missing).
void ShowCloudNewUseGuide(QWidget* frame, int mode);
// The banner over the status bar (the engine's banner list).
void Banner();
// The toolbar's devices menu (a menu bubble under the devices button).
void DevicesMenu();

}  // namespace finder_not_joined
