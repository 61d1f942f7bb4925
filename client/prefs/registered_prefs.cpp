/*
 * Defines the preference keys, registers them with their types and defaults, and seals the proxy
 * passwords that some of them hold. RegisterLocalState and RegisterUserPrefs each register a fixed
 * set and then call out to functions other areas have installed through the two setters, so
 * installation has to come before registration. The profile side also reads its own device list
 * back and registers a group of keys for each device named there. Passwords pass through
 * SealProxyPassword on the way in and GetProxyPassword on the way out, so the preference itself
 * holds only base64 text or an empty string.
 */
#include "client/prefs/registered_prefs.h"

#include <utility>

#include "client/prefs/pref_service.h"
#include "common/utils/base64.h"
#include "common/utils/ui_locale.h"
#include "platform/log/log.h"
#include "platform/secret/user_secret.h"

namespace {

// The vector is allocated on first use and is not deleted, so it can be filled during static
// initialization and does not depend on destruction order at exit.
std::vector<UserPrefsRegistrar>& UserPrefsRegistrars() {
  static auto* registrars = new std::vector<UserPrefsRegistrar>();
  return *registrars;
}

LocalStateRegistrar& ProfileLocalStateRegistrar() {
  static LocalStateRegistrar registrar = nullptr;
  return registrar;
}

}  // namespace

namespace prefs {

// Stored values are looked up by these texts. Changing one leaves a value saved under the old text
// unread, and the preference falls back to its default.
const char kLoginNickname[] = "login.nickname";
const char kLoginUsedEmail[] = "login.used_email";
const char kLoginUsedPhoneNumber[] = "login.used_phone_number";
const char kLoginUserId[] = "login.user_id";
const char kLoginLastUsedAccountType[] = "login.last_used_account_type";
const char kLoginHistoryUserList[] = "login.historyuserlist";
const char kIsStartOlv[] = "is_start_olv";
const char kIsFirstSync[] = "is_first_sync";
const char kProfileLastUsed[] = "profile.last_used";
const char kProfileDirectoryMap[] = "profile.directory_map";
const char kBindAccount[] = "setting.bind_account";
const char kBindSyncDirectory[] = "setting.bind_sync_directory";
const char kSyncTipsEnabled[] = "setting.sync_tips.enabled";
const char kAutoStartEnabled[] = "setting.auto_start.enabled";
const char kMyZembraDiskEnabled[] = "setting.my_zembra_disk.enabled";
const char kLanSyncEnabled[] = "setting.lan_sync.enabled";
const char kDownloadSpeedLimit[] = "setting.download_speed_limit";
const char kUploadSpeedLimit[] = "setting.upload_speed_limit";
const char kProxySchemes[] = "setting.proxy_schemes";
const char kProxyType[] = "setting.proxy_type";
const char kProxyServerHost[] = "setting.proxy_server_host";
const char kProxyServerPort[] = "setting.proxy_server_port";
const char kProxyAuthEnabled[] = "setting.proxy_auth.enabled";
const char kProxyAuthUsername[] = "setting.proxy_auth_username";
const char kProxyAuthPassword[] = "setting.proxy_auth_password";
const char kProxyTypeShadow[] = "setting.proxy_type_shadow";
const char kProxyServerHostShadow[] = "setting.proxy_server_host_shadow";
const char kProxyServerPortShadow[] = "setting.proxy_server_port_shadow";
const char kProxyAuthEnabledShadow[] = "setting.proxy_auth.enabled_shadow";
const char kProxyAuthUsernameShadow[] = "setting.proxy_auth_username_shadow";
const char kProxyAuthPasswordShadow[] = "setting.proxy_auth_password_shadow";
const char kHttpsEnabled[] = "setting.https.enabled";
const char kUpdateVersion[] = "update.version";
const char kUpdateUrl[] = "update.URL";
const char kUpdateInstallPath[] = "update.install_path";
const char kUpdateType[] = "update.type";
const char kUpdateNewVersion[] = "update.newversion";
const char kUpdateSha256[] = "update.sha256";
const char kUpdateSize[] = "update.size";
const char kApplicationLocale[] = "intl.app_locale";

const char kSuspensionDragged[] = "user_experience.suspension.dragged";
const char kIsFirstLogin[] = "is_first_login";
const char kSuspensionDisplayed[] = "user_experience.suspension.displayed";
const char kSuspensionPositionX[] = "user_experience.suspension.position_x";
const char kSuspensionPositionY[] = "user_experience.suspension.position_y";
const char kLocalHostComputerName[] = "local_host.computer_name";
const char kEnableLanAccelTip[] = "user.enable_lan_accel_tip";
const char kSyncCompleteShutdownEnabled[] =
    "user.sync_complete_shutdown.enabled";
const char kSyncCompleteShutdownTipEnabled[] =
    "user.sync_complete_shutdown.tip.enabled";
const char kRegisterEmailActivation[] = "register.email_activation";
const char kRegisterPhoneNumberActivation[] =
    "register.phone_number_activation";
const char kAddFileWizardEnabled[] = "setting.add_file_wizard.enabled";
const char kSuspensionCloseIknown[] = "user_experience.suspension.close_iknown";
const char kFinderDisplayed[] = "user_experience.finder.displayed";
const char kFinderIsVisible[] = "user_experience.finder.isvisible";
const char kImportPhotosImportPath[] = "import_photos.import_path";
const char kImportPhotosAutoImport[] = "import_photos.auto_import";
const char kImportPhotosDevicesList[] = "import_photos.devices_list";
const char kVipLastFeeWarningTime[] = "vip.last_fee_warning_time";
const char kPushMessageShowFirst[] = "push_message.position.show_first";
const char kPushMessageCloseList[] = "push_message.position.close_list";
const char kServicesUsername[] = "zembra.services.username";

// These are fragments, not whole keys: the prefix ends with a dot and each suffix starts with one,
// so the device id goes between them without further separators.
const char kUsbDevicesPrefix[] = "import_photos.usb_devices.";
const char kDeviceShowWindow[] = ".show_window";
const char kDeviceIsIgnore[] = ".is_ignore";
const char kDeviceShowName[] = ".show_name";
const char kDeviceDevicesName[] = ".devices_name";
const char kDeviceZembraShowName[] = ".zembra_show_name";

}  // namespace prefs

