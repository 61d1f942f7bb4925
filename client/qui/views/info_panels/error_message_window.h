// The skinned error window: one error text with one button ("cancelbtn",
// string 10759) or two ("enterbtn" 10757, "cancelbtn" 10758), read from the
// skin's "panel/erroe_message.xml". Its named controls, matched without
// regard to case: "apptitle" (string 10756), "closebtn", "enterbtn",
// "cancelbtn", "error_edit_text" (the text, shown as plain text).
//
//   auto* window = new QDGuiErrorMaessage(/*two_buttons=*/false, listener);
//   window->Create(owner);                 // the layout, owned by `owner`
//   window->SetErrorText(text);
//   window->CenterOver(owner);
//   window->ShowModal();                   // the owner takes no input
//   ...
//   void OnWindowClosed(WindowImplBase* w) override { w->result(); }
//
// The result is 0 for the first button ("enterbtn") and 1 for the close
// button, the second button and Esc. A click closes the window after the
// click's own notification (a queued close). The client never nests event
// loops, so a modal show returns at once and the result reaches the
// closed-listener, just before the window deletes itself.
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

#include "client/qui/qdgui/window_impl_base.h"

class QDGuiErrorMaessage : public WindowImplBase {
 public:
  static constexpr char kWindowClassName[] = "QDGuiErrorMaessage";
  static constexpr char kSkinFile[] = "panel/erroe_message.xml";

  QDGuiErrorMaessage(bool two_buttons, WindowClosedListener* listener);
  ~QDGuiErrorMaessage() override;

  // Builds the layout; the window is owned by `owner`'s window (none: a
  // window of its own), captioned with string 10766.
  void Create(QWidget* owner);
  void SetErrorText(const std::u16string& text);
  // Centres the window over `owner`'s window, or on the primary work area.
  void CenterOver(QWidget* owner);
  // Shows the window modal to its owner (Create's).
  void ShowModal();

  // The control named `name` with case ignored, or null.
  QWidget* FindControlNoCase(const std::string& name) const;

 protected:
  std::string GetSkinFile() override { return kSkinFile; }
  void InitWindow() override;
  void Notify(const std::string& type, QWidget* sender) override;

 private:
  bool two_buttons_;
  QWidget* title_ = nullptr;
  QWidget* close_button_ = nullptr;
  QWidget* enter_button_ = nullptr;
  QWidget* cancel_button_ = nullptr;
  QWidget* error_text_ = nullptr;
};
