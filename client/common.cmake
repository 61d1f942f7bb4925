# The value model and its JSON form, debug checks, the notification service,
# helpers, the shared constants, application folders and autostart.
target_sources(tavsync_core PRIVATE
  common/app_folders.cpp
  common/check.cpp
  common/client_constants.cpp
  common/client_utils.cpp
  common/json_value.cpp
  common/locale_pack.cpp
  common/notification_service.cpp
  common/values.cpp
)
zembra_test(client_common_test
  SOURCES
    common/app_folders_test.cpp
    common/client_utils_test.cpp
    common/notification_service_test.cpp
    common/values_test.cpp
  LIBS tavsync_core)
