/*
 * Shows a forced update's progress, its failure and the question whether to leave it.
 * UpdateProgressDialog is the single entry point: the first SetProgress creates the window, later
 * calls update it, and the window's destructor reports back so that the pointer is cleared. The
 * close button and other close requests lead to AskToQuitUpdate, whose OK ends the client; only
 * Close lets the window go. A failure swaps the bar for a retry button, and both that button and
 * the failure box lead to RetryForcedUpdate.
 */
#include "client/qui/views/forced_update_panels/update_progress_window.h"

#include <QProgressBar>

#include "client/coresync/client_quit.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/update/update_handler.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/forced_update_panels/forced_update_panel_base.h"
#include "client/qui/views/forced_update_panels/forced_update_panels_frame_view.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/message_box.h"

namespace {

// When null, a retry goes to the real update handler.
void (*g_retry_update)() = nullptr;

// Ends the client once the question is answered with OK (button 1).
class QuitQuestion : public qui::MessageBoxDelegate {
 public:
  void OnMessageBoxClosed(int, int result) override {
    if (result == 1)
      EndClientForUpdate();
  }
};

// Global, so the delegate still exists whenever the answer arrives. Answers other than 1 do
// nothing, and the update goes on.
QuitQuestion g_quit_question;

// The failure box of a forced update: Retry (1) downloads once more,
// Cancel or the close button ends the client.
class RetryOrEnd : public qui::MessageBoxDelegate {
 public:
  void OnMessageBoxClosed(int, int result) override {
    if (result == 1)
      RetryForcedUpdate();
    else
      EndClientForUpdate();
  }
};

}  // namespace

class UpdateProgressWindow : public ForcedUpdatePanelBase,
                             public qui::ButtonListener {
 public:
  UpdateProgressWindow() : ForcedUpdatePanelBase(374, 170) {
    widget_->set_close_delegate(this);
    widget_->setWindowTitle(qui::ToQString(UpdateWindowTitle()));
    widget_->setWindowIcon(qui::AppIcon());
    // The frame's close button asks before the update is left.
    frame_view()->SetCloseListener(this);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setGeometry(qui::metrics::UpdateProgressWindow::kProgressBar);
    qui::style::StyleProgressBar(progress_);
    // The error state's way on: the download once more.
    const std::u16string retry =
        qui::LocalizedStringOr(qui::kMessageBoxRetry, u"重试");
    retry_ = new qui::CustomTextButton(this, retry);
    qui::style::StyleDialogButton(retry_, /*primary=*/true);
    retry_->setParent(this);
    const int width = qui::style::DialogButtonWidth(retry);
    // Right-aligned with a margin of 20 in the 374 by 170 client area: a button 80 wide starts at
    // x 274, and its top is at y 132.
    retry_->setGeometry(374 - 20 - width, 170 - 38, width,
                        qui::style::kButtonHeight);
    retry_->hide();
  }
  ~UpdateProgressWindow() override {
    UpdateProgressDialog::GetInstance()->OnWindowGone(this);
  }

  void Bind(int) override {}
  void Refresh(int) override {}
  // Only Close (from the handler) ends the window; any other close asks.
  bool CloseDelegateOnClose() override {
    if (!closing_)
      AskToQuitUpdate();
    return closing_;
  }
  void ButtonPressed(QWidget* sender) override {
    if (sender == frame_view()->close_button())
      AskToQuitUpdate();
    else if (sender == retry_)
      RetryForcedUpdate();
  }

  void SetValue(double percent) {
    // The cast drops the fraction, so 99.9 shows as 99 and the bar is full only at 100.
    progress_->setValue(static_cast<int>(percent));
  }
  void SetText(const std::u16string& text) {
    SetMessage(text);
    // The error state (the text of 17653 in any language, or the Chinese
    // text itself): the bar gives way to the retry button; any other
    // message is the download again.
    const std::u16string error = GetLocalizedString(kUpdateErrorText);
    // The test for an empty `error` matters: without it, an empty message would equal a missing
    // translation and count as a failure.
    const bool failed =
        text.find(u"升级过程中发生错误") != std::u16string::npos ||
        (!error.empty() && text == error);
    progress_->setVisible(!failed);
    retry_->setVisible(failed);
  }
  void CloseWindow() {
    // Must come before close(), or CloseDelegateOnClose would refuse and ask the user instead.
    closing_ = true;
    widget_->close();
  }
  UpdateProgressState State() const {
    UpdateProgressState s;
    // isHidden() tells whether the control itself was hidden, whereas isVisible() would also be
    // false while the window is not on screen.
    s.bar_visible = !progress_->isHidden();
    s.bar_value = progress_->value();
    s.retry_visible = !retry_->isHidden();
    s.message = message();
    s.title = widget_->windowTitle().toStdU16String();
    return s;
  }

 private:
  QProgressBar* progress_ = nullptr;
  qui::CustomTextButton* retry_ = nullptr;
  bool closing_ = false;
};

