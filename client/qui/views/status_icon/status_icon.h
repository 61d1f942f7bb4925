// One notification-area icon as the tray controller drives it, and the
// desktop's side of such an icon.
//
//   StatusTrayWin tray;                        // the icons' owner
//   StatusIcon* icon = tray.AddStatusIcon();
//   icon->SetImage(31004);                     // skipped when already shown
//   icon->SetToolTip(u"Zembra\r\n...");        // 128 characters or more: kept
//                                              // out
//
// StatusIcon is what the controller sees; StatusIconWin (status_icon_win.h)
// is the icon of this client, and TrayIconHost the desktop's tray under it:
// QSystemTrayIcon (a StatusNotifierItem over D-Bus, else an XEmbed icon),
// replaced in tests by a recording host.
//
// Thread-safety: the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

class SimpleMenuModel;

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

  // The resource id shown, -1 while none is (or a balloon replaced it).
  int image_id() const { return image_id_; }

 protected:
  int image_id_ = -1;
};

// The desktop's tray icon. Its events carry the tray window's message
// numbers and the pointer's screen position.
class TrayIconHost {
 public:
  enum Message {
    kLeftDown = 0x201,
    kLeftUp = 0x202,
    kLeftDouble = 0x203,
    kRightUp = 0x205,
    kMiddleUp = 0x208,
    kBalloonClick = 0x405,
  };
  using Listener = std::function<void(int message, int x, int y)>;

  virtual ~TrayIconHost() = default;
  // Shows the icon; false (nothing shown) while the desktop has no tray.
  virtual bool Add() = 0;
  virtual void Remove() = 0;
  virtual void SetImage(int resource_id) = 0;
  virtual void SetToolTip(const std::u16string& text) = 0;
  // A notification beside the icon; false when it could not be handed on.
  virtual bool ShowMessage(const std::u16string& title,
                           const std::u16string& contents,
                           int timeout_ms) = 0;
  virtual void SetListener(Listener listener) = 0;

  // Where the desktop shows the icon (screen coordinates) and its tooltip;
  // false while it shows none. For the test control.
  struct Shown {
    int x = 0, y = 0, w = 0, h = 0;
    std::u16string tooltip;
  };
  virtual bool Describe(Shown* shown) const {
    (void)shown;
    return false;
  }
};

// QSystemTrayIcon, unless a test installed a factory.
std::unique_ptr<TrayIconHost> CreateTrayIconHost();
using TrayIconHostFactory = std::function<std::unique_ptr<TrayIconHost>()>;
void SetTrayIconHostFactoryForTesting(TrayIconHostFactory factory);
