// The profiles loaded in this run, by folder. Owned by the process object
// (ZembraProcessImpl::profile_manager); a profile stays loaded until the
// manager goes at exit, when each writes its pending changes.
//
// Thread-safety: the UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/common/notification_service.h"
#include "client/profiles/profile.h"

class PrefService;

class ProfileManager : public NotificationObserver, public ProfileDelegate {
 public:
  struct ProfileInfo {
    std::unique_ptr<Profile> profile;
    bool created = false;
    std::vector<ProfileDelegate*> observers;
  };

  ProfileManager();
  ~ProfileManager() override;

  void Observe(int,
               const NotificationSource&,
               const NotificationDetails&) override {}
  virtual void FinishProfile(Profile*) {}

  // Registers "profile.last_used" and "profile.directory_map".
  static void RegisterPrefs(PrefService* local_state);

  // The profile "profile.last_used" names under `user_data_dir`; null when
  // that key holds no user value or an empty one.
  Profile* GetDefaultProfile(const std::string& user_data_dir);
  // The loaded profile of `folder`, or a new one made and added.
  Profile* GetProfile(const std::string& folder);
  Profile* GetProfileByPath(const std::string& folder) const;
  // False (reported) when a profile of the same folder is loaded.
  bool AddProfile(std::unique_ptr<Profile> profile);
  size_t loaded_count() const { return profiles_info_.size(); }

  void OnProfileCreated(Profile* profile, bool succeeded) override;

 private:
  ProfileInfo* RegisterProfile(std::unique_ptr<Profile> profile, bool created);

  NotificationRegistrar registrar_;
  std::map<std::string, std::unique_ptr<ProfileInfo>> profiles_info_;
};