void RegisterLocalState(PrefService* p) {
  p->RegisterStringPref(prefs::kLoginNickname, "");
  p->RegisterStringPref(prefs::kLoginUsedEmail, "");
  p->RegisterStringPref(prefs::kLoginUsedPhoneNumber, "");
  p->RegisterInt64Pref(prefs::kLoginUserId, 0);
  p->RegisterIntegerPref(prefs::kLoginLastUsedAccountType, 0);
  p->RegisterListPref(prefs::kLoginHistoryUserList);
  p->RegisterBooleanPref(prefs::kIsStartOlv, true);
  p->RegisterBooleanPref(prefs::kIsFirstSync, true);
  // A missing registrar is logged but does not stop registration; the setting keys below are still
  // registered. The profile.last_used and profile.directory_map keys are left to the registrar and
  // are not registered in this function.
  if (LocalStateRegistrar registrar = ProfileLocalStateRegistrar())
    registrar(p);
  else
    ZLOG_WARNING("not joined: the profiles registered no local state");
  RegisterSettingPrefs(p);
}

void RegisterSettingPrefs(PrefService* p) {
  p->RegisterStringPref(prefs::kBindAccount, "");
  p->RegisterStringPref(prefs::kBindSyncDirectory, "");
  p->RegisterBooleanPref(prefs::kSyncTipsEnabled, true);
  p->RegisterBooleanPref(prefs::kAutoStartEnabled, true);
  p->RegisterBooleanPref(prefs::kMyZembraDiskEnabled, true);
  p->RegisterBooleanPref(prefs::kLanSyncEnabled, true);
  p->RegisterIntegerPref(prefs::kDownloadSpeedLimit, 0);
  p->RegisterIntegerPref(prefs::kUploadSpeedLimit, 0);
  p->RegisterIntegerPref(prefs::kProxySchemes, 0);
  p->RegisterIntegerPref(prefs::kProxyType, 0);
  p->RegisterStringPref(prefs::kProxyServerHost, "");
  p->RegisterIntegerPref(prefs::kProxyServerPort, 80);
  p->RegisterBooleanPref(prefs::kProxyAuthEnabled, false);
  p->RegisterStringPref(prefs::kProxyAuthUsername, "");
  // The empty default matches what GetProxyPassword treats as no password, so a store without one
  // is read without any attempt to open a sealed value.
  p->RegisterStringPref(prefs::kProxyAuthPassword, "");
  // The shadow keys repeat the types and defaults of the six proxy keys from setting.proxy_type to
  // the password; setting.proxy_schemes has no twin. Changing a default on one side only would
  // make the two sets differ in a fresh store.
  p->RegisterIntegerPref(prefs::kProxyTypeShadow, 0);
  p->RegisterStringPref(prefs::kProxyServerHostShadow, "");
  p->RegisterIntegerPref(prefs::kProxyServerPortShadow, 80);
  p->RegisterBooleanPref(prefs::kProxyAuthEnabledShadow, false);
  p->RegisterStringPref(prefs::kProxyAuthUsernameShadow, "");
  p->RegisterStringPref(prefs::kProxyAuthPasswordShadow, "");
  p->RegisterBooleanPref(prefs::kHttpsEnabled, false);
  p->RegisterStringPref(prefs::kUpdateVersion, "");
  p->RegisterStringPref(prefs::kUpdateUrl, "");
  p->RegisterStringPref(prefs::kUpdateInstallPath, "");
  p->RegisterIntegerPref(prefs::kUpdateType, -1);
  p->RegisterBooleanPref(prefs::kUpdateNewVersion, false);
  p->RegisterStringPref(prefs::kUpdateSha256, "");
  // The size is registered as a 64-bit integer, unlike the other numbers in this function, so it
  // has to be read and written through the matching 64-bit accessors.
  p->RegisterInt64Pref(prefs::kUpdateSize, -1);
}

