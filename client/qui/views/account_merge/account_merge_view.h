// The merge panel (panel 11): the signed-in person owns an account of this
// service and one of the partner service; the panel shows both side by side
// and offers "合并". After the merge it shows the result page ("账号合并成
// 功！" with the partner account to use from now on) and the button reads
// "确定", which goes on with the sign-in.
//
//   body 518 x 351 under a 30-pixel frame (AccountMergePanelFrameView)
//   page 8: the proposal, from the account's merge list (kind 2 the own
//           account, any other kind the partner's; the last of a kind wins)
//   page 9: the result; page 101: waiting
//   "合并" -> command 46 (partner handle, own handle); "确定" -> command 48
//   with the result handle, nothing while it is 0
//
// Texts from the service are shown as plain text.
//
// Thread-safety: the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/qui/views/account_active/account_active_panel_frame_view.h"
#include "client/qui/views/account_active/account_panel_pieces.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/wizard_reg_and_login/framed_panel_view.h"

class QLabel;
namespace qui {
class CustomTextButton;
}

class AccountMergeView : public FramedPanelView<AccountMergePanelFrameView>,
                         public qui::ButtonListener {
 public:
  static constexpr int kWidth = 518;
  static constexpr int kHeight = 351;

  AccountMergeView();
  ~AccountMergeView() override;

  void Bind(int page) override;
  void Refresh(int) override {}
  void ShowAt(int x, int y, bool centred) override;
  void ClosePanel() override;
  bool CloseDelegateOnClose() override;
  void ButtonPressed(QWidget* sender) override;

  int page() const { return page_; }
  bool busy() const { return busy_.busy(); }
  int64_t own_handle() const { return own_handle_; }
  int64_t partner_handle() const { return partner_handle_; }
  int64_t result_handle() const { return result_handle_; }
  qui::CustomTextButton* button() const { return button_; }
  // The own account's two texts; the partner's member name, e-mail, mobile.
  QLabel* own_label(int i) const { return own_labels_[i]; }
  QLabel* partner_value(int i) const { return partner_values_[i]; }
  QLabel* result_value(int i) const { return result_values_[i]; }
  const std::vector<QWidget*>& proposal_group() const { return proposal_; }
  const std::vector<QWidget*>& result_group() const { return result_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Confirm();
  void Layout();

  int page_ = 0;
  int64_t own_handle_ = 0;
  int64_t partner_handle_ = 0;
  int64_t result_handle_ = 0;
  // Member name, e-mail, mobile number of the partner account.
  std::u16string partner_texts_[3];
  std::vector<QWidget*> proposal_;
  std::vector<QWidget*> result_;
  QLabel* heading_ = nullptr;
  QLabel* pictures_[5] = {};  // own card, own logo, arrow, partner card, logo
  QLabel* own_labels_[2] = {};
  QLabel* partner_captions_[3] = {};
  QLabel* partner_values_[3] = {};
  QLabel* note_ = nullptr;
  qui::CustomTextButton* button_ = nullptr;
  QLabel* result_heading_ = nullptr;
  QLabel* result_sentence_[3] = {};
  QLabel* result_pictures_[2] = {};
  QLabel* result_captions_[3] = {};
  QLabel* result_values_[3] = {};
  BusyCover busy_;
};
