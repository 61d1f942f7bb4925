// The login step machine. Every account event ends in DoNextStep with a
// step number: the step reads the decision flags and a copy of the record
// taken on entry, and picks what comes next (another login, a retry in 10 s,
// a panel and page, the sync start, a sign-out). Panels opened here go
// through the panel switcher; the closes that go with an open are skipped
// while the panels are locked, except the closing of the wizard group in
// steps 7, 9, 10, 13 and 14.
#include "client/coresync/account/user.h"

#include "client/common/check.h"
#include "client/common/client_utils.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/engine_settings.h"
#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/tray_link.h"
#include "client/coresync/finder_link.h"
#include "interfaces/plexa.h"
#include "platform/log/log.h"
#include "platform/module/module.h"
#include "platform/text/utf.h"

// Put into info.password by an auto login, so that the field is not empty; AutoLogin itself is
// given the account and the session token, not this text.
const char16_t kAutoLoginPassword[] = u"[bllgycuvx vlrzajgy]";

namespace {

using platform::utf16_to_utf8;

constexpr int64_t kRetryDelayMs = 10000;

// The result can be null, so callers test it before use.
IPlexa2* Engine() {
  return DownloadService::GetInstance()->plexa2();
}

std::u16string Text(int id) {
  return GetLocalizedString(id);
}

void ReportEvent(const char* id) {
  zembra_task_statistic::GetInstance()->ReportEvent(id, "");
}

PanelSwitcher* Switcher() {
  return g_panel_switcher;
}

// Shows panel `id` with `page` directly and closes `closes`; all skipped
// while the panels are locked.
void Open(int id, int page, std::initializer_list<int> closes) {
  if (g_panels_locked || !Switcher())
    return;
  // Page 0 closes a panel. `closes` must not contain `id`, or the panel just shown would be closed
  // again.
  Switcher()->controller(id)->Show(page);
  for (int c : closes)
    Switcher()->controller(c)->Show(0);
}

// Closes panels 0-4; runs while locked too.
void CloseWizard() {
  if (!Switcher())
    return;
  for (int id = 0; id <= 4; ++id)
    Switcher()->controller(id)->Show(0);
}

void ClosePanel(int id) {
  if (Switcher())
    Switcher()->controller(id)->Show(0);
}

// Through the wizard mapping.
void OpenWizard(int page) {
  // Unlike Open, this does not test g_panels_locked before it calls the switcher.
  if (Switcher())
    Switcher()->Show(0, page);
}

// Holds lengths and pointers into the caller's four strings and copies none of them. The strings
// must stay alive and unchanged while the holder is in use, which is why Login refreshes the
// machine info before building it.
struct Msg_System_Base_Info_Holder {
  Msg_System_Base_Info info;
  explicit Msg_System_Base_Info_Holder(const std::string (&m)[4]) {
    info = {static_cast<uint32_t>(m[0].size()), m[0].c_str(),
            static_cast<uint32_t>(m[1].size()), m[1].c_str(),
            static_cast<uint32_t>(m[2].size()), m[2].c_str(),
            static_cast<uint32_t>(m[3].size()), m[3].c_str()};
  }
};

// The crash reporter's user id: "ReportUserId" of faultcatch beside the
// program, when there is one.
void ReportCrashUserId(const std::u16string& user_id) {
  const std::string path = GetProgramFolder() + "/faultcatch.so";
  // The library is loaded for this one call and released afterwards, even when it lacks the
  // function. A missing library or function costs a log line and nothing else.
  platform::module_handle module = platform::load_module(path);
  using Fn = void (*)(const char16_t*);
  Fn fn = module ? reinterpret_cast<Fn>(
                       platform::module_symbol(module, "ReportUserId"))
                 : nullptr;
  if (!fn) {
    ZLOG_ERROR("No found function SetUserId");
  } else {
    fn(user_id.c_str());
  }
  if (module)
    platform::free_module(module);
}

}  // namespace

User::User() = default;
User::~User() = default;

// ---- Input ----

bool User::ValidateInput(UserInfo& record, uint32_t checks) {
  // The first failing check wins, so one message is shown at a time: checks 0x03 with both fields
  // empty reports the account (10048), not the password. A password needs at least 6 UTF-16 units.
  // Bit 0x04 tests nothing here, and success leaves status_text untouched.
  int message = 0;
  if ((checks & 0x01) && record.account.empty())
    message = 10048;
  else if ((checks & 0x02) && record.password.empty())
    message = 10015;
  else if ((checks & 0x02) && record.password.size() < 6)
    message = 10053;
  else if ((checks & 0x08) && !IsValidNickname(record.nickname))
    message = 10051;
  else if ((checks & 0x10) && record.sms_code.empty())
    message = 10217;
  if (message == 0)
    return true;
  record.status_text = Text(message);
  return false;
}

