// The signed-in account's record (UserInfo) with its companions, the account
// file "user.db" and the preferences the record is kept in.
//
//   UserInfo info;
//   UserMgr::GetUserInfo(&info);          // a copy of the current account's
//   UserInfo::Save(info, 0x3D);           // account file + activation prefs
//
// Save's mask: 0x01 store (else load) the loadable groups; 0x02 the login
// facts in "Local State"; 0x04/0x08/0x10/0x20 the groups of keys written to
// "user.db" (account, activation, signed-in flag, space); 0x08 also the
// activation preferences; 0x40 the float window's flag; 0x100 the
// user-experience facts of the profile, 0x200 with it: reset them.
//
// "user.db" (INI section "property") is only ever written, never read back
// by the client; the file-manager extension reads it. It is the owner's
// alone (0600) and replaced atomically, one Save at a time.
//
// Thread-safety: the UI thread only; the list caches take no lock.
#pragma once

#include "client/common/sel_sync_folder.h"
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The engine's 100-byte VIP record, kept byte for byte.
struct VipInfo {
  uint8_t bytes[100] = {};

  int32_t Int32At(size_t offset) const {
    int32_t v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
  }
  int64_t Int64At(size_t offset) const {
    int64_t v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
  }
  void SetInt32At(size_t offset, int32_t v) {
    std::memcpy(bytes + offset, &v, sizeof v);
  }
  void SetInt64At(size_t offset, int64_t v) {
    std::memcpy(bytes + offset, &v, sizeof v);
  }

  // Offsets of the fields the client reads.
  static constexpr size_t kMember = 4;
  static constexpr size_t kPoints = 12;
  static constexpr size_t kDailyPoints = 20;
  static constexpr size_t kLevel = 24;
  static constexpr size_t kExpiry = 44;
  static constexpr size_t kAnnual = 52;
  static constexpr size_t kFlags56 = 56;
  static constexpr size_t kFlags60 = 60;
  static constexpr size_t kFlags64 = 64;
  static constexpr size_t kExtra = 72;
  static constexpr size_t kTotalBytes = 84;
  static constexpr size_t kUsedBytes = 92;
};
static_assert(sizeof(VipInfo) == 100);

// One account offered for merging or transfer; not interpreted here.
struct MergeAccount {
  int32_t values[3] = {};
  std::string texts[3];
};


// The pending selective-sync choice of the current account.
struct SelSyncState {
  int32_t mode = 0;  // 0 none, 1 folder panels, 2 settings panel
  // Owned until it is handed to the selective-sync window.
  std::shared_ptr<SelSyncFolderList> folder_list;
  bool window_open = false;
  bool subfolder_request = false;
  std::u16string notice_text;

  // Back to nothing pending; the list is only let go (it was handed on).
  void Reset() { *this = SelSyncState(); }
};

struct UserInfo {
  bool has_cache = false;
  bool cache_busy = false;  // the engine is still working out the cache
  std::u16string text_a;
  std::u16string cache_size_text;
  std::u16string text_b;
  // Screen size, primary MAC address, product version, system version name.
  std::string machine_info[4];
  int64_t activation_hid = 0;
  int64_t merge_hid = 0;
  int64_t user_id = 0;
  int64_t used_bytes = 0;
  int64_t total_bytes = 0;
  int32_t activation_state = 0;
  int32_t adjust_param_1 = 0;
  int32_t adjust_param_2 = 0;
  int32_t adjust_param_3 = 0;
  std::u16string activation_text_1;
  std::u16string activation_text_2;
  std::u16string account;
  std::u16string sync_dir;
  std::u16string db_path;
  std::u16string email;
  std::u16string phone;
  std::u16string nickname;
  // In memory only; cleared once the sync starts, never logged or stored.
  std::u16string password;
  std::u16string sms_code;
  std::u16string status_text;
  std::u16string captcha_code;
  std::u16string text_c;
  bool login_ready = false;
  bool signed_in = false;
  bool registered = false;
  bool sync_started = false;
  bool link_set = false;
  bool email_activated = false;
  bool phone_activated = false;
  bool sync_dir_ready = false;
  int32_t account_type = 0;  // 0 user name, 1 e-mail, 2 mobile number
  int32_t adjust_kind = 0;   // 0 transfer, 1 bind
  std::u16string panel_text;
  std::string login_token;
  std::u16string message_text;
  bool first_login = false;
  bool flag_725 = false;
  bool float_window_shown = false;
  bool finder_displayed = false;
  bool finder_visible = false;
  bool details_flag = false;
  bool tray_flag = false;
  bool share_flag_1 = false;
  bool share_flag_2 = false;
  bool sel_sync_flag = false;
  bool auto_import = false;
  uint32_t message_bits = 0;
  int32_t sel_sync_notice = 0;
  bool login_extra = false;
  VipInfo vip;
  std::u16string vip_status_text;
  std::vector<MergeAccount> merge_accounts;
  std::vector<std::pair<std::string, int32_t>> name_values;
  std::vector<std::pair<std::string, std::string>> transfer_pairs;

  // Persists or loads parts of `info` (mask above). False when the local
  // state or the profile manager is missing ("Check failed: false. "); the
  // account-file keys of the call are written already then.
  static bool Save(UserInfo& info, uint32_t mask);
  static bool Save(const UserInfo& info, uint32_t mask);

  // email for type 1, phone for type 2, account otherwise.
  std::u16string GetLoginName() const;
  // Asks the engine for the size of its cache (has_cache, cache_busy,
  // cache_size_text).
  void LoadCacheSize();
  // The four machine facts sent with a login.
  void FillMachineInfo();
};

// The account type of a typed account text: 1 e-mail, 2 mobile, 0 name.
int32_t AccountTypeOf(const std::u16string& account);

// The system version name of a version code.
const char* WindowsVersionName(int code);

// "<per-user product folder>/User Data/user.db".
std::string AccountFilePath();

namespace UserMgr {
std::vector<std::u16string> GetHistoryUserList();
void AddHistoryUser(const std::u16string& account, bool remove_only);
std::vector<std::string> GetImportDevicesList();
void AddImportDevice(const std::string& device_id);
// Tests: forget the cached lists.
void ResetListCachesForTesting();
}  // namespace UserMgr

bool SetLastUsedProfile(const std::string& profile_name);

// A folder exists at `path` (nothing is created).
bool IsExistingFolder(const std::u16string& path);
