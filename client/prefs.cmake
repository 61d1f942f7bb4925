# Preference stores, the service, the JSON file and its writer, the
# registered keys; profiles build on them.
target_sources(tavsync_core PRIVATE
  prefs/file_pref_store.cpp
  prefs/important_file_writer.cpp
  prefs/json_pref_store.cpp
  prefs/pref_service.cpp
  prefs/pref_store.cpp
  prefs/pref_value_store.cpp
  prefs/registered_prefs.cpp
  profiles/profile.cpp
  profiles/profile_manager.cpp
)
zembra_test(client_prefs_test
  SOURCES
    prefs/json_pref_store_test.cpp
    prefs/pref_service_test.cpp
    profiles/profile_test.cpp
  LIBS tavsync_core platform_fs_double)