// ---- Login ----

void User::StartLogin() {
  strategy.retry_later = false;
  // With login_ready set, step 3 issues command 16 instead of opening a page. DoNextStep works on
  // g_current_user, so these flags steer it only when this object is the current user.
  info.login_ready = true;
  UserStrategy::DoNextStep(3);
}

void User::Login() {
  info.FillMachineInfo();
  IPlexa2* engine = Engine();
  const Msg_System_Base_Info_Holder machine(info.machine_info);
  // A user who is already signed in logs in again with account and password; folders, session and
  // flags are left alone.
  if (info.signed_in) {
    if (engine)
      engine->Login(info.account.c_str(), info.password.c_str(),
                    info.captcha_code.c_str(), &machine.info);
    return;
  }
  info.signed_in = false;
  // The engine needs this account's configuration folder before it is asked for the session below.
  // An id of 0 means the account is not identified yet; GetUserInfoHandler then does the same
  // preparation once the id is known.
  if (info.user_id != 0 && !path_mgr.prepared()) {
    path_mgr.set_folder_name(Int64ToWString(info.user_id));
    if (!path_mgr.SetConfigPath()) {
      UserStrategy::DoNextStep(4);
      return;
    }
    // The return value is not needed here: what Init picked is in info.sync_dir, which the auto
    // login checks below.
    path_mgr.Init(info.user_id);
  }
  if (strategy.auto_login) {
    std::string name;
    std::string token;
    // Starts as a failure so that a missing engine takes the refusal branch. Getting past that
    // branch therefore proves that `engine` is not null for the AutoLogin call.
    HRESULT hr = E_FAIL;
    if (engine) {
      // The setters write into `name` and `token`, so both strings are declared outside this
      // block. Each setter is released by hand, whatever the call returned.
      ClientStringSetter* name_setter = ClientStringSetter::Create(&name);
      ClientStringSetter* token_setter = ClientStringSetter::Create(&token);
      hr = engine->GetWebSessionInfo(name_setter, token_setter);
      name_setter->Release();
      token_setter->Release();
    }
    // The session lives in this account's own configuration folder; a
    // session that names another account is refused. The engine keeps no
    // name with some sessions (docs/account_model.md): no name names no
    // other account.
    const bool other_account =
        !name.empty() && name != utf16_to_utf8(info.GetLoginName());
    if (hr != S_OK || other_account || token.empty()) {
      UserStrategy::DoNextStep(4);
      return;
    }
    info.password = kAutoLoginPassword;
    info.login_token = token;
    strategy.sync_dir_missing = false;
    // Tested before the engine is asked to sign in: a missing folder ends the attempt, and step 4
    // opens panel 3 for it unless a password flag comes first.
    if (info.sync_dir.empty() || !IsExistingFolder(info.sync_dir)) {
      info.signed_in = false;
      strategy.sync_dir_missing = true;
      UserStrategy::DoNextStep(4);
      return;
    }
    // Kept in a variable so that the pointer passed below stays valid during the call. The lengths
    // count UTF-8 bytes, not characters: an account of three Chinese characters usually counts 9.
    const std::string account = utf16_to_utf8(info.account);
    engine->AutoLogin(static_cast<uint32_t>(account.size()), account.data(),
                      static_cast<uint32_t>(info.login_token.size()),
                      info.login_token.data(), &machine.info);
    return;
  }
  if (engine)
    engine->Login(info.account.c_str(), info.password.c_str(),
                  info.captcha_code.c_str(), &machine.info);
}

