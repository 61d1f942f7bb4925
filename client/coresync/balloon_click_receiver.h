// Told when the user clicks the last tray balloon shown: the tray window
// (StatusTrayWin) holds one receiver, given with each balloon
// (StatusTrayHandler::ShowBalloon) and forgotten by its owner
// (StatusTrayHandler::ForgetBalloonReceiver).
//
// Thread-safety: the UI thread.
#pragma once

class BalloonClickReceiver {
 public:
  virtual void OnBalloonClicked() = 0;

 protected:
  virtual ~BalloonClickReceiver() = default;
};
