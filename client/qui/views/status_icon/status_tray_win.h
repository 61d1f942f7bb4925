// The owner of the client's tray icons: it creates them, receives their
// mouse and balloon events and turns quick clicks into statistics (one
// click in 300 ms "E1027", a double click "E1025").
//
//   StatusTrayWin tray;
//   StatusIcon* icon = tray.AddStatusIcon();
//   tray.SetBalloonClickReceiver(receiver);   // with each balloon
//
// Thread-safety: the UI thread.
#pragma once

#include <memory>
#include <vector>

#include "client/coresync/balloon_click_receiver.h"
#include "client/coresync/tray_window.h"
#include "platform/base/timer.h"

class StatusIcon;
class StatusIconWin;

class StatusTrayWin : public TrayWindow {
 public:
  // The icons' callback message.
  static constexpr int kIconMessage = 0x8001;

  StatusTrayWin();
  ~StatusTrayWin() override;

  // A new icon (ids count up from 1), owned by the tray window.
  StatusIcon* AddStatusIcon() override;
  void SetBalloonClickReceiver(BalloonClickReceiver* receiver) override {
    balloon_receiver_ = receiver;
  }
  BalloonClickReceiver* balloon_receiver() const override {
    return balloon_receiver_;
  }

  // An event of the icon `icon_id` (TrayIconHost::Message) at (x, y).
  void OnIconMessage(int icon_id, int message, int x, int y);
  // The desktop's tray came back: every icon is added again.
  void OnTrayRestarted();

  const std::vector<std::unique_ptr<StatusIconWin>>& icons() const {
    return icons_;
  }

 private:
  void OnClickTimer();

  std::vector<std::unique_ptr<StatusIconWin>> icons_;
  int next_icon_id_ = 1;
  BalloonClickReceiver* balloon_receiver_ = nullptr;
  std::vector<int> clicks_;  // left-button messages of the click window
  platform::one_shot_timer click_timer_;
};
