// What the account model and the message box ask of the tray's handler
// (StatusTrayHandler, status_tray_handler.h), which calls them in turn: the
// icon's tip and its balloons. The handler installs itself when it is made
// (at the client's start) and leaves when it goes; without it each call is
// "not joined": it is logged and acts as when the tray has no icon.
//
//   GetTrayLink()->SetToolTip(u"Zembra\r\n...");  // StatusTrayHandler's
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

class BalloonClickReceiver;

class TrayLink {
 public:

  // StatusTrayHandler::SetToolTip.
  virtual void SetToolTip(const std::u16string& text) = 0;
  // StatusTrayHandler::ShowBalloon: `receiver` is told of a click until
  // it is forgotten.
  virtual void ShowBalloon(const std::u16string& title,
                           const std::u16string& text,
                           int timeout_ms,
                           BalloonClickReceiver* receiver) = 0;
  // StatusTrayHandler::ForgetBalloonReceiver.
  virtual void ForgetBalloonReceiver(BalloonClickReceiver* receiver) = 0;

 protected:
  virtual ~TrayLink() = default;
};

// `link` answers from now on (not owned; null: not joined again).
void InstallTrayLink(TrayLink* link);
// The installed link, else the one that is not joined; never null.
TrayLink* GetTrayLink();
