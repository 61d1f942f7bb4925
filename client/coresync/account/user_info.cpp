/*
 * Moves the account record between memory, the account file and the preferences. Save does most of
 * the work: its mask picks the groups of fields and, for some of them, the direction. It first
 * replaces the account file's values in one update, then goes through the local state and the
 * default profile's preferences. The history and device lists are kept in process-wide caches that
 * are filled from the preferences and written back whole after a change. The preference parts need
 * a running process with a profile manager, while the account file does not.
 */
#include "client/coresync/account/user_info.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

#include "client/common/check.h"
#include "client/common/client_utils.h"
#include "client/common/install_info.h"
#include "client/common/values.h"
#include "client/common/zembra_process.h"
#include "client/coresync/download_service.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/finder_link.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "interfaces/plexa.h"
#include "platform/config/profile_file.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

constexpr char kPropertySection[] = "property";

// The per-user lists, filled on first use.
std::vector<std::u16string>* g_history_users = nullptr;
// An empty list is treated as not yet loaded, so it is read from the preferences again on each
// call until it has an entry.
std::vector<std::string>* g_import_devices = nullptr;

PrefService* LocalState() {
  return g_process ? g_process->local_state() : nullptr;
}

bool HasProfileManager() {
  return g_process && g_process->profile_manager();
}

// The leading decimal digits of a percentage text ("12.5%" -> 12).
int LeadingInteger(const std::u16string& text) {
  // Text that does not start with a digit gives 0.
  int value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9')
      break;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// The keys of the set bits among 0x04/0x08/0x10/0x20, in that order.
void AccountFileValues(const UserInfo& info,
                       uint32_t mask,
                       std::vector<std::pair<const char*, std::string>>* out) {
  auto add = [out](const char* key, const std::u16string& value) {
    out->emplace_back(key, utf16_to_utf8(value));
  };
  if (mask & 0x04) {
    add("acc", info.account);
    add("accemail", info.email);
    add("accphone", info.phone);
    out->emplace_back("accid", std::to_string(info.user_id));
    out->emplace_back("acctype", std::to_string(info.account_type));
    add("syncdir", info.sync_dir);
  }
  if (mask & 0x08) {
    out->emplace_back("isemailact", info.email_activated ? "1" : "0");
    out->emplace_back("isphoneact", info.phone_activated ? "1" : "0");
  }
  if (mask & 0x10)
    out->emplace_back("flag", info.signed_in ? "Y" : "N");
  if (mask & 0x20) {
    // Signed out, the figures are overwritten with blanks and a zero, because keys left alone
    // would keep showing the last account's space.
    if (!info.signed_in) {
      out->emplace_back("ust", "");
      out->emplace_back("lst", "");
      out->emplace_back("mst", "");
      out->emplace_back("pe", "0");
      return;
    }
    const uint64_t u = static_cast<uint64_t>(info.used_bytes);
    const uint64_t t = static_cast<uint64_t>(info.total_bytes);
    const uint64_t f = t - u;
    const std::u16string total = FormatByteSize(t, false);
    std::u16string used = FormatByteSize(u, false);
    std::u16string free_text = FormatByteSize(f, false);
    std::u16string used_pct = FormatUsedPercentage(u, t);
    std::u16string free_pct = FormatPercentage(u, t, true, false);
    // Rounding can make the free space read the same as the total although something is used. The
    // sizes and percentages are then formatted again in the formatters' other form, so that a
    // small use stays visible.
    if (free_text == total && u > 0) {
      free_text = FormatByteSize(f, true);
      used_pct = FormatPercentage(u, t, false, true);
      free_pct = FormatPercentage(u, t, true, true);
    }
    // The mirror case: the account is nearly full and the used size reads like the total although
    // some space is left.
    if (used == total && f > 0) {
      used = FormatByteSize(u, true);
      used_pct = FormatPercentage(u, t, false, true);
      free_pct = FormatPercentage(u, t, true, true);
    }
    add("ust", used + u"  " + used_pct);
    add("lst", free_text + u"  " + free_pct);
    add("mst", total);
    // Taken from the finished text so that it agrees with "ust"; the fraction is cut off, not
    // rounded.
    out->emplace_back("pe", std::to_string(LeadingInteger(used_pct)));
  }
}

}  // namespace

int32_t AccountTypeOf(const std::u16string& account) {
  if (IsValidEmail(account))
    return 1;
  if (IsValidMobileNumber(account))
    return 2;
  return 0;
}

const char* WindowsVersionName(int code) {
  switch (code) {
    case 1:
      return "VERSION_XP";
    case 2:
      return "VERSION_SERVER_2003";
    case 3:
      return "VERSION_VISTA";
    case 4:
      return "VERSION_SERVER_2008";
    case 6:
      return "VERSION_WIN8";
    default:
      // Codes without a case of their own fall here: 5, and anything below 1, give VERSION_WIN7,
      // while 7 and above give VERSION_WIN_LAST.
      return code > 6 ? "VERSION_WIN_LAST" : "VERSION_WIN7";
  }
}

