// The forced-update window: a 374 x 170 panel on ForcedUpdatePanelBase (its
// frame titled "强制升级", text 16400; the handler's message painted by the
// base) with a progress bar (0-100) below the message. The error message
// (text 17653, "升级过程中发生错误，请重试。") puts the window in its error
// state: the bar gives way to a Retry button, which starts the forced
// update's download again (the handler's check; the window shows the
// download's message at 0). The close box asks "确定要退出升级吗？" (text
// 17651; OK ends the client, Cancel keeps the window).
//
//   UpdateProgressDialog::GetInstance()->SetProgress(37.5);  // shows it
//   UpdateProgressDialog::GetInstance()->SetMessage(text);
//   UpdateProgressDialog::GetInstance()->Close();
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

#include "client/coresync/update/update_handler.h"

class QWidget;
class UpdateProgressWindow;

// The handler's view of the window (UpdateProgressView), installed by the
// app.
class UpdateProgressDialog : public UpdateProgressView {
 public:
  static UpdateProgressDialog* GetInstance();

  // Creates and shows the window centred when there is none.
  void SetProgress(double percent) override;
  // Ignored without a window.
  void SetMessage(const std::u16string& text) override;
  void Close() override;
  // The error message (kUpdateErrorText) in the open window and the box
  // over it (kUpdateFailedText): Retry downloads once more
  // (RetryForcedUpdate), Cancel or the close button ends the client
  // (EndClientForUpdate). False without a window.
  bool ShowFailure() override;
  // The client's shut-down, before the UI loop and Qt go: the window is
  // deleted now (a close would leave it to a loop that no longer runs).
  void CloseForShutdown();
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
  bool retry_visible = false;
  int bar_value = 0;
  std::u16string message;
  std::u16string title;
};
UpdateProgressState GetUpdateProgressState();
// What the close box does: asks, and ends the client on OK.
void AskToQuitUpdate();
// The window's title, in the pack's language.
std::u16string UpdateWindowTitle();
// The Retry of the error state and of the failure box: the window back at
// the download's message and 0, and the handler's check started again.
void RetryForcedUpdate();
// Tests replace the handler's check.
void SetRetryForTesting(void (*retry)());

// Locale-pack ids of the window's texts.
inline constexpr int kUpdateWindowTitleText = 16400;
inline constexpr int kUpdateQuitQuestionText = 17651;
inline constexpr int kUpdateFailedText = 17652;
inline constexpr int kUpdateErrorText = 17653;
