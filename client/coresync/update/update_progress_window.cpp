/*
 * Shows the progress of a forced update in a single window and lets the user quit the client from
 * it. Calls go through the UpdateProgressDialog singleton: SetProgress creates the window when
 * there is none, while SetMessage and Close then do nothing. The dialog holds a plain pointer,
 * which the window's destructor clears through OnWindowGone. The close box and outside close
 * requests lead to AskToQuitUpdate, whose answer reaches a static delegate that ends the client.
 */
#include "client/coresync/update/update_progress_window.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>

#include "client/app/zembra_main.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/styled_frames.h"
#include "client/qui/views/view_base.h"

namespace {

void (*g_end_client)() = nullptr;

// Ends the client once the question is answered with OK (button 1).
class QuitQuestion : public qui::MessageBoxDelegate {
 public:
  void OnMessageBoxClosed(int, int result) override {
    if (result == 1)
      EndClientForUpdate();
  }
};

// Static, so the pointer handed to the message box stays valid however late the answer comes.
QuitQuestion g_quit_question;

}  // namespace

void EndClientForUpdate() {
  if (g_end_client)
    g_end_client();
  else
    KillLauncherProcesses();
}

void SetEndClientForTesting(void (*end_client)()) {
  g_end_client = end_client;
}

class UpdateProgressWindow : public qui::ViewBase, public qui::ButtonListener {
 public:
  UpdateProgressWindow() {
    SetPanelSize(374, 170, 31);
    widget_ = new qui::PanelWidget(
        this, qui::Widget::Params{nullptr, false, false, false});
    // The cast is unchecked: it relies on CreateNonClientFrameView returning a frame of this kind.
    auto* frame =
        static_cast<qui::ZembraStyleNonClientFrameView*>(widget_->frame_view());
    const qui::TitleBar bar =
        qui::AddTitleBar(frame, this, "#4D4D4D", {36712, 36713, 36714, 36715});
    close_ = bar.close;
    widget_->set_close_delegate(this);
    bar.label->setText(qui::ToQString(u"强制升级"));
    widget_->setWindowTitle(qui::ToQString(u"强制升级"));
    frame->Layout();
    message_ = new QLabel(this);
    message_->setFont(qui::BaseFont());
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message_->setStyleSheet("color: #4D4D4D;");
    // Leaves 20 pixels on both sides, as 20 + 334 + 20 = 374, the panel's width.
    message_->setGeometry(20, 20, 334, 90);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setGeometry(qui::metrics::UpdateProgressWindow::kProgressBar);
    progress_->setStyleSheet(
        "QProgressBar { border: 1px solid #C8C8C8; background: #EDEDED; }"
        "QProgressBar::chunk { background: #3C9BE8; }");
  }
  ~UpdateProgressWindow() override {
    UpdateProgressDialog::GetInstance()->OnWindowGone(this);
  }

  void Bind(int) override {}
  void Refresh(int) override {}
  QWidget* GetContentsView() override { return this; }
  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override {
    auto* frame = new qui::ZembraStyleMessageBoxNonClient(widget);
    frame->SetMinimumSize(100, 50);
    return frame;
  }
  // Only Close (from the handler) ends the window; any other close asks.
  bool CloseDelegateOnClose() override {
    if (!closing_)
      AskToQuitUpdate();
    return closing_;
  }
  void ButtonPressed(QWidget* sender) override {
    if (sender == close_)
      AskToQuitUpdate();
  }

  void SetValue(double percent) {
    // The cast drops the fraction, so 37.5 shows as 37. QProgressBar ignores a value outside 0 to
    // 100.
    progress_->setValue(static_cast<int>(percent));
  }
  void SetMessage(const std::u16string& text) {
    message_->setText(qui::ToQString(text));
    // The match may be anywhere in the text. Nothing shows the bar again in this window, so a
    // later ordinary message leaves it hidden.
    if (text.find(u"升级过程中发生错误") != std::u16string::npos)
      progress_->hide();
  }
  void CloseWindow() {
    // Set before close(), as CloseDelegateOnClose reads it and would otherwise ask the user and
    // refuse.
    closing_ = true;
    widget_->close();
  }
  UpdateProgressState State() const {
    UpdateProgressState s;
    // isHidden() tells whether the bar itself was hidden; isVisible() would also be false while
    // the window is not shown.
    s.bar_visible = !progress_->isHidden();
    s.bar_value = progress_->value();
    s.message = message_->text().toStdU16String();
    s.title = widget_->windowTitle().toStdU16String();
    return s;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(0xFFF8F9F9));
  }

 private:
  QLabel* message_ = nullptr;
  QProgressBar* progress_ = nullptr;
  qui::ImageButton* close_ = nullptr;
  bool closing_ = false;
};

UpdateProgressDialog* UpdateProgressDialog::GetInstance() {
  // Never deleted, so a window destroyed late in shutdown can still report to it.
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

void UpdateProgressDialog::SetMessage(const std::u16string& text) {
  if (window_)
    window_->SetMessage(text);
}

// window_ stays set here; it becomes null when the window's destructor calls OnWindowGone.
void UpdateProgressDialog::Close() {
  if (window_)
    window_->CloseWindow();
}

QWidget* UpdateProgressDialog::GetWindowHandle() const {
  return window_ ? window_->GetWidget() : nullptr;
}

void UpdateProgressDialog::OnWindowGone(UpdateProgressWindow* window) {
  // A window that is no longer the current one must not clear the pointer to its successor.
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
      u"确定要退出升级吗？", u"强制升级", 0x31, &g_quit_question, 0);
}
