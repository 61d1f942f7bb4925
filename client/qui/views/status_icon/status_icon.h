// The desktop's side of a notification-area icon: the tray under this
// client's icon (StatusIconWin, status_icon_win.h; the icon as the tray
// controller sees it, StatusIcon, is the model's: client/coresync/
// tray_window.h). TrayIconHost is QSystemTrayIcon (a StatusNotifierItem
// over D-Bus, else an XEmbed icon), replaced in tests by a recording host.
//
//   std::unique_ptr<TrayIconHost> host = CreateTrayIconHost();
//   host->SetListener([](int message, int x, int y) { ... });
//   host->Add();                               // false while there is no tray
//
// Thread-safety: the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/coresync/tray_window.h"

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