void RegisterAppLocalePref(PrefService* p) {
  p->RegisterStringPref(prefs::kApplicationLocale, "zh-CN");
}

std::string ChooseAppLocale(const PrefService* p) {
  // Asking for the stored path first keeps the registered default from passing as a choice: with
  // nothing stored, GetString would give "zh-CN" whatever the desktop's language is. A null
  // service, or a stored locale without a pack, also ends at the desktop locale.
  if (p && p->HasPrefPath(prefs::kApplicationLocale)) {
    const std::string chosen = p->GetString(prefs::kApplicationLocale);
    if (ui_locale::IsShippedLocale(chosen))
      return chosen;
  }
  return ui_locale::DesktopLocale();
}

void RegisterDevicePrefs(PrefService* p, const std::string& device) {
  // For a device "cam1" the first key becomes "import_photos.usb_devices.cam1.show_window".
  const std::string base = prefs::kUsbDevicesPrefix + device;
  auto reg_bool = [&](const char* suffix, bool def) {
    const std::string key = base + suffix;
    // The test makes the function repeatable: a device listed twice, or one registered earlier in
    // the session, keeps its existing registration.
    if (!p->FindPreference(key.c_str()))
      p->RegisterBooleanPref(key.c_str(), def);
  };
  auto reg_string = [&](const char* suffix) {
    const std::string key = base + suffix;
    if (!p->FindPreference(key.c_str()))
      p->RegisterStringPref(key.c_str(), "");
  };
  reg_bool(prefs::kDeviceShowWindow, true);
  reg_bool(prefs::kDeviceIsIgnore, false);
  reg_string(prefs::kDeviceShowName);
  reg_string(prefs::kDeviceDevicesName);
  reg_string(prefs::kDeviceZembraShowName);
}

