// The activation panel (panel 10): the signed-in account has not opened the
// cloud service yet. Three lines, a picture, the agreement and "开通", which
// hands the engine's activation handle to the account manager (command 44:
// the panel waits on page 101 until the sign-in goes on).
//
//   body 518 x 351 under a 30-pixel frame (AccountActivePanelFrameView)
//   page 101: waiting (overlay, throbber; Enter and the button unreachable)
//   any other page: ready; a pending account message is cleared
//   the account manager's close (page 0) closes quietly; the user's close
//   (frame, Alt+F4) quits the client
//
// Thread-safety: the UI thread.
#pragma once

#include <memory>

#include "client/qui/views/account_active/account_active_panel_frame_view.h"
#include "client/qui/views/account_active/account_panel_pieces.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/wizard_reg_and_login/framed_panel_view.h"

class PanelLink;
class QLabel;
namespace qui {
class CustomTextButton;
}

class AccountActiveView
    : public FramedPanelView<AccountActivePanelFrameView>,
      public qui::ButtonListener {
 public:
  static constexpr int kWidth = 518;
  static constexpr int kHeight = 351;

  AccountActiveView();
  ~AccountActiveView() override;

  void Bind(int page) override;
  void Refresh(int) override {}
  void ShowAt(int x, int y, bool centred) override;
  bool CloseDelegateOnClose() override;
  void ButtonPressed(QWidget* sender) override;

  bool busy() const { return busy_.busy(); }
  const BusyCover& busy_cover() const { return busy_; }
  qui::CustomTextButton* activate_button() const { return activate_button_; }
  PanelLink* agreement_link() const { return agreement_link_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Activate();
  void Layout();

  QLabel* lines_[3] = {};
  QLabel* picture_ = nullptr;
  QLabel* lead_in_ = nullptr;
  PanelLink* agreement_link_ = nullptr;
  qui::CustomTextButton* activate_button_ = nullptr;
  int64_t active_hid_ = 0;
  BusyCover busy_;
};
