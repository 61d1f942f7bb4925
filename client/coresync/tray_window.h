// The tray's window and its icon as the tray handler (StatusTrayHandler)
// drives them. The windows' StatusTrayWin and StatusIconWin
// (client/qui/views/status_icon/) are such; the app installs their maker and
// the theme's images of the tray menu (InstallTrayWindows,
// client/app/client_links.cpp). Until then the tray is "not joined": the
// handler logs it and has no icon, and the menu has no images.
//
//   InstallTrayWindows({&MakeTrayWindow, &qui::ThemeImage});  // start-up
//   std::unique_ptr<TrayWindow> window = MakeTrayWindow();
//   StatusIcon* icon = window->AddStatusIcon();
//   icon->SetImage(31004);                     // skipped when already shown
//   icon->SetToolTip(u"Zembra\r\n...");        // 128 characters or more: kept
//                                              // out
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>

#include <memory>
#include <string>

class BalloonClickReceiver;
class SimpleMenuModel;

// One notification-area icon.
class StatusIcon {
 public:
  virtual ~StatusIcon() = default;
  // Shows the icon of that resource id; nothing when it is already shown.
  virtual void SetImage(int id) = 0;
  virtual void SetToolTip(const std::u16string& text) = 0;
  virtual void DisplayBalloon(const std::u16string& title,
                              const std::u16string& contents,
                              int timeout_ms) = 0;
  // The model behind the icon's context menu (null: none).
  virtual void UpdatePlatformContextMenu(SimpleMenuModel* model) = 0;
  // Whether the desktop's tray shows it (false while it waits for a tray).
  virtual bool added() const = 0;

  // The resource id shown, -1 while none is (or a balloon replaced it).
  int image_id() const { return image_id_; }

 protected:
  int image_id_ = -1;
};

// The owner of the tray icons: it makes them and tells the receiver of the
// last balloon of a click on it.
class TrayWindow {
 public:
  virtual ~TrayWindow() = default;
  // A new icon, owned by the window.
  virtual StatusIcon* AddStatusIcon() = 0;
  virtual void SetBalloonClickReceiver(BalloonClickReceiver* receiver) = 0;
  virtual BalloonClickReceiver* balloon_receiver() const = 0;
};

struct TrayWindows {
  // The tray's window, with no icon yet.
  std::unique_ptr<TrayWindow> (*make_window)() = nullptr;
  // The theme's image of a resource id (a null image for an unknown one).
  QImage (*theme_image)(int id) = nullptr;
};
// `windows` answer from now on (empty: not joined again).
void InstallTrayWindows(TrayWindows windows);