void User::LoginResultHandler(int result) {
  // A result that reaches a signed-in user just refreshes the account display. Results 1 and 7 are
  // the exceptions: they go on below, drop signed_in and run step 4.
  if (info.signed_in && result != 1 && result != 7) {
    GetFinderLink()->RefreshAccountInfo();
    return;
  }
  strategy.retry_later = false;
  strategy.to_password_panel = false;
  info.signed_in = false;
  // Sets the status text and, when `tray` is true, shows the same text as the tray tooltip.
  auto message = [this](int id, bool tray) {
    info.status_text = Text(id);
    if (tray)
      GetTrayLink()->SetToolTip(info.status_text);
  };
  switch (result) {
    case 0:
      info.signed_in = true;
      info.status_text.clear();
      strategy.keep_status = false;
      // An auto login relies on a stored session, so the account is known. A manual login counts
      // as the first one unless the engine's configuration already names a sync root.
      if (strategy.auto_login || path_mgr.HasSyncRoot())
        strategy.known_account = true;
      else
        info.first_login = true;
      SetLastUsedProfile(std::to_string(info.user_id));
      UserMgr::AddHistoryUser(info.GetLoginName(), false);
      break;
    case 1:
      strategy.to_password_panel = true;
      message(10011, false);
      break;
    case 2:
      message(10093, true);
      strategy.retry_later = true;
      break;
    case 3:
    case 100:
      info.status_text.clear();
      // With auto_login off, step 4 takes its manual side, where the limited retries apply.
      strategy.auto_login = false;
      break;
    case 4:
      message(10014, false);
      // Past the early return above, this is the one result that sets its message and runs no
      // step, so the open panel stays as it is.
      return;
    case 5:
      message(10009, true);
      strategy.retry_later = true;
      break;
    case 6:
    case 8:
      message(10010, true);
      strategy.retry_later = true;
      break;
    case 7:
      // On the manual side of step 4 this flag rules out the automatic retries; once sync has
      // started it leads to command 27 instead.
      strategy.relogin_required = true;
      message(10013, false);
      break;
    case 10:
      strategy.to_password_panel = true;
      message(16010, false);
      break;
    case 11:
      // Read only on the auto-login side of step 4, where it picks page 2 of panel 4;
      // to_password_panel picks page 1 and wins when both are set.
      strategy.to_password_page_2 = true;
      message(10011, false);
      break;
    case 12:
      strategy.activation_pending = true;
      message(10009, true);
      break;
    case 13:
      strategy.merge_pending = true;
      message(10009, true);
      break;
    case 14:
      strategy.relogin_required = true;
      message(16006, false);
      break;
    default:
      break;
  }
  UserStrategy::DoNextStep(4);
}

// Serves two moments. While signed in it refreshes the stored details, ignores `error` and keeps
// the old data when `details` is null. Before sign-in it learns the user id, prepares the
// account's folders and wakes the waiting login, or goes to step 3 on failure.
void User::GetUserInfoHandler(int error, std::unique_ptr<UserInfo> details) {
  if (info.signed_in) {
    // Cleared before the null test, so a request that brought no details clears it as well.
    g_details_requested = false;
    if (!details)
      return;
    info.vip = details->vip;
    UserInfo space;
    space.used_bytes = details->vip.Int64At(VipInfo::kUsedBytes);
    space.total_bytes = details->vip.Int64At(VipInfo::kTotalBytes);
    UserMgr::SetUserState(space, 1);
    info.email = details->email;
    info.phone = details->phone;
    info.user_id = details->user_id;
    info.email_activated = details->email_activated;
    info.phone_activated = details->phone_activated;
    // An empty account in the answer must not wipe the name already held.
    if (!details->account.empty())
      info.account = details->account;
    details.reset();
    GetFinderLink()->RefreshAccountInfo();
    if (IPlexa2* engine = Engine())
      engine->WakeLogin(0);
    return;
  }
  strategy.retry_later = false;
  if (error != 0 || !details) {
    info.status_text = Text(error == 10203 ? 12904 : 12903);
    // With retry_later set, step 3 tries again after ten seconds. Error 10203 gets its own text
    // and no retry: an auto login then ends in step 3 with panel 0 open and auto_login off.
    if (error != 10203 && strategy.auto_login)
      strategy.retry_later = true;
    info.login_ready = false;
  } else {
    info.login_ready = true;
    info.email = details->email;
    info.phone = details->phone;
    info.user_id = details->user_id;
    info.email_activated = details->email_activated;
    info.phone_activated = details->phone_activated;
    info.vip = details->vip;
    // Runs before SetConfigPath, so that the old data is already in the new place when the engine
    // is given the folder.
    MoveOldAccountFolder(info);
    ReportCrashUserId(Int64ToWString(info.user_id));
    if (info.user_id != 0 && !path_mgr.prepared()) {
      path_mgr.set_folder_name(Int64ToWString(info.user_id));
      if (!path_mgr.SetConfigPath())
        return;
    }
    path_mgr.Init(info.user_id);
  }
  details.reset();
  if (!info.login_ready) {
    UserStrategy::DoNextStep(3);
    return;
  }
  // Woken last, after the configuration folder is handed over and the sync folder is chosen.
  if (IPlexa2* engine = Engine())
    engine->WakeLogin(0);
}

// ---- Registration ----

void User::StartRegister() {
  UserStrategy::DoNextStep(5);
}

