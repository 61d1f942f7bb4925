// What the current User does once a login succeeded or the engine reports
// an account event: the sync folder's checks, the sync start, sign-out, the
// selective-sync choice and the activation, merge, transfer and bind events.
#include <vector>

#include "client/common/check.h"
#include "client/common/client_utils.h"
#include "client/common/command_line.h"
#include "client/common/locale_pack.h"
#include "client/common/user_lines.h"
#include "client/coresync/account/account_panels_link.h"
#include "client/coresync/account/engine_settings.h"
#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/account/user.h"
#include "client/coresync/client_quit.h"
#include "client/coresync/download_service.h"
#include "client/coresync/flash_icon_handler.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/incremental_tips_handler.h"
#include "client/coresync/msg_box.h"
#include "client/coresync/suspension_handler.h"
#include "client/coresync/sync_complete_shutdown_handler.h"
#include "client/coresync/sync_folder.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/finder_link.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "interfaces/plexa.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"

namespace {

// Null means the desktop's own opener; a function set here takes over every OpenFolder call.
void (*g_folder_opener)(const std::u16string&) = nullptr;
// Below 0 the command line decides; 0 forces the switch off and a value above 0 forces it on.
int g_auto_startup_switch = -1;

IPlexa2* SyncEngine() {
  return DownloadService::GetInstance()->plexa2();
}

void OpenFolder(const std::u16string& folder) {
  if (g_folder_opener) {
    g_folder_opener(folder);
    return;
  }
  platform::open_with_desktop(platform::utf16_to_utf8(folder));
}

bool AutoStartupSwitch() {
  if (g_auto_startup_switch >= 0)
    return g_auto_startup_switch != 0;
  return CommandLine::ForCurrentProcess().HasSwitch("glintsync_auto_startup");
}

// A request made without a switcher or while the panels are locked is dropped, not kept for later.
void ShowPanel(int id, int page) {
  if (g_panel_switcher && !g_panels_locked)
    g_panel_switcher->controller(id)->Show(page);
}

// The result borrows: it points into `pointers`, whose entries point into `texts`. Both must stay
// alive and unchanged until the engine call that takes the list has returned.
plexa_text_list ListOf(const std::vector<std::u16string>& texts,
                       std::vector<const char16_t*>* pointers) {
  pointers->clear();
  for (const auto& t : texts)
    pointers->push_back(t.c_str());
  return plexa_text_list{static_cast<uint32_t>(pointers->size()),
                         pointers->data()};
}

}  // namespace

void SetFolderOpenerForTesting(void (*opener)(const std::u16string&)) {
  g_folder_opener = opener;
}

void SetAutoStartupSwitchForTesting(int value) {
  g_auto_startup_switch = value;
}

// The first check that fails decides the message, and the engine is touched only after all folder
// checks have passed. With set_db false the call tests the folder alone. On failure status_text,
// sync_dir_problem and strategy.sync_dir_missing are set together; success leaves the last two
// reset and status_text as it was.
bool User::CheckSyncPath(const std::u16string& path, bool set_db) {
  strategy.sync_dir_missing = false;
  sync_dir_problem.clear();
  auto fail = [this](int id, std::string why) {
    info.status_text = GetLocalizedString(id);
    sync_dir_problem = std::move(why);
    strategy.sync_dir_missing = true;
    return false;
  };
  // The reason of the three folder checks is the first of
  // SyncFolderProblem's, which makes the same checks in the same order.
  auto refused = [&](int id) {
    // The folder is examined a second time here and may have changed since the failed check, so an
    // empty reason is possible and gets a general phrase.
    std::string why = SyncFolderProblem(path);
    return fail(id, why.empty() ? "it cannot be used" : std::move(why));
  };
  if (!IsUsableSyncFolder(path))
    return refused(12900);
  if (!DirectoryExists(path))
    return refused(12901);
  if (!IsBelowDriveRoot(path))
    return refused(10123);
  if (set_db) {
    if (!path_mgr.SetLinkAndRecovery())
      return fail(12902, "the sync engine did not take it as its sync folder");
    if (!path_mgr.SetDBPath2SB()) {
      // Set by hand because `fail` takes only a string id, while this message carries its own
      // fallback text.
      info.status_text = LocalizedStringOr(17690, u"设置同步文件夹数据库失败");
      sync_dir_problem = "the sync engine cannot keep its database in it";
      strategy.sync_dir_missing = true;
      return false;
    }
  }
  return true;
}