std::string AccountFilePath() {
  // Built once and deliberately never freed, so the path stays usable while other static objects
  // are being destroyed at exit.
  static const std::string* path = new std::string(
      utf16_to_utf8(GetAppDataProductFolder(false)) + "/User Data/user.db");
  return *path;
}

// The name follows account_type, not whichever field is filled, so type and email or phone must be
// set together. Other types fall back to the account text as typed.
std::u16string UserInfo::GetLoginName() const {
  if (account_type == 1)
    return email;
  if (account_type == 2)
    return phone;
  return account;
}

void UserInfo::LoadCacheSize() {
  IPlexa2* engine = DownloadService::GetInstance()->plexa2();
  // The zeros stand when there is no engine, which then reads as no cache and not busy.
  int64_t flag = 0;
  int64_t size = 0;
  if (engine)
    engine->CacheFileOpt(1, &flag, &size);
  has_cache = size != 0;
  cache_busy = flag != 0;
  cache_size_text = FormatByteSize(static_cast<uint64_t>(size), false);
}

void UserInfo::FillMachineInfo() {
  int width = 0;
  int height = 0;
  // Without a GUI application or a primary screen the size stays "0x0".
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // Qt gives the size in logical pixels; the ratio turns it into physical ones, so 1440x900 at
      // ratio 2 becomes 2880x1800.
      const QSize size = screen->size() * screen->devicePixelRatio();
      width = size.width();
      height = size.height();
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%dx%d", width, height);
  machine_info[0] = text;
  std::u16string mac;
  GetPrimaryMacAddress(&mac);
  machine_info[1] = utf16_to_utf8(mac);
  machine_info[2] = utf16_to_utf8(GetProductVersion());
  machine_info[3] = WindowsVersionName(GetWindowsVersionCode());
}

// For storing only: values read by a load mask land in the copy and are lost.
bool UserInfo::Save(const UserInfo& info, uint32_t mask) {
  UserInfo copy = info;
  return Save(copy, mask);
}

// Bit 0x01 sets the direction for groups 0x02 and 0x100: set stores, clear loads into info. Groups
// 0x04 to 0x40 are written whatever its value. So 0x02 loads the login facts, 0x03 stores them and
// 0x20 writes the space figures to the account file. False means the preferences were out of
// reach, though the account file may already have been updated by then.
bool UserInfo::Save(UserInfo& info, uint32_t mask) {
  // 1. The account file: one atomic replacement for all keys of the call.
  if (mask & 0x3C) {
    std::vector<std::pair<const char*, std::string>> values;
    AccountFileValues(info, mask, &values);
    const std::string path = AccountFilePath();
    // The folder has to exist before the update, so the file name is cut off and the chain ending
    // in "User Data" is created.
    platform::make_dir_chain(path.substr(0, path.rfind('/')));
    platform::profile_update(path, [&](platform::ini_file& ini) {
      for (const auto& [key, value] : values)
        ini.set(kPropertySection, key, value);
      return true;
    });
  }
  // 3. The preference groups.
  PrefService* local = LocalState();
  if (!local || !HasProfileManager()) {
    ZDCHECK(false);
    return false;
  }
  PrefService* profile = GetDefaultProfilePrefs();
  const bool store = mask & 0x01;
  // 4. Login facts.
  if (mask & 0x02) {
    if (store) {
      // This key holds the login name, not info.nickname; the load branch reads it back into
      // info.account.
      local->SetString(prefs::kLoginNickname,
                       utf16_to_utf8(info.GetLoginName()));
      local->SetString(prefs::kLoginUserId, std::to_string(info.user_id));
      local->SetInteger(prefs::kLoginLastUsedAccountType, info.account_type);
      local->SetString(prefs::kBindSyncDirectory, utf16_to_utf8(info.sync_dir));
    } else {
      info.account = utf8_to_utf16(local->GetString(prefs::kLoginNickname));
      const std::string id = local->GetString(prefs::kLoginUserId);
      char* end = nullptr;
      const long long parsed = std::strtoll(id.c_str(), &end, 10);
      // The whole text must be a number: "123" gives 123, while "12x" and an empty text give 0,
      // the value that stands for no user.
      info.user_id = (!id.empty() && end && *end == '\0') ? parsed : 0;
      info.account_type = local->GetInteger(prefs::kLoginLastUsedAccountType);
      std::u16string dir =
          utf8_to_utf16(local->GetString(prefs::kBindSyncDirectory));
      // Trailing slashes are removed so that paths can be joined with "/"; a lone "/" is kept.
      while (dir.size() > 1 && dir.back() == u'/')
        dir.pop_back();
      info.sync_dir = dir;
    }
  }
  // A missing profile is not an error: its groups are skipped, the local state is still committed
  // and the answer is true.
  if (profile) {
    // 5. Activation facts (store only).
    if (mask & 0x08) {
      profile->SetBoolean(prefs::kRegisterEmailActivation,
                          info.email_activated);
      profile->SetBoolean(prefs::kRegisterPhoneNumberActivation,
                          info.phone_activated);
    }
    // 6. The float window's flag (store only).
    if (mask & 0x40)
      profile->SetBoolean(prefs::kSuspensionDisplayed, info.float_window_shown);
    // 7. User-experience facts.
    if (mask & 0x100) {
      // Bit 0x200 works only together with 0x100 and outranks 0x01. It writes fixed starting
      // values and neither reads nor changes info.
      if (mask & 0x200) {
        profile->SetBoolean(prefs::kEnableLanAccelTip, true);
        profile->SetBoolean(prefs::kSuspensionDragged, false);
        profile->SetBoolean(prefs::kSuspensionDisplayed, true);
        profile->SetBoolean(prefs::kFinderDisplayed, true);
        profile->SetBoolean(prefs::kFinderIsVisible, true);
        profile->SetInteger(prefs::kSuspensionPositionX, 0);
        profile->SetInteger(prefs::kSuspensionPositionY, 0);
        profile->SetBoolean(prefs::kImportPhotosAutoImport, true);
      } else if (store) {
        profile->SetBoolean(prefs::kSuspensionDisplayed,
                            info.float_window_shown);
        // The two Finder facts come from the live windows, not from info, so a store must run
        // while those windows are still open.
        profile->SetBoolean(prefs::kFinderDisplayed, GetFinderLink()->Count() >= 2);
        profile->SetBoolean(prefs::kFinderIsVisible,
                            GetFinderLink()->IsCloudItemsVisible());
      } else {
        info.float_window_shown =
            profile->GetBoolean(prefs::kSuspensionDisplayed);
        info.finder_displayed = profile->GetBoolean(prefs::kFinderDisplayed);
        info.finder_visible = profile->GetBoolean(prefs::kFinderIsVisible);
        info.auto_import = profile->GetBoolean(prefs::kImportPhotosAutoImport);
      }
    }
    profile->CommitPendingWrite();
  }
  local->CommitPendingWrite();
  return true;
}

