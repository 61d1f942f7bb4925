/*
 * Turns a panel number into a newly built view through a plain switch, with no state kept between
 * calls.
 */
#include "client/qui/views/account_active/account_panels.h"

#include "client/qui/views/about_panel/about_view.h"
#include "client/qui/views/account_active/account_active_view.h"
#include "client/qui/views/account_merge/account_merge_view.h"
#include "client/qui/views/account_transfer/account_transfer_bind_view.h"
#include "client/qui/views/account_transfer/account_transfer_view.h"
#include "client/qui/views/space_warning_panel/space_warning_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_vip_buy_view.h"

// Each call with a known number makes another instance, even if one already exists. Nothing here
// keeps or deletes the pointer, so its lifetime is settled outside, and the caller must be ready
// for null.
qui::ViewBase* CreateAccountPanel(int panel_id) {
  switch (panel_id) {
    case 6:
      return new AboutView();
    case 8:
      return new SpaceWarningView();
    case 9:
      return new WizardVipBuyView();
    case 10:
      return new AccountActiveView();
    case 11:
      return new AccountMergeView();
    case 12:
      return new AccountTransferBindView();
    case 13:
      return new AccountTransferBindConfirmView();
    case 14:
      return new AccountTransferView();
    default:
      return nullptr;
  }
}
