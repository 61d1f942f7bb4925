// The account manager's commands and its accessors of the current account
// (user_mgr.h). They reach every part of the account model (the account,
// the panel switcher, the VIP record), which call them through user_mgr.h
// alone: this file sits above those parts.
#include "client/coresync/account/user_mgr.h"

#include "client/common/locale_pack.h"
#include "client/coresync/account/account_handlers_link.h"
#include "client/coresync/account/account_panels_link.h"
#include "client/coresync/suspension_handler.h"

#include <memory>

#include "client/common/check.h"
#include "client/common/client_utils.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_vip.h"
#include "client/coresync/client_quit.h"
#include "client/coresync/download_service.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/finder_link.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"

// Owned here as a raw pointer. CreateUser deletes the old user whenever it installs a new one, so
// a pointer kept across commands 1, 5, 11 or 51 dangles.
User* g_current_user = nullptr;
// Null until command 1 builds it and again after command 4, which is why the helpers below test it
// before each use.
PanelSwitcher* g_panel_switcher = nullptr;
// Once command 36 sets this, sign-in, registration and the other guarded commands still do their
// work but no longer open panels. Command 22 does not look at it.
bool g_panels_locked = false;
bool g_details_requested = false;

namespace {

UserMgr::CommandObserver g_command_observer;  // tests; UI thread

// May return null, so each caller tests the engine and skips its request without one.
IPlexa2* MgrEngine() {
  return DownloadService::GetInstance()->plexa2();
}

// Page 0 closes the panel, which is how ClosePanels uses it. Without a switcher the call does
// nothing, so commands can run with no panels at all.
void ShowPanel(int panel_id, int page) {
  if (g_panel_switcher)
    g_panel_switcher->controller(panel_id)->Show(page);
}

void ClosePanels(std::initializer_list<int> ids) {
  for (int id : ids)
    ShowPanel(id, 0);
}

// Commands of the second group: they act through the current User.
bool NeedsUser(unsigned command) {
  // A case in Command that uses the user without a test must be listed here, or it would run on a
  // null pointer. Commands such as 40 and 44 are left out because they test g_current_user
  // themselves and quietly do nothing without it; 1, 5, 11 and 51 create their own user.
  switch (command) {
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 25:
    case 27:
    case 28:
    case 34:
    case 35:
    case 37:
    case 38:
    case 39:
    case 43:
    case 45:
    case 47:
    case 50:
    case 52:
    case 53:
      return true;
    default:
      return false;
  }
}

// Commands whose record is required.
bool NeedsRecord(unsigned command) {
  // Listed commands may dereference the record freely. Commands 19, 43, 50 and 52 are not listed,
  // so their handlers can receive a null record, and 21 makes its own test.
  switch (command) {
    case 5:
    case 9:
    case 11:
    case 13:
    case 44:
    case 46:
    case 48:
    case 51:
    case 54:
    case 55:
      return true;
    default:
      return false;
  }
}

void Quit(bool restart) {
  // Mask 0x101 stores the float window and Finder facts. Save reads the Finder ones from the live
  // link, so this has to come before the windows are closed below.
  if (g_current_user && g_current_user->info.signed_in)
    UserInfo::Save(g_current_user->info, 0x101);
  GetAccountHandlersLink()->StopImport();
  if (g_panel_switcher) {
    g_panel_switcher->CloseAll();
    // A false answer calls the quit off. It is asked before the restart flag is set, so an
    // abandoned restart leaves no flag behind to block command 22.
    if (!GetFinderLink()->CloseAllForExit())
      return;
  }
  if (restart)
    g_restart_requested = true;
  RequestQuit();
}

void SettingsRefresh(int flags) {
  if (g_panel_switcher)
    g_panel_switcher->Refresh(5, flags);
}

}  // namespace

