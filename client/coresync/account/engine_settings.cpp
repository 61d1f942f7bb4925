/*
 * Turns a setting code and a value into preference writes, engine calls and desktop changes. The
 * local state must exist, while the default profile and the engine may be null and are tested
 * before use. A typical code returns early when the stored value already matches and force is off,
 * then informs the engine or the desktop, then stores and commits. Proxy values arrive as a
 * ProxyConfig, whose constructor validates them and fills the record the engine gets. Some codes
 * call ApplySetting again with force on, to push a value whose preference has not changed.
 */
#include "client/coresync/account/engine_settings.h"

#include <cstring>

#include "client/common/app_folders.h"
#include "client/common/check.h"
#include "client/common/zembra_process.h"
#include "client/coresync/account/computer_folder.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/task_statistic.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "interfaces/plexa.h"

bool g_sync_tips_enabled = true;

namespace {

constexpr char kExplorerShow[] = "finder.show_system_explorer.show";
constexpr char kExplorerSet[] = "finder.show_system_explorer.set";

IPlexa2* Engine() {
  return DownloadService::GetInstance()->plexa2();
}

void Report(const char* key, int value) {
  zembra_task_statistic::GetInstance()->ReportEventValue(key, value);
}

// The proxy configuration stored in the local state.
ProxyConfig StoredProxy(const PrefService* l) {
  const int schemes = l->GetInteger(prefs::kProxySchemes);
  // Joins the two preferences that code 10 writes for one mode. The constructor validates the
  // stored values again, so the result can be invalid and code 22 has to check it.
  int mode = schemes == 0   ? 0
             : schemes == 1 ? 1
                            : (l->GetInteger(prefs::kProxyType) ? 3 : 2);
  return ProxyConfig(mode, l->GetString(prefs::kProxyServerHost),
                     l->GetInteger(prefs::kProxyServerPort),
                     l->GetString(prefs::kProxyAuthUsername),
                     GetProxyPassword(l, prefs::kProxyAuthPassword),
                     l->GetBoolean(prefs::kProxyAuthEnabled));
}

// Callers read or set the key right after this call, so it has to be registered by then; a key
// that is already known is left alone.
void RegisterBoolIfMissing(PrefService* p, const std::string& key, bool def) {
  if (!p->FindPreference(key.c_str()))
    p->RegisterBooleanPref(key.c_str(), def);
}

}  // namespace

// ---- ProxyConfig ----

ProxyConfig::ProxyConfig(int mode_in,
                         const std::string& host_in,
                         int port_in,
                         const std::string& user_in,
                         const std::string& password_in,
                         bool auth_in) {
  // The early returns below rely on this: mode 1 adds only mode and use_system, and invalid values
  // keep their text fields but leave the record zeroed.
  Reset();
  if (mode_in == 0)
    return;
  if (mode_in == 1) {
    mode = 1;
    use_system = 1;
    return;
  }
  mode = mode_in;
  host = host_in;
  port = port_in;
  user = user_in;
  password = password_in;
  auth_enabled = auth_in;
  // Must come before the copies, which take their lengths from the strings. The limits count
  // bytes: a user name of 255 passes, one of 256 does not. User and password may be empty, the
  // host may not.
  const bool valid = host.size() <= 255 && user.size() <= 255 &&
                     password.size() <= 255 && port <= 65535 && !host.empty() &&
                     port != 0;
  if (!valid) {
    invalid = true;
    return;
  }
  // The type is not the mode number: mode 2 gives 2, but mode 3 gives 1.
  record.type = mode == 2 ? 2 : mode == 3 ? 1 : 0;
  record.host_length = static_cast<uint32_t>(host.size());
  std::memcpy(record.host, host.data(), host.size());
  record.port = static_cast<uint32_t>(port);
  record.user_length = static_cast<uint32_t>(user.size());
  std::memcpy(record.user, user.data(), user.size());
  record.password_length = static_cast<uint32_t>(password.size());
  std::memcpy(record.password, password.data(), password.size());
}

ProxyConfig::~ProxyConfig() {
  // The plain password is kept in memory only as long as needed.
  volatile char* p = record.password;
  for (size_t i = 0; i < sizeof record.password; ++i)
    p[i] = 0;
  password.assign(password.size(), '\0');
}