void User::CommonRegisterResult(int code) {
  info.registered = false;
  // Makes step 5 open page 1 after a failure; MobileUser sets the flag for its own codes to get
  // page 6. An unlisted code keeps the status text it finds.
  strategy.phone_page = false;
  switch (code) {
    case 150:
      info.registered = true;
      info.status_text.clear();
      strategy.just_registered = true;
      break;
    case 151:
      info.status_text = Text(10056);
      break;
    case 152:
      info.status_text = Text(10010);
      break;
    case 153:
      info.status_text = Text(10057);
      break;
    default:
      break;
  }
  UserStrategy::DoNextStep(5);
}

void User::OnRegisterResult(int code) {
  CommonRegisterResult(code);
}

void User::SendPhoneCode() {}
void User::OnPhoneCodeResult(int) {}

void MobileUser::StartRegister() {
  // Registration by phone takes two passes. Without a code, one is requested and step 5 shows the
  // page that follows; with a code, the registration itself is sent.
  if (info.sms_code.empty()) {
    SendPhoneCode();
    UserStrategy::DoNextStep(5);
    return;
  }
  IPlexa2* engine = Engine();
  if (!engine) {
    // No engine to ask: told as a registration that got no answer.
    OnRegisterResult(152);
    return;
  }
  // Shown before the request goes out, so that a page opened by the answer comes after this one.
  Open(1, 101, {0, 2, 3, 10, 11});
  engine->RegisterPhone(info.phone.c_str(), info.password.c_str(),
                        info.sms_code.c_str());
}

void MobileUser::OnRegisterResult(int code) {
  info.registered = false;
  int message = 0;
  switch (code) {
    case 2:
      message = 13700;
      break;
    case 3:
      message = 13701;
      break;
    case 4:
      message = 13702;
      break;
    case 5:
      message = 13799;
      break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 154:
      message = 10221;
      break;
    default:
      // CommonRegisterResult runs step 5 itself, so this returns; a break would run the step a
      // second time.
      CommonRegisterResult(code);
      return;
  }
  info.status_text = Text(message);
  strategy.phone_page = true;
  UserStrategy::DoNextStep(5);
}

void MobileUser::SendPhoneCode() {
  // A new request lifts the block that makes OnPhoneCodeResult drop answers.
  strategy.ignore_phone_code = false;
  if (info.phone.empty()) {
    ZDCHECK(0);
    return;
  }
  if (IPlexa2* engine = Engine())
    engine->SendPhoneCode(info.phone.c_str());
}

void MobileUser::OnPhoneCodeResult(int code) {
  if (strategy.ignore_phone_code)
    return;
  switch (code) {
    case 0:
    case 2:
      info.status_text.clear();
      break;
    case 1:
      info.status_text = Text(10220);
      break;
    case 3:
      info.status_text = Text(10219);
      break;
    case 999:
      info.status_text = Text(10218);
      break;
    default:
      break;
  }
  // Step 6 opens the code page only when there is a status text, so answers 0 and 2, which clear
  // it, change nothing on screen.
  UserStrategy::DoNextStep(6);
}

// ---- The step machine ----