// On refusal the status text of CheckSyncPath is replaced by a general message with the reason
// below it, and info.sync_dir becomes a folder to propose instead: the chosen one if there is one,
// else a unique default.
bool User::SetSyncPath(const std::u16string& path, bool set_db) {
  if (CheckSyncPath(path, set_db))
    return true;
  // One line however the path is made: a control character (refused by
  // the checks) is shown as '?'.
  std::string shown = platform::utf16_to_utf8(path);
  for (char& c : shown) {
    // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character are 0x80
    // and up, and would otherwise be negative and turn into '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = '?';
  }
  user_lines::Say("cannot use " + shown + " as the sync folder: " +
                  sync_dir_problem);
  // The reason starts in lower case because it follows a colon in the line above. Here it is a
  // sentence of its own, so "it cannot be used" becomes "It cannot be used."
  std::u16string reason = platform::utf8_to_utf16(sync_dir_problem);
  if (!reason.empty() && reason[0] >= u'a' && reason[0] <= u'z')
    reason[0] = static_cast<char16_t>(reason[0] - u'a' + u'A');
  info.status_text = GetLocalizedString(12905) + u"\n" + reason + u".";
  // StartSync passes info.sync_dir itself as `path`, so this assignment changes `path` too.
  // Whatever needs the refused folder has to read it before this point, as `shown` does.
  info.sync_dir = !path_mgr.chosen_folder().empty()
                      ? path_mgr.chosen_folder()
                      : path_mgr.UniqueDefaultFolder();
  return false;
}

// Takes the account from a finished login to a running sync. Both outcomes end in DoNextStep(7),
// with info.sync_started set beforehand to tell them apart. A refused folder returns early, before
// the engine is started or the account's preferences are saved.
void User::StartSync() {
  // 1. The typed password is not kept once the sync starts.
  info.password.assign(info.password.size(), u'\0');
  // The characters were overwritten first because clear only sets the length to 0 and can leave
  // the old text in the buffer.
  info.password.clear();
  if (strategy.auto_login || strategy.password_mode)
    UserMgr::Command(40, 0, 0, CommandData::Path(info.sync_dir));
  // With set_db true the engine gets its link and database path here, ahead of the StartSync call
  // further down. After a refusal info.sync_dir already holds the folder to propose next.
  if (!SetSyncPath(info.sync_dir, true)) {
    info.sync_started = false;
    UserStrategy::DoNextStep(7);
    return;
  }
  UserInfo::Save(info, 0x100);
  if (IUsbImport* import = DownloadService::GetInstance()->usb_import())
    import->SetImportFlag(info.auto_import);
  // The photo import is ready once the engine has its switch and the sync
  // folder's databases: the process's one device scan, so that devices
  // attached now and later are offered (the engine acts on arrivals only
  // after it; with the switch off it only starts watching).
  GetFinderLink()->RescanUsbDevicesOnce();
  FlashIconHandler::GetInstance()->SetRoot(info.sync_dir);
  // Only the engine's start depends on these flags; the steps below run regardless. So
  // info.sync_started says that this method reached its end, not that the engine was told to sync.
  if (info.login_ready && info.signed_in) {
    if (IPlexa2* engine = SyncEngine())
      engine->StartSync();
  }
  info.sync_dir_ready = true;
  SetSyncFolderAppearance(info.sync_dir, u"UserDirectoryXp.ico");
  UserInfo::Save(info, 0x03);
  if (!strategy.auto_login) {
    if (info.first_login)
      info.finder_displayed = info.finder_visible = true;
    CreateSyncFolderShortcut(info.sync_dir);
  }
  // 0x3D is 0x01 + 0x04 + 0x08 + 0x10 + 0x20: the loadable groups again, now with the flags set
  // just above, and the four key groups of the account file. 0x02 is left out because the 0x03
  // save has just written it.
  UserInfo::Save(info, 0x3D);
  PrefService* profile = GetDefaultProfilePrefs();
  const bool wizard =
      profile ? profile->GetBoolean(prefs::kAddFileWizardEnabled) : false;
  SyncCompleteShutdownHandler::GetInstance()->SetEnabled(false);
  // The float window stays away while the wizard preference is on, and for a new registration
  // whose activation is still pending. A missing profile counts as wizard off.
  if (!wizard && info.float_window_shown &&
      !(strategy.just_registered && strategy.activation_pending))
    SuspensionHandler::GetInstance()->Show();
  // This follows the saves above, so they have written the flags as they were before an automatic
  // start clears them.
  if (strategy.auto_login && AutoStartupSwitch())
    info.finder_displayed = info.finder_visible = false;
  // The sync folder comes up in the file manager after a sign-in the user
  // just made (the panels' last click), not at every start from the stored
  // session: then a second start (command 29) or the user's click opens it.
  if (!strategy.auto_login)
    OpenFolder(info.sync_dir);
  ApplySetting(23, 0, false);
  ApplySetting(26, 0, false);
  IncrementalTipsHandler::GetInstance()->GetIncrementalData(true);
  info.sync_started = true;
  // Said for the user while the client has no tray to show it.
  user_lines::Say("syncing " + platform::utf16_to_utf8(info.sync_dir));
  GetFinderLink()->OnSyncStarted(info.sync_dir);
  UserStrategy::DoNextStep(7);
}

