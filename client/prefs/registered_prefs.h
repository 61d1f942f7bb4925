// The client's preference vocabulary: every key the preference core
// registers, with its type and default, for "Local State" and for a
// profile's "Preferences". See docs/preferences.md for the tables.
//
//   RegisterLocalState(local_state);  // login., is_*, profile., setting.,
//                                     // update. keys, in that order
//   RegisterUserPrefs(profile_prefs); // the profile's keys, then the keys of
//                                     // each known photo-import device
//
// The two proxy passwords are stored sealed for the current user
// (platform/secret), never in clear: write them with SetProxyPassword and
// read them with GetProxyPassword. A stored value that does not open is
// taken as absent (an empty password), never as clear text.
//
// Thread-safety: the UI thread, like the services.
#pragma once

#include <string>
#include <vector>

class PrefService;

namespace prefs {

// Local state (table order).
extern const char kLoginNickname[];
extern const char kLoginUsedEmail[];
extern const char kLoginUsedPhoneNumber[];
extern const char kLoginUserId[];
extern const char kLoginLastUsedAccountType[];
extern const char kLoginHistoryUserList[];
extern const char kIsStartOlv[];
extern const char kIsFirstSync[];
extern const char kProfileLastUsed[];
extern const char kProfileDirectoryMap[];
extern const char kBindAccount[];
extern const char kBindSyncDirectory[];
extern const char kSyncTipsEnabled[];
extern const char kAutoStartEnabled[];
extern const char kMyZembraDiskEnabled[];
extern const char kLanSyncEnabled[];
extern const char kDownloadSpeedLimit[];
extern const char kUploadSpeedLimit[];
extern const char kProxySchemes[];
extern const char kProxyType[];
extern const char kProxyServerHost[];
extern const char kProxyServerPort[];
extern const char kProxyAuthEnabled[];
extern const char kProxyAuthUsername[];
extern const char kProxyAuthPassword[];
extern const char kProxyTypeShadow[];
extern const char kProxyServerHostShadow[];
extern const char kProxyServerPortShadow[];
extern const char kProxyAuthEnabledShadow[];
extern const char kProxyAuthUsernameShadow[];
extern const char kProxyAuthPasswordShadow[];
extern const char kHttpsEnabled[];
extern const char kUpdateVersion[];
extern const char kUpdateUrl[];
extern const char kUpdateInstallPath[];
extern const char kUpdateType[];
extern const char kUpdateNewVersion[];
extern const char kUpdateSha256[];
extern const char kUpdateSize[];
extern const char kApplicationLocale[];  // registered by the start-up

// Profile.
extern const char kSuspensionDragged[];
extern const char kIsFirstLogin[];
extern const char kSuspensionDisplayed[];
extern const char kSuspensionPositionX[];
extern const char kSuspensionPositionY[];
extern const char kLocalHostComputerName[];
extern const char kEnableLanAccelTip[];
extern const char kSyncCompleteShutdownEnabled[];
extern const char kSyncCompleteShutdownTipEnabled[];
extern const char kRegisterEmailActivation[];
extern const char kRegisterPhoneNumberActivation[];
extern const char kAddFileWizardEnabled[];
extern const char kSuspensionCloseIknown[];
extern const char kFinderDisplayed[];
extern const char kFinderIsVisible[];
extern const char kImportPhotosImportPath[];
extern const char kImportPhotosAutoImport[];
extern const char kImportPhotosDevicesList[];
extern const char kVipLastFeeWarningTime[];
extern const char kPushMessageShowFirst[];
extern const char kPushMessageCloseList[];
extern const char kServicesUsername[];  // read, never registered

// Per-device keys: kUsbDevicesPrefix + id + one of the suffixes.
extern const char kUsbDevicesPrefix[];  // "import_photos.usb_devices."
extern const char kDeviceShowWindow[];
extern const char kDeviceIsIgnore[];
extern const char kDeviceShowName[];
extern const char kDeviceDevicesName[];
extern const char kDeviceZembraShowName[];

}  // namespace prefs

// What another area registers in a profile's preferences after the
// profile's own keys: the browser's, the transfer details window's and the
// incremental tips' keys, in that order, which the app installs when it
// makes the process object (client/app/client_links.h). Without them a
// profile has its own keys only, and that is logged ("not joined").
using UserPrefsRegistrar = void (*)(PrefService* user_prefs);
void SetUserPrefsRegistrars(std::vector<UserPrefsRegistrar> registrars);

// What the profiles register in local state between table 1 and the
// settings' keys: the profile manager's "profile.last_used" and
// "profile.directory_map" (ProfileManager::RegisterPrefs), which the app
// installs when it makes the process object (client/app/client_links.h).
// Without it local state has neither key, and that is logged ("not
// joined").
using LocalStateRegistrar = void (*)(PrefService* local_state);
void SetProfileLocalStateRegistrar(LocalStateRegistrar registrar);

// Table 1, then the installed ProfileManager::RegisterPrefs, then
// RegisterSettingPrefs.
void RegisterLocalState(PrefService* local_state);
void RegisterSettingPrefs(PrefService* local_state);
// The profile's keys, the two push-message keys cleared, the five keys of
// each device named in "import_photos.devices_list", then the installed
// registrars' keys.
void RegisterUserPrefs(PrefService* user_prefs);
// "intl.app_locale" (default "zh-CN"), which the start-up registers when it
// loads the user-interface locale.
void RegisterAppLocalePref(PrefService* local_state);
// The locale of the user interface: "intl.app_locale" when the user chose
// one the product has a pack for (a value stored in "Local State"), else
// the desktop's language (common/utils/ui_locale.h). The registered
// default is not a choice.
std::string ChooseAppLocale(const PrefService* local_state);
// The five keys of one device (skipping any already registered).
void RegisterDevicePrefs(PrefService* user_prefs, const std::string& device);

// The sealed proxy passwords ("setting.proxy_auth_password" and its
// "_shadow" twin). Set seals `plain` (an empty password stays empty); false
// when it cannot be sealed, and nothing is stored then. Get answers the
// opened password, or empty when the stored value does not open.
bool SetProxyPassword(PrefService* prefs,
                      const char* key,
                      const std::string& plain);
std::string GetProxyPassword(const PrefService* prefs, const char* key);
// The stored text of a sealed password (base64 of the sealed form); false
// when it cannot be sealed.
bool SealProxyPassword(const std::string& plain, std::string* stored);
