// The entry through which the client shows, hides and animates the desktop
// float window. This client has no float window: showing and the animation
// change nothing; hiding reports its statistics event "E1023" each time.
//
//   SuspensionHandler::GetInstance()->Hide();
//
// Thread-safety: the UI thread.
#pragma once

template <class T>
class LazyInstance;

class SuspensionHandler {
 public:
  static SuspensionHandler* GetInstance();

  void Show();
  void Hide();
  void StartAnimation();
  void StopAnimation();

 private:
  friend class LazyInstance<SuspensionHandler>;
  SuspensionHandler() = default;
  ~SuspensionHandler() = default;
};
