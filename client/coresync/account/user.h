// The current account (User): its record, its decision flags
// (UserStrategy), its pending selective-sync choice and its SyncPathDBMgr;
// and the login step machine UserStrategy::DoNextStep that every account
// event ends in.
//
// Usual roads: command 1 (stored account, automatic) -> StartLogin -> step
// 3 -> Login -> AutoLogin -> result 0 -> step 4 -> command 20 -> StartSync
// -> step 7. First sign-in: command 11 -> ... -> result 0 -> step 4 -> the
// choose-sync-folder panel (2/1) -> command 13 -> command 20 -> step 7.
//
// Thread-safety: the UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/coresync/account/sync_path_db_mgr.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"

struct UserStrategy {
  bool auto_login = false;
  bool known_account = false;
  bool retry_later = false;
  bool just_registered = false;
  bool password_mode = false;
  bool to_password_panel = false;
  bool keep_status = false;
  bool relogin_required = false;
  bool sync_dir_missing = false;
  bool phone_page = false;
  bool ignore_phone_code = false;
  bool db_path_failed = false;
  bool to_password_page_2 = false;
  int retry_count = 0;
  bool activation_pending = false;
  bool merge_pending = false;

  // Steps 3-14 of the login step machine, on the current User.
  static void DoNextStep(int step);
};

// The placeholder password of an automatic login.
extern const char16_t kAutoLoginPassword[];

class User {
 public:
  User();
  virtual ~User();

  virtual void StartRegister();
  virtual void OnRegisterResult(int code);
  virtual void SendPhoneCode();
  virtual void OnPhoneCodeResult(int code);
  virtual void Login();
  virtual void LoginResultHandler(int result);

  void StartLogin();
  void GetUserInfoHandler(int error, std::unique_ptr<UserInfo> details);
  // Writes the message into record.status_text and answers false on the
  // first check that fails (bits 0x01, 0x02, 0x08, 0x10).
  static bool ValidateInput(UserInfo& record, uint32_t checks);

  // Sync start and sign-out (user_sync.cpp). CheckSyncPath writes the
  // message of the check that failed into info.status_text and its reason,
  // in plain words (SyncFolderProblem), into sync_dir_problem. SetSyncPath
  // says a refused folder with that reason: one line on the client's
  // standard output (user_lines) and the choose-folder panel's message
  // (text 12905, then the reason on a line of its own).
  bool CheckSyncPath(const std::u16string& path, bool set_db);
  bool SetSyncPath(const std::u16string& path, bool set_db);
  void StartSync();
  void SignOut(bool restart);
  void PrepareSyncRoot(int mode);
  void OnSelSync(int type, int64_t data, CommandData& payload);
  void OnActivationRequest(std::unique_ptr<UserInfo> record);
  void OnMergeInfo(std::unique_ptr<std::vector<MergeAccount>> list);
  void OnMergeResult(int64_t user_id);
  void OnAdjustInfo(std::unique_ptr<UserInfo> record);
  void OnTransferPairs(
      std::unique_ptr<std::vector<std::pair<std::string, std::string>>> list);
  void OnAdjustResult(int error, std::unique_ptr<UserInfo> record);
  void RequestAdjust(const std::u16string& account);
  void SetAdjustResultText(int code);

  UserStrategy strategy;
  UserInfo info;
  std::string sync_dir_problem;  // CheckSyncPath's last refusal; empty: none
  SelSyncState sel_sync;
  SyncPathDBMgr path_mgr{&info, &strategy.db_path_failed};

 protected:
  void CommonRegisterResult(int code);
};

class EmailUser : public User {};

class MobileUser : public User {
 public:
  // Without a code: the service sends one by SMS and the registration
  // panel's page 2 opens for it. With the code typed there: the engine
  // registers the number with the password (its answer is command 6).
  void StartRegister() override;
  void OnRegisterResult(int code) override;
  void SendPhoneCode() override;
  void OnPhoneCodeResult(int code) override;
};

// Tests: what StartSync's last step opens the sync folder with (default:
// the desktop's opener); null restores it.
void SetFolderOpenerForTesting(void (*opener)(const std::u16string& folder));
// Tests: the value of the "glintsync_auto_startup" switch.
void SetAutoStartupSwitchForTesting(int value);  // -1: the command line