void UserStrategy::DoNextStep(int step) {
  User* user = g_current_user;
  if (!user) {
    ZDCHECK(0);
    return;
  }
  UserStrategy& s = user->strategy;
  // Branches test this copy while writes go to user->info, so a write cannot change a decision
  // under way; `s` refers to the live flags. A nested DoNextStep takes a fresh copy, which is why
  // step 5 sets login_ready before it enters step 3.
  const UserInfo r = user->info;  // the record as it was on entry
  switch (step) {
    case 3:
      if (r.login_ready) {
        UserMgr::Command(16);
      } else if (!s.auto_login) {
        s.retry_count = 0;
        OpenWizard(s.password_mode ? 5 : 2);
      } else if (s.retry_later) {
        // The task captures no user, so nothing dangles if the account is replaced within the ten
        // seconds.
        ZembraThread::PostDelayedTask(
            ZembraThread::UI, FROM_HERE_NAMED("UserStrategy::DoNextStep"),
            [] { UserMgr::Command(18); }, kRetryDelayMs);
      } else {
        user->info.status_text.clear();
        Open(0, 1, {1, 2, 3, 10, 11});
        s.auto_login = false;
      }
      return;
    case 4:
      if (r.signed_in) {
        ReportEvent("E1122");
        if (r.sync_started) {
          DoNextStep(7);
        } else if (s.activation_pending) {
          ApplySetting(25, 0, true);
          ClosePanel(10);
          s.activation_pending = false;
          UserMgr::CommandAsync(20);
        } else if (!s.password_mode && !s.auto_login) {
          if (!g_panels_locked && Switcher()) {
            // Panel 2 takes over the place of panel 0 when that panel reports one. This has to
            // happen before Open closes panel 0.
            int x = 0, y = 0;
            bool centred = true;
            if (Switcher()->controller(0)->GetPosition(&x, &y, &centred))
              Switcher()->controller(2)->SetPosition(x, y, false);
          }
          Open(2, 1, {0, 1, 3, 10, 11});
        } else {
          UserMgr::Command(20);
        }
        return;
      }
      s.just_registered = false;
      if (!s.auto_login) {
        if (r.sync_started && s.to_password_panel) {
          // keep_status saves the text for one pass only: it is reset right after the test, so the
          // next visit clears the text again.
          if (!s.keep_status)
            user->info.status_text.clear();
          s.keep_status = false;
          Open(4, 1, {0, 1, 2, 3, 10, 11});
        } else if ((r.sync_started && s.relogin_required) || s.db_path_failed) {
          UserMgr::Command(27);
        } else if (s.activation_pending) {
          ClosePanel(10);
          Open(0, 1, {1, 2, 3, 10, 11});
        } else if (s.merge_pending) {
          ClosePanel(11);
          Open(0, 1, {1, 2, 3, 10, 11});
        } else if (!s.relogin_required && !s.to_password_panel &&
                   s.retry_count <= 2) {
          // Runs while retry_count is 0, 1 or 2, so three attempts are made. The fourth failure
          // resets the count and opens the wizard.
          UserMgr::Command(18);
          s.retry_count += 1;
        } else {
          s.retry_count = 0;
          OpenWizard(s.password_mode ? 5 : 2);
        }
        return;
      }
      if (s.to_password_panel || s.to_password_page_2) {
        if (!s.keep_status)
          user->info.status_text.clear();
        s.keep_status = false;
        Open(4, s.to_password_panel ? 1 : 2, {0, 1, 2, 3, 10, 11});
      } else if (s.sync_dir_missing) {
        Open(3, 1, {0, 1, 2, 10, 11});
      } else if (s.retry_later) {
        ZembraThread::PostDelayedTask(
            ZembraThread::UI, FROM_HERE_NAMED("UserStrategy::DoNextStep"),
            [] { UserMgr::Command(18); }, kRetryDelayMs);
      } else {
        UserMgr::CommandAsync(22, 0, 2);
      }
      return;
    case 5:
      if (r.registered) {
        s.retry_later = false;
        user->info.login_ready = true;
        DoNextStep(3);
      } else if (r.account_type == 2 && r.sms_code.empty()) {
        user->info.status_text.clear();
        Open(1, 2, {0, 2, 3, 10, 11});
      } else {
        OpenWizard(s.phone_page ? 6 : 1);
      }
      return;
    case 6:
      if (!r.status_text.empty())
        Open(1, 2, {0, 2, 3, 10, 11});
      return;
    case 7:
      if (r.sync_started) {
        // Sync is running, so the flags left by earlier failures are cleared; otherwise the next
        // step 4 would act on a problem already solved.
        CloseWizard();
        s.to_password_panel = false;
        s.sync_dir_missing = false;
        s.password_mode = false;
        s.relogin_required = false;
        s.db_path_failed = false;
        s.to_password_page_2 = false;
      } else if (s.sync_dir_missing) {
        Open(3, 1, {0, 1, 2, 10, 11});
      } else {
        ZDCHECK(0 &&
                "*****shouldn't be here, syncPath is right but startsync "
                "failed!*****");
        Open(0, 1, {1, 2, 3, 10, 11});
      }
      return;
    case 9:
      ReportEvent("E1011");
      // While the panels are locked the wizard still closes, but Open then shows nothing.
      CloseWizard();
      Open(10, 7, {});
      return;
    case 10:
      ReportEvent("E1014");
      CloseWizard();
      Open(11, 8, {});
      return;
    case 12:
      ReportEvent("E1017");
      // Changes panel 11 to page 9 without closing the wizard group, unlike step 10, which opens
      // the same panel on page 8.
      Open(11, 9, {});
      return;
    case 13:
      ReportEvent("E1140");
      CloseWizard();
      user->info.sync_dir_ready = false;
      Open(14, 15, {});
      return;
    case 14:
      CloseWizard();
      user->info.sync_dir_ready = false;
      // Goes through the switcher's own mapping, so g_panels_locked is not tested here as it is
      // for step 13.
      if (Switcher())
        Switcher()->Show(12, 12);
      return;
    default:
      return;
  }
}
