// The frame of the partner bind, bind-confirm and account transfer panels:
// the 30-pixel gradient title row with icon 38699, a title the panel sets,
// a minimise and a close button. The close decides by the title: the bind
// titles ("绑定Lumora账号") report "E1135" (the bind panel) or "E1137" (the
// bind-confirm panel) and sign out and quit (command 28); any other title
// quits (command 14), reporting "E1141" for the transfer ("账号迁移").
//
// Thread-safety: the UI thread.
#pragma once

#include <QRgb>

#include <string>

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class AccountTransferBindFrameView : public TitleRowFrameView {
 public:
  static constexpr QRgb kPanelBackground = 0xFFF1F1F1;

  explicit AccountTransferBindFrameView(qui::Widget* frame);

  void SetTitle(const std::u16string& text);
  std::u16string title() const;
  // 0 while it frames the bind panel, 1 the bind-confirm panel.
  void SetSubPage(int flag) { sub_page_ = flag; }
  int sub_page() const { return sub_page_; }

  void ButtonPressed(QWidget* sender) override;

 private:
  int sub_page_ = 0;
};

// The panels' titles, as the frame compares them.
std::u16string BindTitleText();      // "绑定Lumora账号"
std::u16string TransferTitleText();  // "账号迁移"