// The saves, the panels and the engine's unlink all come before the quit request. The blank record
// goes only to storage: `info` itself keeps its values, which the tests of sync_started and
// signed_in below rely on.
void User::SignOut(bool restart) {
  UserInfo::Save(UserInfo(), 0x3F);
  // 0x101 writes the loadable groups and the user-experience facts back from the real record. It
  // must follow the blank save, which covers 0x01 as well and would otherwise wipe them.
  if (info.sync_started)
    UserInfo::Save(info, 0x101);
  if (g_panel_switcher)
    g_panel_switcher->CloseAll();
  GetFinderLink()->CloseAllForExit();
  ImportPhotosMgr::GetInstance()->CloseImportingPanel(u"");
  ImportPhotosMgr::GetInstance()->CloseDevicePanels();
  if (info.signed_in) {
    if (IPlexa2* engine = SyncEngine())
      engine->UnlinkEx();
  }
  // Set before RequestQuit so that the flag is in place when quitting begins.
  g_restart_requested = restart;
  RequestQuit();
}

// Decides how much of the engine's earlier state survives for this folder. Mode 0 resets the
// profile's facts, the selective-sync list and the file info; 1 resets only the file info; 2 keeps
// everything. Mode 3 picks 2 when the engine's root equals info.sync_dir and 1 otherwise, also
// when the engine is missing or its call fails.
void User::PrepareSyncRoot(int mode) {
  IPlexa2* engine = SyncEngine();
  if (mode == 3) {
    BSTR root = nullptr;
    mode = 1;
    if (engine && engine->GetSyncRootPath(&root) == S_OK && root &&
        SysStringLen(root) > 0 &&
        std::u16string(root, SysStringLen(root)) == info.sync_dir)
      mode = 2;
    else if (info.sync_dir.empty())
      ZDCHECK(0);
    // Reached on each way through mode 3; SysFreeString accepts null, so a failed call needs no
    // test.
    SysFreeString(root);
  }
  // This overrides the mode passed in or worked out above. If mode 3 finds the same root but the
  // folder is gone, 2 becomes 1 and the file info is reset.
  if (!IsExistingFolder(info.sync_dir))
    mode = 1;
  std::vector<const char16_t*> none;
  plexa_text_list empty{0, nullptr};
  switch (mode) {
    case 0:
      // 0x300 is 0x100 with 0x200, so the facts are reset here, while modes 1 and 2 store them.
      UserInfo::Save(UserInfo(), 0x300);
      if (engine) {
        engine->SetSelSync(&empty, 8);
        engine->ResetFileInfo();
      }
      return;
    case 1:
      if (engine)
        engine->ResetFileInfo();
      UserInfo::Save(info, 0x100);
      return;
    case 2:
      UserInfo::Save(info, 0x100);
      return;
    default:
      return;
  }
}

