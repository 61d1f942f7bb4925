/*
 * Owns the loaded profiles in a map keyed by folder path, so that one folder has one profile. A
 * default lookup reads the last used name from the local state, checks it, joins it to the
 * user-data folder, and then reuses the loaded profile or makes and adds one. OnProfileCreated
 * instead completes an entry already in the map and tells its waiting observers. The pointers
 * handed out are borrowed and last as long as their entry.
 */
#include "client/profiles/profile_manager.h"

#include "client/common/check.h"
#include "client/common/zembra_process.h"
#include "client/common/zembra_thread.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"

namespace {

// A profile folder name is a user id: one path component, ASCII.
bool IsSafeFolderName(const std::string& name) {
  // "." and ".." hold no slash, so the loop below would let them through, yet they name the
  // user-data folder itself and its parent.
  if (name.empty() || name == "." || name == "..")
    return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7f || c == '/' || c == '\\')
      return false;
  }
  return true;
}

}  // namespace

ProfileManager::ProfileManager() = default;

ProfileManager::~ProfileManager() {
  // Each profile writes its pending changes as it goes.
  profiles_info_.clear();
}

void ProfileManager::RegisterPrefs(PrefService* local_state) {
  local_state->RegisterStringPref(prefs::kProfileLastUsed, "");
  local_state->RegisterDictionaryPref(prefs::kProfileDirectoryMap);
}

Profile* ProfileManager::GetDefaultProfile(const std::string& user_data_dir) {
  PrefService* local_state = g_process ? g_process->local_state() : nullptr;
  if (!ZDCHECK(local_state))
    return nullptr;
  std::string last_used;
  if (local_state->HasPrefPath(prefs::kProfileLastUsed))
    last_used = local_state->GetString(prefs::kProfileLastUsed);
  if (last_used.empty())
    return nullptr;
  if (!ZDCHECK_MSG(IsSafeFolderName(last_used),
                   "profile folder name is not one component: " + last_used))
    return nullptr;
  // With "/u" and "1001" the key is "/u/1001". Keys are compared as plain text.
  return GetProfile(user_data_dir + "/" + last_used);
}

Profile* ProfileManager::GetProfile(const std::string& folder) {
  if (Profile* loaded = GetProfileByPath(folder))
    return loaded;
  std::unique_ptr<Profile> profile = CreateProfile(folder);
  if (!ZDCHECK(profile))
    return nullptr;
  // Taken before the move, which leaves the unique_ptr empty.
  Profile* raw = profile.get();
  const bool result = AddProfile(std::move(profile));
  ZDCHECK(result);
  return result ? raw : nullptr;
}

Profile* ProfileManager::GetProfileByPath(const std::string& folder) const {
  auto it = profiles_info_.find(folder);
  return it == profiles_info_.end() ? nullptr : it->second->profile.get();
}

bool ProfileManager::AddProfile(std::unique_ptr<Profile> profile) {
  if (!ZDCHECK(profile))
    return false;
  // Checked here because RegisterProfile would quietly keep the old entry and drop the new
  // profile.
  if (GetProfileByPath(profile->GetPath())) {
    ZNOTREACHED("Attempted to add profile with the same path (" +
                profile->GetPath() + ") as an already-loaded profile.");
    return false;
  }
  Profile* raw = profile.get();
  RegisterProfile(std::move(profile), true);
  FinishProfile(raw);
  return true;
}

ProfileManager::ProfileInfo* ProfileManager::RegisterProfile(
    std::unique_ptr<Profile> profile,
    bool created) {
  const std::string folder = profile->GetPath();
  auto it = profiles_info_.find(folder);
  if (it != profiles_info_.end())
    return it->second.get();
  auto info = std::make_unique<ProfileInfo>();
  info->profile = std::move(profile);
  info->created = created;
  ProfileInfo* raw = info.get();
  profiles_info_.emplace(folder, std::move(info));
  return raw;
}

void ProfileManager::OnProfileCreated(Profile* profile, bool succeeded) {
  ZDCHECK(ZembraThread::CurrentlyOn(ZembraThread::UI));
  auto iter = profiles_info_.find(profile->GetPath());
  if (!ZDCHECK(iter != profiles_info_.end()))
    return;
  std::vector<ProfileDelegate*> observers;
  // The list is taken out first because a failure erases the entry that holds it.
  observers.swap(iter->second->observers);
  Profile* result = profile;
  if (succeeded) {
    FinishProfile(profile);
    iter->second->created = true;
  } else {
    // Erasing destroys the profile, so the observers get null instead of its pointer.
    profiles_info_.erase(iter);
    result = nullptr;
  }
  for (ProfileDelegate* o : observers)
    o->OnProfileCreated(result, succeeded);
}