namespace UserMgr {

// Replaces the current user with one whose class fits the account: EmailUser, MobileUser or plain
// User. With from_preferences the account argument is ignored and the stored account, id and sync
// folder are used; otherwise id and folder keep the defaults of a new UserInfo. The returned
// pointer lasts until the next call.
User* CreateUser(const std::u16string& account, bool from_preferences) {
  UserInfo loaded;
  std::u16string text = account;
  if (from_preferences) {
    // Mask 0x02 without 0x01 reads instead of writing. The object must not be const here: the
    // const overload of Save would fill a copy and lose what it read.
    UserInfo::Save(loaded, 0x02);
    text = loaded.account;
  }
  // The type is worked out afresh from the text; the account type that was just loaded from the
  // preferences is not used.
  const int32_t type = AccountTypeOf(text);
  std::unique_ptr<User> user;
  if (type == 1)
    user = std::make_unique<EmailUser>();
  else if (type == 2)
    user = std::make_unique<MobileUser>();
  else
    user = std::make_unique<User>();
  UserInfo& info = user->info;
  info.account = text;
  if (type == 1)
    info.email = text;
  if (type == 2)
    info.phone = text;
  info.account_type = type;
  info.user_id = loaded.user_id;
  info.sync_dir = loaded.sync_dir;
  // A stored folder that has since been deleted or unmounted keeps its path in sync_dir but is not
  // marked ready.
  info.sync_dir_ready =
      !info.sync_dir.empty() && IsExistingFolder(info.sync_dir);
  info.nickname = GetComputerDnsName();
  // The old user goes only after the new one is complete. No method of the old user may touch its
  // members after a call that leads here.
  delete g_current_user;
  g_current_user = user.release();
  return g_current_user;
}

// Copies the whole record, so later changes to the user do not show in it. On false, out is left
// as it was.
bool GetUserInfo(UserInfo* out) {
  if (!g_current_user)
    return false;
  *out = g_current_user->info;
  return true;
}

bool GetStrategyState(UserStrategy* out) {
  if (!g_current_user)
    return false;
  *out = g_current_user->strategy;
  return true;
}

bool GetSelSyncState(SelSyncState* out) {
  if (!g_current_user)
    return false;
  *out = g_current_user->sel_sync;
  return true;
}

// Gives the live state rather than a copy: writes through it change the current user, and it must
// not be kept beyond the next CreateUser.
SelSyncState* CurrentSelSync() {
  return g_current_user ? &g_current_user->sel_sync : nullptr;
}

// Copies one group of fields from source, chosen by state, and leaves the rest of the record
// alone. States 1 to 3 also save what they changed; the others stay in memory. An unknown state,
// or no user, changes nothing.
void SetUserState(const UserInfo& source, int state) {
  if (!g_current_user)
    return;
  UserInfo& info = g_current_user->info;
  switch (state) {
    case 1:
      // The account's space as the engine reports it: a change of the used
      // space too reaches the account file, so that the file manager's
      // property page does not show the sign-in's figures all session.
      if (info.sync_started && (source.total_bytes != info.total_bytes ||
                                source.used_bytes != info.used_bytes)) {
        // Both figures are set before the save because mask 0x20 derives the free space and both
        // percentages from the pair.
        info.used_bytes = source.used_bytes;
        info.total_bytes = source.total_bytes;
        UserInfo::Save(info, 0x20);
      }
      return;
    case 2: {
      // Remembers the old answer so that the Finder refresh happens only on the step from no
      // activation to the first one. If the phone was already active and the email follows, there
      // is no refresh.
      const bool before = info.phone_activated || info.email_activated;
      info.phone_activated = source.phone_activated;
      info.email_activated = source.email_activated;
      info.activation_state = source.activation_state;
      info.activation_text_1 = source.activation_text_1;
      info.activation_text_2 = source.activation_text_2;
      if (!before && (info.phone_activated || info.email_activated))
        GetFinderLink()->RefreshAccountInfo();
      UserInfo::Save(info, 0x08);
      return;
    }
    case 3:
      info.float_window_shown = source.float_window_shown;
      UserInfo::Save(info, 0x40);
      return;
    case 4:
      info.details_flag = source.details_flag;
      return;
    case 5:
      info.tray_flag = source.tray_flag;
      return;
    case 6:
      info.share_flag_1 = source.share_flag_1;
      return;
    case 7:
      info.share_flag_2 = source.share_flag_2;
      return;
    case 8:
      // Bits pile up while the text is replaced: 0x1 followed by 0x4 leaves 0x5 with the second
      // text.
      info.message_bits |= source.message_bits;
      info.message_text = source.message_text;
      return;
    case 9:
      info.status_text = source.status_text;
      return;
    case 10:
      info.merge_accounts = source.merge_accounts;
      return;
    case 11:
      info.user_id = source.user_id;
      return;
    case 12:
      info.name_values = source.name_values;
      return;
    default:
      return;
  }
}

void SetCommandObserverForTesting(CommandObserver observer) {
  g_command_observer = std::move(observer);
}

// Posts the command to the UI thread and returns at once. The checks in Command run when the task
// does, so they see the user who is current then, not the one at the time of posting.
void CommandAsync(unsigned command,
                  int64_t arg,
                  int64_t data,
                  CommandData payload) {
  // The payload owns a move-only record. Holding it in a shared_ptr keeps the task copyable and
  // lets its const lambda move the payload out, which works because the task runs once.
  auto held = std::make_shared<CommandData>(std::move(payload));
  ZembraThread::PostTask(ZembraThread::UI,
                         FROM_HERE_NAMED("UserMgr::CommandAsync"),
                         [command, arg, data, held] {
                           Command(command, arg, data, std::move(*held));
                         });
}

// Runs one command to its end on the calling thread. Every path returns 0, so the result says
// nothing about success; outcomes show up in the user's state and the panels.
int Command(unsigned command, int64_t arg, int64_t data, CommandData payload) {
  // Called before any check, so tests also see commands that are then refused.
  if (g_command_observer)
    g_command_observer(command, arg, data, payload);
  if (command == 0 || command > 56)
    return 0;
  if (NeedsRecord(command) && !payload.record) {
    ZDCHECK(0);
    return 0;
  }
  if (NeedsUser(command) && !g_current_user) {
    // Command 21 with neither a user nor a record is an accepted no-op; any other missing user
    // trips the debug check.
    if (command != 21 || payload.record)
      ZDCHECK(0);
    return 0;
  }
  // Commands 1, 5, 11 and 51 assign this again, since CreateUser deletes the user it points to.
  User* user = g_current_user;
  UserInfo* record = payload.record.get();
  switch (command) {
    case 1:
      // A repeated command 1 keeps the existing switcher and its open panels, but still replaces
      // the user.
      if (!g_panel_switcher)
        g_panel_switcher = new PanelSwitcher();
      user = CreateUser(std::u16string(), true);
      user->strategy.auto_login = true;
      user->StartLogin();
      return 0;
    case 4:
      delete g_panel_switcher;
      g_panel_switcher = nullptr;
      return 0;
    case 5: {
      // The user is created before the input is checked, so that a refusal has a record to carry
      // its message to the panel.
      user = CreateUser(record->account, false);
      const bool valid = User::ValidateInput(*record, 0x03);
      if (!valid) {
        // ValidateInput writes its message into the submitted record, so it must be copied over
        // before page 1 opens.
        user->info.status_text = record->status_text;
        if (!g_panels_locked) {
          ShowPanel(1, 1);
          ClosePanels({0, 2, 3, 10, 11});
        }
        return 0;
      }
      if (!g_panels_locked) {
        ShowPanel(1, 101);
        ClosePanels({0, 2, 3, 10, 11});
      }
      user->info.password = record->password;
      // The record's copy of the typed password goes with the record.
      record->password.assign(record->password.size(), u'\0');
      user->StartRegister();
      return 0;
    }
    case 6:
      user->OnRegisterResult(static_cast<int>(arg));
      return 0;
    case 7:
      user->SendPhoneCode();
      return 0;
    case 8:
      user->OnPhoneCodeResult(static_cast<int>(arg));
      return 0;
    case 9:
      // Works on the user that command 5 created, whose password is still in place. With the code
      // filled in, a mobile account's second StartRegister registers the number instead of asking
      // for another SMS.
      user->info.sms_code = record->sms_code;
      user->StartRegister();
      return 0;
    case 10:
      user->strategy.ignore_phone_code = true;
      return 0;
    case 11: {
      zembra_task_statistic::GetInstance()->ReportEvent("E1003", "");
      user = CreateUser(record->account, false);
      if (!User::ValidateInput(*record, 0x03)) {
        user->info.status_text = record->status_text;
        if (!g_panels_locked) {
          ShowPanel(0, 1);
          ClosePanels({1, 2, 3, 10, 11});
        }
        return 0;
      }
      if (!record->captcha_code.empty()) {
        user->info.captcha_code = record->captcha_code;
        // The record's copy of the typed code goes with the record.
        record->captcha_code.assign(record->captcha_code.size(), u'\0');
        GetAccountPanelsLink()->CloseCaptcha();
      } else {
        user->info.captcha_code.clear();
      }
      // With panel 4 open the login stays there: password mode is set and neither page 101 of
      // panel 0 nor the closing of the other panels takes place.
      const bool password_panel_open =
          g_panel_switcher && g_panel_switcher->controller(4)->GetView();
      if (password_panel_open) {
        user->strategy.password_mode = true;
      } else if (!g_panels_locked) {
        ShowPanel(0, 101);
        ClosePanels({1, 2, 3, 10, 11});
      }
      user->info.password = record->password;
      user->info.sms_code = record->sms_code;
      user->info.nickname = record->nickname;
      // The record's copy of the typed password goes with the record.
      record->password.assign(record->password.size(), u'\0');
      // Comes last because the login works from the password, code and nickname set above.
      user->StartLogin();
      return 0;
    }
    case 12:
      user->PrepareSyncRoot(static_cast<int>(arg));
      return 0;
    case 13:
      user->info.sync_dir = record->sync_dir;
      if (!user->SetSyncPath(record->sync_dir, false))
        Command(22, 0, 3);
      else
        Command(20);
      return 0;
    case 14:
      Quit(false);
      return 0;
    case 15:
      Quit(true);
      return 0;
    case 16:
      user->Login();
      return 0;
    case 17: {
      // A missing status counts as 0 and clears login_extra; a negative value leaves it unchanged.
      // So -1 keeps the old setting, 0 clears it and 5 sets it.
      const int32_t flag = payload.status ? payload.status->second : 0;
      if (flag >= 0)
        user->info.login_extra = flag != 0;
      payload.status.reset();
      user->LoginResultHandler(static_cast<int>(arg));
      return 0;
    }
    case 18:
      user->StartLogin();
      return 0;
    case 19:
      user->GetUserInfoHandler(static_cast<int>(arg),
                               std::move(payload.record));
      return 0;
    case 20:
      user->StartSync();
      return 0;
    case 21:
      if (!record)
        return 0;
      // Retries on the current user instead of creating one, so the account and the rest of its
      // record survive. The flags have to be in place before StartLogin.
      user->info.password = record->password;
      user->strategy.password_mode = true;
      user->strategy.keep_status = true;
      user->strategy.auto_login = false;
      user->StartLogin();
      return 0;
    case 22:
      // data is the page. While a restart is pending only page 0 passes, so panels can still be
      // closed but no new one opens during shutdown.
      if (g_restart_requested && data != 0)
        return 0;
      if (g_panel_switcher)
        g_panel_switcher->Show(static_cast<int>(arg), static_cast<int>(data));
      return 0;
    case 23:
      SettingsRefresh(static_cast<int>(arg));
      return 0;
    case 24:
      SettingsRefresh(arg == 0 ? 0x140 : 0x40);
      return 0;
    case 25:
      user->OnSelSync(static_cast<int>(arg), data, payload);
      return 0;
    case 27:
      user->SignOut(true);
      return 0;
    case 28:
      user->SignOut(false);
      return 0;
    case 29:
      if (g_panels_locked)
        return 0;
      // The system window is tried first even when arg is 1; the default window follows if that
      // fails or if arg asks for it.
      if (!GetFinderLink()->OpenSystemExplorerOrFinder() || arg == 1) {
        GetFinderLink()->OpenDefault();
        GetFinderLink()->RefreshAccountInfo();
      }
      return 0;
    case 30:
      if (g_panel_switcher)
        g_panel_switcher->Activate(-1);
      return 0;
    case 31:
      if (g_current_user)
        ForceDeleteFile(g_current_user->info.sync_dir + u"/Desktop.ini");
      // Unlike command 15 this does not go through Quit: nothing is saved, no panels are closed
      // and the Finder windows cannot call it off. Command 33 is the same without the file
      // removal.
      g_restart_requested = true;
      RequestQuit();
      return 0;
    case 32:
      zembra_task_statistic::GetInstance()->ReportEvent("E1159", "");
      Command(22, 8, 1);
      return 0;
    case 33:
      g_restart_requested = true;
      RequestQuit();
      return 0;
    case 34:
      if (IPlexa2* engine = MgrEngine()) {
        int64_t a = 0, b = 0;
        engine->CacheFileOpt(2, &a, &b);
      }
      return 0;
    case 35:
      SettingsRefresh(0x200);
      return 0;
    case 36:
      if (g_panel_switcher) {
        // Everything is closed before the one requested panel is shown, otherwise that panel would
        // be closed too. The lock then keeps the guarded commands from covering it.
        g_panel_switcher->CloseAll();
        if (data != 0)
          g_panel_switcher->Show(static_cast<int>(arg), static_cast<int>(data));
      }
      g_panels_locked = true;
      GetFinderLink()->CloseAllForExit();
      SuspensionHandler::GetInstance()->Hide();
      SettingsRefresh(static_cast<int>(arg));
      return 0;
    case 37:
      user->info.vip_status_text.clear();
      if (arg == 1) {
        if (IPlexa2* engine = MgrEngine())
          engine->SetDeRuv();
      } else {
        if (arg == 2)
          GetAccountHandlersLink()->OpenSignedInPage(u"vip_order");
        // Posted rather than called, so StartSync runs after the present caller has returned.
        // Command 38 does the same.
        CommandAsync(20);
      }
      return 0;
    case 38:
      if (arg == 0) {
        GetAccountPanelsLink()->ResetVipBuyAutoRetries();
        CommandAsync(20);
      } else {
        user->info.vip_status_text =
            LocalizedStringOr(17691, u"通讯失败，请重试。");
        if (!g_panels_locked)
          ShowPanel(9, 1);
      }
      return 0;
    case 39:
      UserVip::Update();
      return 0;
    case 40: {
      // Without a user id there is no per-user index folder to name, so the reload is skipped.
      if (!payload.path || !g_current_user || g_current_user->info.user_id == 0)
        return 0;
      std::u16string root = *payload.path;
      // Drops trailing slashes but keeps a lone root. With user id 42, "/data//" becomes "/data"
      // and the folder "/data/.zembra.cache/Index Data/42".
      while (root.size() > 1 && root.back() == u'/')
        root.pop_back();
      if (!PathExists(root))
        return 0;
      if (IPlexa2* engine = MgrEngine()) {
        const std::u16string folder =
            root + u"/.zembra.cache/Index Data/" +
            Int64ToWString(g_current_user->info.user_id);
        engine->ReloadSelSyncConfig(folder.c_str());
      }
      return 0;
    }
    case 41:
      if (IPlexa2* engine = MgrEngine())
        engine->GetLoginCaptcha();
      return 0;
    case 43:
      user->OnActivationRequest(std::move(payload.record));
      return 0;
    case 44:
      if (!g_current_user)
        return 0;
      if (!g_panels_locked)
        ShowPanel(10, 101);
      g_current_user->info.activation_hid = record->activation_hid;
      if (IPlexa2* engine = MgrEngine())
        engine->SendAccountActiveHID(
            static_cast<uint64_t>(record->activation_hid));
      return 0;
    case 45:
      user->OnMergeInfo(std::move(payload.merge_accounts));
      return 0;
    case 46:
      if (!g_current_user)
        return 0;
      if (!g_panels_locked)
        ShowPanel(11, 101);
      g_current_user->info.merge_hid = record->merge_hid;
      g_current_user->info.activation_hid = record->activation_hid;
      if (IPlexa2* engine = MgrEngine())
        engine->SendMergeHID(static_cast<uint64_t>(record->activation_hid),
                             static_cast<uint64_t>(record->merge_hid));
      return 0;
    case 47:
      user->OnMergeResult(payload.user_id ? *payload.user_id : 0);
      return 0;
    case 48:
    case 54:
    case 55:
      if (!g_current_user)
        return 0;
      // Commands 48, 54 and 55 differ only in the panel they close: 48 closes panel 11, 54 closes
      // panel 14 and 55 none. All three then switch the user id and request that account's
      // details.
      if (command == 48 && g_panel_switcher)
        g_panel_switcher->Show(11, 0);
      if (command == 54 && g_panel_switcher)
        g_panel_switcher->Show(14, 0);
      g_current_user->info.user_id = record->user_id;
      if (IPlexa2* engine = MgrEngine())
        engine->GetAccountDetails(static_cast<uint64_t>(record->user_id));
      return 0;
    case 50:
      user->OnAdjustInfo(std::move(payload.record));
      return 0;
    case 51: {
      // Taken as a copy before CreateUser, which deletes the user it may come from. A nonzero
      // adjust_param_3 selects the submitted account, zero keeps the current one.
      const std::u16string account =
          record->adjust_param_3 != 0
              ? record->account
              : (g_current_user ? g_current_user->info.account
                                : std::u16string());
      user = CreateUser(account, false);
      user->info.captcha_code = record->captcha_code;
      user->info.password = record->password;
      user->info.user_id = record->user_id;
      user->info.adjust_param_1 = record->adjust_param_1;
      user->info.adjust_param_2 = record->adjust_param_2;
      user->info.adjust_param_3 = record->adjust_param_3;
      // The account the bind replaces, for the bind panel's success page.
      if (record->adjust_param_3 != 0)
        user->info.text_c = record->text_c;
      // Always passes the submitted account, even when the new user was created under the current
      // one.
      user->RequestAdjust(record->account);
      return 0;
    }
    case 52:
      user->OnAdjustResult(static_cast<int>(arg), std::move(payload.record));
      return 0;
    case 53:
      user->OnTransferPairs(std::move(payload.pairs));
      return 0;
    case 56:
      if (g_current_user)
        g_current_user->info.sel_sync_notice = 1;
      return 0;
    default:
      return 0;  // 2, 3, 26, 42, 49: nothing
  }
}

// Returns the globals to their state before command 1 and drops the cached lists. The command
// observer stays installed.
void ResetForTesting() {
  delete g_current_user;
  g_current_user = nullptr;
  delete g_panel_switcher;
  g_panel_switcher = nullptr;
  g_panels_locked = false;
  g_details_requested = false;
  ResetListCachesForTesting();
}

}  // namespace UserMgr
