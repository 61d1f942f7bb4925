/*
 * Exercises profile lookup, preference registration and the writing at shutdown through a real
 * process object. Both tests choose a profile by setting the last used key in the local state and
 * then asking for the default preferences. The fixture builds a new process for each test; the
 * second test ends it early to read what was left on disk.
 */
#include "client/profiles/profile.h"

#include <gtest/gtest.h>

#include "client/app/client_test_util.h"
#include "client/app/zembra_process_impl.h"
#include "client/common/check.h"
#include "client/common/json_value.h"
#include "client/common/zembra_paths.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile_manager.h"
#include "platform/fs/whole_file.h"

namespace {

class Profiles : public ::testing::Test {
 protected:
  Profiles() {
    // The path service is global state, so it is reset on both sides of a test to keep one test's
    // folders out of the next.
    PathService::ResetForTesting();
    RegisterPathProvider();
    process_ = std::make_unique<ZembraProcessImpl>();
    process_->file_thread();
  }
  ~Profiles() override {
    // The process goes while its paths, threads and home folder still exist. After a test that has
    // already reset it, this does nothing.
    process_.reset();
    PathService::ResetForTesting();
  }

  client_test::ScopedHome home_;
  client_test::ClientThreads threads_{/*start_file=*/false};
  std::unique_ptr<ZembraProcessImpl> process_;
};

TEST_F(Profiles, NoneBeforeLastUsedThenOneServicePerFolder) {
  EXPECT_EQ(GetDefaultProfilePrefs(), nullptr);
  PrefService* local_state = process_->local_state();
  local_state->SetString(prefs::kProfileLastUsed, "");
  EXPECT_EQ(GetDefaultProfilePrefs(), nullptr);  // empty counts as none

  local_state->SetString(prefs::kProfileLastUsed, "1001");
  PrefService* prefs = GetDefaultProfilePrefs();
  ASSERT_NE(prefs, nullptr);
  // The same pointer shows that the second lookup found the loaded profile and made no new one.
  EXPECT_EQ(GetDefaultProfilePrefs(), prefs);
  const std::string folder = home_.user_data() + "/1001";
  EXPECT_TRUE(platform::is_directory(folder));
  EXPECT_EQ(GetDefaultProfile()->GetPath(), folder);
  // The lookup makes the folder but writes no file while nothing has been set, so the values below
  // are registered defaults.
  EXPECT_FALSE(platform::path_exists(folder + "/Preferences"));
  EXPECT_EQ(prefs->GetInteger(prefs::kSuspensionPositionX), -1);
  EXPECT_EQ(prefs->GetInt64(prefs::kVipLastFeeWarningTime), -1);
  EXPECT_EQ(GetDefaultProfile()->GetUserName(), "");

  // A second account in the same run: both stay loaded.
  local_state->SetString(prefs::kProfileLastUsed, "2002");
  PrefService* second = GetDefaultProfilePrefs();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, prefs);
  EXPECT_EQ(process_->profile_manager()->loaded_count(), 2u);
  client_check::ScopedCheckCapture checks;
  // CreateProfile does not ask the manager, so it yields a second object over a loaded folder, and
  // AddProfile must turn it down.
  EXPECT_FALSE(process_->profile_manager()->AddProfile(CreateProfile(folder)));
  EXPECT_EQ(checks.Count("Attempted to add profile with the same path"), 1);

  // A name that is not one folder below the user data is refused.
  local_state->SetString(prefs::kProfileLastUsed, "../elsewhere");
  EXPECT_EQ(GetDefaultProfilePrefs(), nullptr);
}

TEST_F(Profiles, DevicesPushMessagesAndTheProfilesEnd) {
  const std::string folder = home_.user_data() + "/7";
  ASSERT_TRUE(platform::make_dir_chain(folder));
  // Two usable device ids, then a number and an empty string as bad entries.
  ASSERT_TRUE(platform::write_file_atomic(
      folder + "/Preferences",
      "{\"import_photos\": {\"devices_list\": [\"cam.1\", \"phone\", 5, \"\"]},"
      " \"push_message\": {\"position\": {\"show_first\": 3}}}"));
  process_->local_state()->SetString(prefs::kProfileLastUsed, "7");
  PrefService* prefs = GetDefaultProfilePrefs();
  ASSERT_NE(prefs, nullptr);
  int device_keys = 0;
  for (const char* id : {"cam.1", "phone"}) {
    for (const char* suffix :
         {prefs::kDeviceShowWindow, prefs::kDeviceIsIgnore,
          prefs::kDeviceShowName, prefs::kDeviceDevicesName,
          prefs::kDeviceZembraShowName}) {
      const std::string key =
          std::string(prefs::kUsbDevicesPrefix) + id + suffix;
      if (prefs->FindPreference(key.c_str()))
        ++device_keys;
    }
  }
  // Two ids with five suffixes each make 10 keys.
  EXPECT_EQ(device_keys, 10);
  EXPECT_TRUE(prefs->GetBoolean("import_photos.usb_devices.cam.1.show_window"));
  // Cleared at registration: 0 again, and the removal is written.
  EXPECT_EQ(prefs->GetInteger(prefs::kPushMessageShowFirst), 0);
  prefs->SetBoolean("import_photos.usb_devices.cam.1.is_ignore", true);

  // The manager's end writes each profile's pending change (a device id with
  // a dot nests deeper) and announces the profile's end.
  struct Ends : NotificationObserver {
    void Observe(int type,
                 const NotificationSource&,
                 const NotificationDetails&) override {
      if (type == common::NOTIFICATION_PROFILE_DESTROYED)
        ++count;
    }
    int count = 0;
  } ends;
  NotificationRegistrar registrar;
  // Listens to all sources, so the count covers every profile that ends; one was loaded, hence 1.
  registrar.Add(&ends, common::NOTIFICATION_PROFILE_DESTROYED,
                NotificationService::AllSources());
  process_.reset();
  EXPECT_EQ(ends.count, 1);
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(folder + "/Preferences", &text));
  std::unique_ptr<Value> root = JsonToValue(text, nullptr);
  ASSERT_TRUE(root);
  const Value* v = nullptr;
  bool ignore = false;
  ASSERT_TRUE(root->GetPath("import_photos.usb_devices.cam.1.is_ignore", &v));
  EXPECT_TRUE(v->GetAsBoolean(&ignore));
  EXPECT_TRUE(ignore);
  // The file began with 3 under this key, so its absence shows that the removal reached the disk.
  EXPECT_FALSE(root->GetPath("push_message.position.show_first", &v));
}

}  // namespace
