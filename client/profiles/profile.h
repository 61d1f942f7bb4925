// A profile: the signed-in account's preference set, a folder under the
// user-data folder named by the local-state key "profile.last_used", holding
// the account's "Preferences" file.
//
//   PrefService* prefs = GetDefaultProfilePrefs();   // null before sign-in
//
// Thread-safety: the UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/common/notification_service.h"
#include "client/prefs/pref_value_store.h"

class PrefService;
class Profile;

class ProfileDelegate {
 public:
  virtual ~ProfileDelegate() = default;
  virtual void OnProfileCreated(Profile* profile, bool succeeded) = 0;
};

class Profile {
 public:
  virtual ~Profile() = default;
  // "zembra.services.username" (registered with an empty default).
  virtual std::string GetUserName() = 0;
  virtual Profile* GetOriginalProfile() = 0;
  virtual const std::string& GetPath() const = 0;
  virtual PrefService* GetPrefs() = 0;
  // When the profile object was made (microseconds since 1970, UTC).
  virtual int64_t GetStartTime() const = 0;
};

// A profile over `folder`/Preferences, loaded synchronously (no delegate) or
// through the FILE thread (with one, told when loading ended).
class ProfileImpl : public Profile, public NotificationObserver {
 public:
  ProfileImpl(const std::string& folder, ProfileDelegate* delegate);
  ~ProfileImpl() override;

  std::string GetUserName() override;
  Profile* GetOriginalProfile() override { return this; }
  const std::string& GetPath() const override { return path_; }
  PrefService* GetPrefs() override;
  int64_t GetStartTime() const override { return start_time_; }

  void Observe(int type,
               const NotificationSource& source,
               const NotificationDetails& details) override;

 private:
  void OnPrefsLoaded(bool success);

  NotificationRegistrar registrar_;
  PrefChangeRegistrar pref_change_registrar_;
  std::string path_;
  std::unique_ptr<PrefService> prefs_;
  int64_t start_time_ = 0;
  ProfileDelegate* delegate_;
};

// A new profile over `folder`, made (with its parents) when missing; null
// when the folder cannot be made.
std::unique_ptr<Profile> CreateProfile(const std::string& folder);

// The default profile: the folder "profile.last_used" names under the
// user-data folder; null before the first sign-in.
Profile* GetDefaultProfile();
PrefService* GetDefaultProfilePrefs();
