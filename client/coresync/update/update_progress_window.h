// The forced-update window: a 374 x 170 panel in the message-box frame
// titled "强制升级" with the handler's message and a progress bar (0-100)
// below it. A message holding "升级过程中发生错误" hides the bar. The close
// box asks "确定要退出升级吗？" (OK ends the client, Cancel keeps the window).
//
//   UpdateProgressDialog::GetInstance()->SetProgress(37.5);  // shows it
//   UpdateProgressDialog::GetInstance()->SetMessage(text);
//   UpdateProgressDialog::GetInstance()->Close();
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

class QWidget;
class UpdateProgressWindow;

class UpdateProgressDialog {
 public:
  static UpdateProgressDialog* GetInstance();

  // Creates and shows the window centred when there is none.
  void SetProgress(double percent);
  // Ignored without a window.
  void SetMessage(const std::u16string& text);
  void Close();
  // The window, or null.
  QWidget* GetWindowHandle() const;
  UpdateProgressWindow* window() const { return window_; }

  // Called by the window when it goes.
  void OnWindowGone(UpdateProgressWindow* window);

 private:
  UpdateProgressWindow* window_ = nullptr;  // owned by its widget
};

// The window's state, for tests and screenshots.
struct UpdateProgressState {
  bool bar_visible = false;
  int bar_value = 0;
  std::u16string message;
  std::u16string title;
};
UpdateProgressState GetUpdateProgressState();
// What the close box does: asks, and ends the client on OK.
void AskToQuitUpdate();

// Ends the client for the update (KillLauncherProcesses); tests replace it.
void EndClientForUpdate();
void SetEndClientForTesting(void (*end_client)());