namespace UserMgr {

std::vector<std::u16string> GetHistoryUserList() {
  if (!g_history_users)
    g_history_users = new std::vector<std::u16string>();
  if (g_history_users->empty()) {
    if (PrefService* local = LocalState()) {
      if (const Value* list = local->GetList(prefs::kLoginHistoryUserList)) {
        for (const auto& item : list->list()) {
          std::string text;
          if (item && item->GetAsString(&text) && !text.empty())
            g_history_users->push_back(utf8_to_utf16(text));
        }
      }
    }
  }
  return *g_history_users;
}

// Moves the account to the front without duplicates: adding c to [a, b, c] gives [c, a, b]. With
// remove_only the account is just taken out.
void AddHistoryUser(const std::u16string& account, bool remove_only) {
  PrefService* local = LocalState();
  if (!local)
    return;
  // Called for its side effect: it creates and fills the cache. Without it the pointer could be
  // null, or the stored names would be overwritten by a list of one.
  GetHistoryUserList();
  auto& users = *g_history_users;
  for (auto it = users.begin(); it != users.end(); ++it) {
    if (*it == account) {
      users.erase(it);
      break;
    }
  }
  if (!remove_only)
    users.insert(users.begin(), account);
  std::unique_ptr<Value> list = Value::CreateList();
  for (const auto& user : users)
    list->Append(Value::CreateString(utf16_to_utf8(user)));
  local->Set(prefs::kLoginHistoryUserList, *list);
  local->CommitPendingWrite();
}

std::vector<std::string> GetImportDevicesList() {
  if (!g_import_devices)
    g_import_devices = new std::vector<std::string>();
  if (g_import_devices->empty()) {
    if (PrefService* profile = GetDefaultProfilePrefs()) {
      if (const Value* list =
              profile->GetList(prefs::kImportPhotosDevicesList)) {
        for (const auto& item : list->list()) {
          std::string text;
          if (item && item->GetAsString(&text))
            g_import_devices->push_back(text);
        }
      }
    }
  }
  return *g_import_devices;
}

void AddImportDevice(const std::string& device_id) {
  PrefService* profile = GetDefaultProfilePrefs();
  if (!profile)
    return;
  GetImportDevicesList();
  auto& devices = *g_import_devices;
  for (const auto& d : devices) {
    // A known device keeps its place and nothing is written, unlike a history user, who moves to
    // the front.
    if (d == device_id)
      return;
  }
  devices.insert(devices.begin(), device_id);
  std::unique_ptr<Value> list = Value::CreateList();
  for (const auto& d : devices)
    list->Append(Value::CreateString(d));
  profile->Set(prefs::kImportPhotosDevicesList, *list);
  profile->CommitPendingWrite();
}

// Null pointers make the next call read the preferences afresh, so one test's lists do not leak
// into another.
void ResetListCachesForTesting() {
  delete g_history_users;
  g_history_users = nullptr;
  delete g_import_devices;
  g_import_devices = nullptr;
}

}  // namespace UserMgr

bool SetLastUsedProfile(const std::string& profile_name) {
  PrefService* local = LocalState();
  if (!local) {
    ZDCHECK(0);
    return false;
  }
  local->SetString(prefs::kProfileLastUsed, profile_name);
  local->CommitPendingWrite();
  return true;
}

bool IsExistingFolder(const std::u16string& path) {
  return !path.empty() && platform::is_directory(utf16_to_utf8(path));
}