UpdateProgressDialog* UpdateProgressDialog::GetInstance() {
  static auto* dialog = new UpdateProgressDialog();
  return dialog;
}

void UpdateProgressDialog::SetProgress(double percent) {
  if (!window_) {
    window_ = new UpdateProgressWindow();
    window_->ShowAt(0, 0, true);
  }
  window_->SetValue(percent);
}

// Does not create a window: text set before the first SetProgress is dropped.
void UpdateProgressDialog::SetMessage(const std::u16string& text) {
  if (window_)
    window_->SetText(text);
}

void UpdateProgressDialog::Close() {
  if (window_)
    window_->CloseWindow();
}

void UpdateProgressDialog::CloseForShutdown() {
  // Deletes the window outright instead of asking it to close, so no quit question can hold up the
  // shutdown.
  if (window_)
    delete window_->GetWidget();  // its panel tells OnWindowGone
}

QWidget* UpdateProgressDialog::GetWindowHandle() const {
  return window_ ? window_->GetWidget() : nullptr;
}

void UpdateProgressDialog::OnWindowGone(UpdateProgressWindow* window) {
  // The comparison keeps a late destructor from clearing the pointer to a newer window.
  if (window_ == window)
    window_ = nullptr;
}

UpdateProgressState GetUpdateProgressState() {
  UpdateProgressWindow* w = UpdateProgressDialog::GetInstance()->window();
  return w ? w->State() : UpdateProgressState();
}

void AskToQuitUpdate() {
  qui::ZembraStyleMessageBox::ShowMessageBox(
      UpdateProgressDialog::GetInstance()->GetWindowHandle(),
      qui::LocalizedStringOr(kUpdateQuitQuestionText, u"确定要退出升级吗？"),
      UpdateWindowTitle(), 0x31, &g_quit_question, 0);
}

// False means there is no window and nothing was shown. Otherwise the message is set first, so the
// retry button is already in place beneath the box.
bool UpdateProgressDialog::ShowFailure() {
  QWidget* owner = GetWindowHandle();
  if (!owner)
    return false;
  static RetryOrEnd retry_or_end;
  SetMessage(qui::LocalizedStringOr(kUpdateErrorText,
                                    u"升级过程中发生错误，请重试。"));
  qui::ZembraStyleMessageBox::ShowMessageBox(
      owner,
      qui::LocalizedStringOr(kUpdateFailedText,
                             u"网络或其他未知错误，请稍后再试。"),
      UpdateWindowTitle(), 0x15, &retry_or_end, 0);
  return true;
}

std::u16string UpdateWindowTitle() {
  return qui::LocalizedStringOr(kUpdateWindowTitleText, u"强制升级");
}

void RetryForcedUpdate() {
  UpdateProgressDialog* dialog = UpdateProgressDialog::GetInstance();
  // A message other than the error text brings the bar back and hides the retry button, then the
  // bar restarts from 0 before the download is asked for.
  dialog->SetMessage(GetLocalizedString(16061));
  dialog->SetProgress(0);
  if (g_retry_update)
    g_retry_update();
  else
    ZembraUpdateHandler::GetInstance()->StartCheck();
}

void SetRetryForTesting(void (*retry)()) {
  g_retry_update = retry;
}