void ProxyConfig::Reset() {
  mode = 0;
  host.clear();
  port = 0;
  auth_enabled = false;
  user.clear();
  password.clear();
  invalid = false;
  use_system = 0;
  // Clears the unused tails of the text arrays too. Code 10 compares whole records with memcmp, so
  // stray bytes would make equal settings look different.
  std::memset(&record, 0, sizeof record);
}

// ---- DeviceSetting ----

DeviceSetting::DeviceSetting(const std::string& k, int which, bool flag)
    : key(k) {
  // Both constructors share one numbering: 0 and 1 pick a flag here, 2 to 4 pick a text in the
  // other. A number that does not belong leaves the defaults.
  if (which == 0)
    show_window = flag;
  else if (which == 1)
    is_ignore = flag;
}

DeviceSetting::DeviceSetting(const std::string& k,
                             int which,
                             const std::string& text)
    : key(k) {
  if (which == 2)
    value_1 = text;
  else if (which == 3)
    value_2 = text;
  else if (which == 4)
    value_3 = text;
}

// ---- ApplySetting ----

bool ApplySetting(int code, SettingValue value, bool force) {
  PrefService* l = g_process ? g_process->local_state() : nullptr;
  if (!l || !g_process->profile_manager()) {
    ZDCHECK(false);
    return false;
  }
  PrefService* p = GetDefaultProfilePrefs();
  IPlexa2* engine = Engine();
  const int n = value.number;
  const bool flag = n != 0;
  // Yields true, so a case that ends with it reports success even when it had nothing to apply.
  auto commit = [&] {
    l->CommitPendingWrite();
    if (p)
      p->CommitPendingWrite();
    return true;
  };
  // This and the next helper look in the local state only; code 15, whose setting lives in the
  // profile, makes its own comparison.
  auto unchanged_bool = [&](const char* key) {
    return !force && l->GetBoolean(key) == flag;
  };
  auto unchanged_int = [&](const char* key) {
    return !force && l->GetInteger(key) == n;
  };
  switch (code) {
    case 2:
      if (unchanged_bool(prefs::kSyncTipsEnabled))
        return true;
      // A copy of the preference in memory; code 23 loads it again at sync start.
      g_sync_tips_enabled = flag;
      l->SetBoolean(prefs::kSyncTipsEnabled, flag);
      return commit();
    case 3:
      if (unchanged_bool(prefs::kAutoStartEnabled))
        return true;
      SetAutoStart(flag);
      l->SetBoolean(prefs::kAutoStartEnabled, flag);
      return commit();
    case 4: {
      // No preference backs this setting: the bookmarks file itself is the stored state.
      if (!force && IsMyComputerEntryRegistered() == flag)
        return true;
      UserInfo info;
      // Switching on without a known user or an existing folder takes the removal branch, so no
      // bookmark to a missing folder stays behind. The result is true either way.
      if (flag && UserMgr::GetUserInfo(&info) &&
          IsExistingFolder(info.sync_dir))
        RegisterComputerFolder(info.sync_dir, ComputerFolderName());
      else
        UnregisterComputerFolder(ComputerFolderName());
      return commit();
    }
    case 5: {
      if (unchanged_bool(prefs::kLanSyncEnabled))
        return true;
      const bool tip = p ? p->GetBoolean(prefs::kEnableLanAccelTip) : false;
      if (engine) {
        if (flag)
          engine->StartDevUzid(tip);
        else
          engine->StopDevUzid();
      }
      l->SetBoolean(prefs::kLanSyncEnabled, flag);
      return commit();
    }
    case 6:
      if (p)
        p->SetBoolean(prefs::kEnableLanAccelTip, false);
      // The tip must be cleared first, because code 5 reads it and hands it to StartDevUzid. Force
      // is needed when LAN sync is already on: an unforced call would return before reaching the
      // engine. The value 1 also means that LAN sync ends up switched on.
      ApplySetting(5, 1, true);
      return commit();
    case 7:
      if (unchanged_bool(prefs::kHttpsEnabled))
        return true;
      if (engine)
        engine->SetHttpsEnabled(flag);
      l->SetBoolean(prefs::kHttpsEnabled, flag);
      return commit();
    case 8:
    case 9: {
      const char* key =
          code == 8 ? prefs::kUploadSpeedLimit : prefs::kDownloadSpeedLimit;
      if (unchanged_int(key))
        return true;
      if (engine) {
        // The engine gets -1 where the preference holds 0; 300 is stored and sent as 300. Code 22
        // repeats this mapping.
        if (code == 8)
          engine->SetUploadSpeedLimit(n == 0 ? -1 : n);
        else
          engine->SetDownloadSpeedLimit(n == 0 ? -1 : n);
      }
      l->SetInteger(key, n);
      return commit();
    }
    case 10: {
      const ProxyConfig* c = value.proxy;
      // A null pointer changes nothing and counts as success; an invalid configuration is refused
      // with false.
      if (!c)
        return commit();
      if (c->invalid)
        return false;
      const ProxyConfig stored = StoredProxy(l);
      // Modes 0 and 1 both leave the record zeroed, so comparing records alone would not tell them
      // apart.
      if (!force && stored.use_system == c->use_system &&
          stored.mode == c->mode &&
          std::memcmp(&stored.record, &c->record, sizeof c->record) == 0)
        return true;
      if (engine)
        engine->SetProxyInfo(&c->record, c->use_system);
      // One mode is split over two preferences: 2 becomes schemes 2 with type 0, 3 becomes schemes
      // 2 with type 1. StoredProxy depends on this split, so change both together.
      l->SetInteger(prefs::kProxySchemes, c->mode == 0   ? 0
                                          : c->mode == 1 ? 1
                                                         : 2);
      l->SetInteger(prefs::kProxyType, c->mode == 3 ? 1 : 0);
      l->SetInteger(prefs::kProxyServerPort, c->port);
      l->SetString(prefs::kProxyServerHost, c->host);
      l->SetString(prefs::kProxyAuthUsername, c->user);
      SetProxyPassword(l, prefs::kProxyAuthPassword, c->password);
      l->SetBoolean(prefs::kProxyAuthEnabled, c->auth_enabled);
      return commit();
    }
    case 11: {
      const ProxyConfig* c = value.proxy;
      // Fills a second set of preferences and leaves the engine alone. Unlike code 10, an invalid
      // configuration is skipped and the result is still true.
      if (c && !c->invalid) {
        l->SetInteger(prefs::kProxyTypeShadow, c->mode == 3 ? 1 : 0);
        l->SetInteger(prefs::kProxyServerPortShadow, c->port);
        l->SetString(prefs::kProxyServerHostShadow, c->host);
        l->SetString(prefs::kProxyAuthUsernameShadow, c->user);
        SetProxyPassword(l, prefs::kProxyAuthPasswordShadow, c->password);
        l->SetBoolean(prefs::kProxyAuthEnabledShadow, c->auth_enabled);
      }
      return commit();
    }
    case 12:
      if (p) {
        Report("tavsync_new_feature_key", 5);
        RegisterBoolIfMissing(p, kExplorerShow, false);
        p->SetBoolean(kExplorerShow, flag);
        p->CommitPendingWrite();
      }
      return commit();
    case 15:
      if (!p)
        return true;
      if (!force && p->GetBoolean(prefs::kImportPhotosAutoImport) == flag)
        return true;
      p->SetBoolean(prefs::kImportPhotosAutoImport, flag);
      if (!flag)
        Report("tavsync_usb_import_key", 8);
      return true;
    case 16:
    case 17: {
      const DeviceSetting* d = value.device;
      if (!p || !d)
        return commit();
      const std::string show = d->key + ".show_window";
      const std::string ignore = d->key + ".is_ignore";
      // Showing the window and ignoring the device exclude each other, so turning one on turns the
      // other off. Turning one off does not touch the other, so both can be off.
      if (code == 16) {
        RegisterBoolIfMissing(p, show, true);
        p->SetBoolean(show.c_str(), d->show_window);
        if (d->show_window) {
          RegisterBoolIfMissing(p, ignore, false);
          p->SetBoolean(ignore.c_str(), false);
        }
      } else {
        RegisterBoolIfMissing(p, ignore, false);
        p->SetBoolean(ignore.c_str(), d->is_ignore);
        if (d->is_ignore) {
          RegisterBoolIfMissing(p, show, true);
          p->SetBoolean(show.c_str(), false);
        }
      }
      return commit();
    }
    case 18: {
      if (!p || !value.text)
        return true;
      // Force plays no part here: the same path again does nothing. A new path is committed before
      // the command is issued.
      if (p->GetString(prefs::kImportPhotosImportPath) != *value.text) {
        p->SetString(prefs::kImportPhotosImportPath, *value.text);
        Report("tavsync_usb_import_key", 9);
        p->CommitPendingWrite();
        l->CommitPendingWrite();
        UserMgr::Command(23, 5, 1);
      }
      return true;
    }
    case 19:
    case 20:
    case 21: {
      const DeviceSetting* d = value.device;
      if (!p || !d)
        return commit();
      if (!p->FindPreference(d->key.c_str()))
        p->RegisterStringPref(d->key.c_str(), "");
      // The record has to be built with the matching number: code 19 reads value_1, which the
      // constructor fills for 2, code 20 goes with 3 and code 21 with 4. Any other pairing stores
      // an empty text.
      p->SetString(d->key.c_str(), code == 19   ? d->value_1
                                   : code == 20 ? d->value_2
                                                : d->value_3);
      return commit();
    }
    case 22: {
      if (!engine)
        return true;
      const int up = l->GetInteger(prefs::kUploadSpeedLimit);
      const int down = l->GetInteger(prefs::kDownloadSpeedLimit);
      engine->SetUploadSpeedLimit(up == 0 ? -1 : up);
      engine->SetDownloadSpeedLimit(down == 0 ? -1 : down);
      const ProxyConfig stored = StoredProxy(l);
      // An invalid stored proxy is not sent, but the settings after it still are.
      if (!stored.invalid)
        engine->SetProxyInfo(&stored.record, stored.use_system);
      engine->SetHttpsEnabled(l->GetBoolean(prefs::kHttpsEnabled));
      return true;
    }
    case 23: {
      UserInfo info;
      // Refreshes a bookmark that is there, so it follows a changed sync folder; one that is
      // absent is not added.
      if (IsMyComputerEntryRegistered() && UserMgr::GetUserInfo(&info) &&
          info.signed_in)
        RegisterComputerFolder(info.sync_dir, ComputerFolderName());
      std::string command;
      // The preference says on but no autostart command is found, so the preference is corrected.
      // Being off from then on, it also keeps the report from being sent again at the next sync
      // start.
      if (l->GetBoolean(prefs::kAutoStartEnabled) &&
          !GetAutoStartCommand(&command)) {
        l->SetBoolean(prefs::kAutoStartEnabled, false);
        l->CommitPendingWrite();
        Report("autostart_set_failed", 1);
      }
      g_sync_tips_enabled = l->GetBoolean(prefs::kSyncTipsEnabled);
      // The value comes from the preference itself, so an unforced call would find it unchanged
      // and never reach the engine.
      ApplySetting(5, l->GetBoolean(prefs::kLanSyncEnabled) ? 1 : 0, true);
      return true;
    }
    case 24:
      return true;
    case 25:
      if (!p)
        return false;
      RegisterBoolIfMissing(p, kExplorerSet, false);
      // Only the first unforced call gets true. A forced call sets the mark and answers false, so
      // unforced calls after it get false as well.
      if (force) {
        p->SetBoolean(kExplorerSet, true);
        p->CommitPendingWrite();
        return false;
      }
      if (p->GetBoolean(kExplorerSet))
        return false;
      p->SetBoolean(kExplorerSet, true);
      p->CommitPendingWrite();
      return true;
    case 26:
      // Clearing the flag makes this a one-time step: a bookmark switched off later is not brought
      // back by the next sync.
      if (l->GetBoolean(prefs::kIsFirstSync)) {
        ApplySetting(4, 1, true);
        l->SetBoolean(prefs::kIsFirstSync, false);
      }
      return true;
    case 27:
      if (p && p->GetBoolean(prefs::kIsFirstLogin)) {
        p->SetBoolean(prefs::kIsFirstLogin, false);
        return true;
      }
      return false;
    default:
      return commit();
  }
}
