/*
 * Binds one "Preferences" file to one profile object and announces when that object ends. Without
 * a delegate the constructor finishes the setup itself; with one, the setup waits for a
 * notification that reaches Observe and goes on to OnPrefsLoaded. The free functions at the end
 * make a profile folder on disk and find the default profile through the process object's manager.
 */
#include "client/profiles/profile.h"

#include "client/common/check.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_process.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile_manager.h"
#include "platform/base/clock.h"
#include "platform/fs/folders.h"

ProfileImpl::ProfileImpl(const std::string& folder, ProfileDelegate* delegate)
    : path_(folder), delegate_(delegate) {
  ZDCHECK_MSG(!folder.empty(),
              "Using an empty path will attempt to write profile files to the "
              "root directory!");
  start_time_ = platform::current_clock().wall_time_us();
  const std::string file = path_ + "/Preferences";
  if (!delegate_) {
    prefs_ = CreatePrefService(file, false);
    OnPrefsLoaded(true);
  } else {
    prefs_ = CreatePrefService(file, true);
    // Only this preference service is watched, which is why Observe can check that the source is
    // prefs_.
    registrar_.Add(this, common::NOTIFICATION_PREF_INITIALIZATION_COMPLETED,
                   NotificationSource(prefs_.get()));
  }
}

ProfileImpl::~ProfileImpl() {
  // Sent first, while prefs_ still exists, so an observer can still read the profile's
  // preferences.
  if (NotificationServiceImpl* service = NotificationServiceImpl::current()) {
    service->Notify(common::NOTIFICATION_PROFILE_DESTROYED,
                    NotificationSource(this), NotificationService::NoDetails());
  }
  // This registrar was set up with a raw pointer to the service, so it is emptied before the
  // service goes.
  pref_change_registrar_.RemoveAll();
  prefs_.reset();
}

std::string ProfileImpl::GetUserName() {
  return GetPrefs()->GetString(prefs::kServicesUsername);
}

PrefService* ProfileImpl::GetPrefs() {
  ZDCHECK(prefs_.get());
  return prefs_.get();
}

void ProfileImpl::OnPrefsLoaded(bool success) {
  if (!success) {
    if (ZDCHECK(delegate_))
      delegate_->OnProfileCreated(this, false);
    return;
  }
  // The keys are registered before the delegate hears of success, so it can read them at once.
  RegisterUserPrefs(prefs_.get());
  prefs_->RegisterStringPref(prefs::kServicesUsername, "");
  pref_change_registrar_.Init(prefs_.get());
  if (delegate_)
    delegate_->OnProfileCreated(this, true);
}

void ProfileImpl::Observe(int type,
                          const NotificationSource& source,
                          const NotificationDetails& details) {
  switch (type) {
    case common::NOTIFICATION_PREF_INITIALIZATION_COMPLETED: {
      const void* prefs = source.map_key();
      ZDCHECK(prefs == prefs_.get());
      // Loading ends once, so the registration is dropped before the result is handled.
      registrar_.Remove(
          this, common::NOTIFICATION_PREF_INITIALIZATION_COMPLETED, source);
      const bool* succeeded = static_cast<const bool*>(details.map_key());
      // A missing result counts as a failed load.
      OnPrefsLoaded(succeeded && *succeeded);
      break;
    }
    case common::NOTIFICATION_PREF_CHANGED: {
      const void* pref_name_in = details.map_key();
      const void* prefs = source.map_key();
      ZDCHECK(pref_name_in && prefs);
      break;
    }
    default:
      ZNOTREACHED("");
  }
}

std::unique_ptr<Profile> CreateProfile(const std::string& folder) {
  if (!platform::is_directory(folder) && !platform::make_dir_chain(folder))
    return nullptr;
  return std::make_unique<ProfileImpl>(folder, nullptr);
}

Profile* GetDefaultProfile() {
  std::string user_data;
  if (!PathService::Get(zembra::USER_DATA_FOLDER, &user_data))
    return nullptr;
  if (!ZDCHECK(g_process))
    return nullptr;
  return g_process->profile_manager()->GetDefaultProfile(user_data);
}

PrefService* GetDefaultProfilePrefs() {
  Profile* profile = GetDefaultProfile();
  return profile ? profile->GetPrefs() : nullptr;
}