// One selective-sync choice runs through several calls. Type 1 or 2 opens the window and asks the
// engine for folders, 4 brings the list, 8 asks for a subfolder, and 5 or 6 ends the choice and
// resets sel_sync. That reset clears window_open, without which no later request could open the
// window again.
void User::OnSelSync(int type, int64_t data, CommandData& payload) {
  IPlexa2* engine = SyncEngine();
  std::vector<const char16_t*> pointers;
  switch (type) {
    case 1:
    case 2:
      // A second request only brings the open window forward; the mode and owner of the first one
      // stay.
      if (sel_sync.window_open) {
        if (g_panel_switcher)
          g_panel_switcher->Activate(7);
        return;
      }
      sel_sync.window_open = true;
      sel_sync.mode = type;
      sel_sync.notice_text = GetLocalizedString(10145);
      if (g_panel_switcher) {
        // The owner: the folder panel or the settings panel that asked.
        const int owner = type == 2 ? 5 : (data == 3 ? 3 : 2);
        g_panel_switcher->SetParent(
            7, g_panel_switcher->controller(owner)->view());
        // Locked panels hold back only the display; the parent is set and the list is requested
        // all the same.
        if (!g_panels_locked) {
          g_panel_switcher->controller(7)->Show(1);
          g_panel_switcher->BindSelSyncWindow();
        }
      }
      // Asked for last, when window_open is already true: type 4 drops any list that arrives while
      // it is false.
      if (engine)
        engine->GetSelSyncPathList(u"", type == 1 ? 1 : 2);
      return;
    case 3:
      info.sel_sync_flag = data != 0;
      return;
    case 4:
      if (!sel_sync.window_open)
        return;  // the list goes with the payload
      // payload.folders has to be tested before the move below empties it. Without a list the
      // window still goes to page 4, with the other notice text and a null folder_list.
      sel_sync.notice_text =
          GetLocalizedString(payload.folders ? 10144 : 10146);
      sel_sync.folder_list =
          std::shared_ptr<SelSyncFolderList>(std::move(payload.folders));
      if (g_panel_switcher && !g_panels_locked) {
        g_panel_switcher->controller(7)->Show(4);
        g_panel_switcher->BindSelSyncWindow();
      }
      return;
    case 5:
      // Mode 1 is answered with 5 and mode 2 with 6, both with an empty list. With mode 0 nothing
      // is pending and the engine is not called.
      if ((sel_sync.mode == 1 || sel_sync.mode == 2) && engine) {
        plexa_text_list empty{0, nullptr};
        engine->SetSelSync(&empty, sel_sync.mode + 4);
      }
      sel_sync.Reset();
      return;
    case 6:
      if ((sel_sync.mode == 1 || sel_sync.mode == 2) && engine) {
        // This copy owns the strings that `list` points to, so it must outlive the SetSelSync
        // call. A missing payload gives an empty list.
        std::vector<std::u16string> excluded;
        if (payload.excluded)
          excluded = *payload.excluded;
        plexa_text_list list = ListOf(excluded, &pointers);
        engine->SetSelSync(&list, sel_sync.mode);
      }
      sel_sync.Reset();
      return;
    case 7:
      // Only the lowest bit counts: 3 shows the message, 2 does not.
      if (data & 1)
      {
        MsgBoxMessage m;
        m.caption = GetLocalizedString(10158);
        m._text = GetLocalizedString(10159);
        m.show_time = 5000;
        MsgBox::GetInstance()->ShowMsg(m);
      }
      return;
    case 8:
      sel_sync.subfolder_request = true;
      if (engine) {
        const std::u16string path = payload.path ? *payload.path : u"";
        engine->GetSelSyncPathList(path.c_str(), sel_sync.mode == 1 ? 1 : 2);
      }
      return;
    default:
      return;
  }
}

// Without a record the earlier activation_hid stays, and step 9 follows either way.
void User::OnActivationRequest(std::unique_ptr<UserInfo> record) {
  if (record)
    info.activation_hid = record->activation_hid;
  record.reset();
  UserStrategy::DoNextStep(9);
}

// A blank record serves as the carrier: only the merge list is filled in, and state 10 tells
// SetUserState which fields to take. A null list hands over an empty one.
void User::OnMergeInfo(std::unique_ptr<std::vector<MergeAccount>> list) {
  UserInfo state;
  if (list)
    state.merge_accounts = *list;
  list.reset();
  UserMgr::SetUserState(state, 10);
  UserStrategy::DoNextStep(10);
}