void RegisterUserPrefs(PrefService* p) {
  p->RegisterBooleanPref(prefs::kSuspensionDragged, false);
  p->RegisterBooleanPref(prefs::kIsFirstLogin, true);
  p->RegisterBooleanPref(prefs::kSuspensionDisplayed, false);
  p->RegisterIntegerPref(prefs::kSuspensionPositionX, -1);
  p->RegisterIntegerPref(prefs::kSuspensionPositionY, -1);
  p->RegisterStringPref(prefs::kLocalHostComputerName, "");
  p->RegisterBooleanPref(prefs::kEnableLanAccelTip, true);
  p->RegisterBooleanPref(prefs::kSyncCompleteShutdownEnabled, false);
  p->RegisterBooleanPref(prefs::kSyncCompleteShutdownTipEnabled, true);
  p->RegisterBooleanPref(prefs::kRegisterEmailActivation, false);
  p->RegisterBooleanPref(prefs::kRegisterPhoneNumberActivation, false);
  p->RegisterBooleanPref(prefs::kAddFileWizardEnabled, true);
  p->RegisterBooleanPref(prefs::kSuspensionCloseIknown, false);
  p->RegisterBooleanPref(prefs::kFinderDisplayed, true);
  p->RegisterBooleanPref(prefs::kFinderIsVisible, true);
  p->RegisterStringPref(prefs::kImportPhotosImportPath, "");
  p->RegisterBooleanPref(prefs::kImportPhotosAutoImport, true);
  p->RegisterListPref(prefs::kImportPhotosDevicesList);
  p->RegisterInt64Pref(prefs::kVipLastFeeWarningTime, -1);
  p->RegisterIntegerPref(prefs::kPushMessageShowFirst, 0);
  // Clearing straight after registration drops a value saved by an earlier session, so this key
  // and the close list below start from their defaults each time a profile is registered.
  p->ClearPref(prefs::kPushMessageShowFirst);
  p->RegisterListPref(prefs::kPushMessageCloseList);
  p->ClearPref(prefs::kPushMessageCloseList);

  // The list can be read only after its own registration above. Devices that join the list later
  // are not covered by this pass and need their own RegisterDevicePrefs call.
  if (const Value* devices = p->GetList(prefs::kImportPhotosDevicesList)) {
    for (const auto& item : devices->list()) {
      std::string device;
      // Entries that are not strings are skipped, and so are empty ones, which would give keys
      // with a double dot such as "import_photos.usb_devices..show_window".
      if (item->GetAsString(&device) && !device.empty())
        RegisterDevicePrefs(p, device);
    }
  }
  // The file browser's keys, the transfer details window's, then the
  // incremental tips' (last), as the app installed them.
  if (UserPrefsRegistrars().empty())
    ZLOG_WARNING("not joined: no area registered its profile preferences");
  // Registrars run in the order they were installed, after the profile's own keys, so they can
  // rely on those. A registrar must not call SetUserPrefsRegistrars, since replacing the vector
  // would invalidate this loop.
  for (UserPrefsRegistrar registrar : UserPrefsRegistrars())
    registrar(p);
}

// Has an effect only on later RegisterLocalState calls. Passing null takes the registrar out again
// and brings back the logged warning.
void SetProfileLocalStateRegistrar(LocalStateRegistrar registrar) {
  ProfileLocalStateRegistrar() = registrar;
}

// Replaces the whole set instead of adding to it, so the caller passes all areas in one vector, in
// the order they are to run.
void SetUserPrefsRegistrars(std::vector<UserPrefsRegistrar> registrars) {
  UserPrefsRegistrars() = std::move(registrars);
}

bool SealProxyPassword(const std::string& plain, std::string* stored) {
  // An empty password is stored as empty text without sealing, which lets a cleared password be
  // told from a sealed one and cannot fail.
  if (plain.empty()) {
    stored->clear();
    return true;
  }
  std::string sealed;
  // On failure *stored is left as it was. The sealed form is encoded as base64 because it is
  // binary data, while the preference holds text.
  if (!platform::protect_for_user(plain, &sealed))
    return false;
  *stored = base64_encode(sealed);
  return true;
}

bool SetProxyPassword(PrefService* p,
                      const char* key,
                      const std::string& plain) {
  std::string stored;
  // Sealing comes before the write, so a failure leaves the previously stored password in place
  // instead of blanking it.
  if (!SealProxyPassword(plain, &stored))
    return false;
  p->SetString(key, stored);
  return true;
}

// Reverses SealProxyPassword: base64 is decoded first, then the result is opened for the current
// user. An empty result can mean that no password was set or that the stored text did not open;
// callers cannot tell the two apart. Text sealed under another user account is an example of the
// second case.
std::string GetProxyPassword(const PrefService* p, const char* key) {
  const std::string stored = p->GetString(key);
  std::string plain;
  if (stored.empty() ||
      !platform::unprotect_for_user(base64_decode(stored), &plain))
    return std::string();
  return plain;
}
