// The move tool's progress window on Qt: 400 x 160 pixels, the status line,
// the progress bar (0-100) and the time line; no close button, and Escape
// and the window manager's close do nothing, so the user cannot end it. It
// wears the kit's caption (without a close button) and progress bar. A
// failure shows the kit's message box with the error icon, caption
// "Zembra", its button in the language of the loaded pack.
//
// Qt's headers stay in move_window.cpp.
//
// Thread-safety: the window's (Qt's main) thread only.
#pragma once

#include <memory>

#include "tools/move_tool/main_dlg.h"

class QWidget;

namespace move_tool {

class MoveWindow : public MoveDlgView {
 public:
  MoveWindow();
  ~MoveWindow() override;

  // Centres the window on the primary screen's work area and shows it in
  // front.
  void Show();
  QWidget* widget();
  // The failure box while it is open, else null (tests).
  QWidget* failure_box();

  void SetTitle(const std::u16string& text) override;
  void SetStatusLine(const std::u16string& text) override;
  void SetTimeLine(const std::u16string& text) override;
  void SetProgress(int percent) override;
  void ShowFailure(const std::u16string& text,
                   std::function<void()> closed) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace move_tool