void User::OnMergeResult(int64_t user_id) {
  UserInfo state;
  state.user_id = user_id;
  UserMgr::SetUserState(state, 11);
  UserStrategy::DoNextStep(12);
}

// The next step depends on `info`, not on the record: 13 with merge accounts, 14 without. A null
// record therefore decides by the accounts stored earlier.
void User::OnAdjustInfo(std::unique_ptr<UserInfo> record) {
  if (record) {
    info.adjust_param_1 = record->adjust_param_1;
    info.adjust_param_2 = record->adjust_param_2;
    info.adjust_kind = record->adjust_kind;
    info.merge_accounts = record->merge_accounts;
    info.user_id = record->user_id;
  }
  record.reset();
  UserStrategy::DoNextStep(info.merge_accounts.empty() ? 14 : 13);
}

void User::OnTransferPairs(
    std::unique_ptr<std::vector<std::pair<std::string, std::string>>> list) {
  // Cleared first, so that a null list does not leave the pairs of an earlier event behind.
  info.transfer_pairs.clear();
  if (list)
    info.transfer_pairs = *list;
  list.reset();
  UserStrategy::DoNextStep(13);
}

// The record is taken over before the branch, since its adjust_kind selects the panels; without
// one the kind already in `info` decides. An error of 0 is success. Kinds other than 0 and 1 show
// nothing.
void User::OnAdjustResult(int error, std::unique_ptr<UserInfo> record) {
  if (record) {
    info.user_id = record->user_id;
    info.adjust_kind = record->adjust_kind;
  }
  record.reset();
  if (info.adjust_kind == 1) {
    if (error != 0) {
      SetAdjustResultText(error);
      ShowPanel(13, 1);
    } else {
      if (g_panel_switcher)
        g_panel_switcher->Show(13, 0);
      ShowPanel(12, 13);
    }
  } else if (info.adjust_kind == 0) {
    if (error != 0) {
      SetAdjustResultText(error);
      GetAccountPanelsLink()->ShowTransferLoginResult();
    } else {
      // The form goes (its window is deleted later, so the transfer panel
      // still knows which candidate it was for when page 16 comes).
      GetAccountPanelsLink()->CloseTransferLoginForm();
      ShowPanel(14, 16);
    }
  }
}

// `machine` only points into info.machine_info, so the facts are filled in first and must not
// change until the engine call returns.
void User::RequestAdjust(const std::u16string& account) {
  info.FillMachineInfo();
  const std::string(&m)[4] = info.machine_info;
  const Msg_System_Base_Info machine{
      static_cast<uint32_t>(m[0].size()), m[0].c_str(),
      static_cast<uint32_t>(m[1].size()), m[1].c_str(),
      static_cast<uint32_t>(m[2].size()), m[2].c_str(),
      static_cast<uint32_t>(m[3].size()), m[3].c_str()};
  if (IPlexa2* engine = SyncEngine()) {
    // The engine's call carries the first two parameters as one 64-bit value
    // and the third as the flag.
    const uint64_t value =
        (static_cast<uint64_t>(static_cast<uint32_t>(info.adjust_param_2))
         << 32) |
        static_cast<uint32_t>(info.adjust_param_1);
    // With adjust_param_1 = 5 and adjust_param_2 = 2, `value` is 0x0000000200000005. The casts
    // through uint32_t keep a negative first parameter in the low half: -1 becomes 0xFFFFFFFF
    // there instead of setting all the upper bits too.
    engine->AdjustMergeAccount(account.c_str(), info.password.c_str(),
                               info.captcha_code.c_str(), &machine, value,
                               static_cast<uint32_t>(info.adjust_param_3));
  }
}

// A code not listed returns before the lookup, so status_text keeps its previous text and id 0 is
// never looked up.
void User::SetAdjustResultText(int code) {
  int id = 0;
  switch (code) {
    case 1:
      id = 16081;
      break;
    case 2:
      id = 10093;
      break;
    case 5:
      id = 10009;
      break;
    case 6:
    case 8:
      id = 10010;
      break;
    case 7:
      id = 16082;
      break;
    case 10:
      id = 16010;
      break;
    case 11:
      id = 10011;
      break;
    case 231:
      id = 16078;
      break;
    default:
      return;
  }
  info.status_text = GetLocalizedString(id);
}
