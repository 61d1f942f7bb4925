# The value model and its JSON form (the debug checks and the locale pack
# are the UI kit's, client/qui_kit.cmake), the notification service,
# helpers, the shared constants, application folders and autostart; the
# named threads and posting by identifier, the path keys, the command line,
# the step record, the users' lines and the pump that runs the UI thread's
# loop inside Qt's (their tests are in client/app.cmake's programs).
target_sources(tavsync_core PRIVATE
  common/app_folders.cpp
  common/client_constants.cpp
  common/client_utils.cpp
  common/command_line.cpp
  common/install_info.cpp
  common/json_value.cpp
  common/notification_service.cpp
  common/shell_trace.cpp
  common/ui_message_pump.cpp
  common/user_lines.cpp
  common/values.cpp
  common/zembra_paths.cpp
  common/zembra_process.cpp
  common/zembra_thread.cpp
)
zembra_test(client_common_test
  SOURCES
    common/app_folders_test.cpp
    common/client_utils_test.cpp
    common/notification_service_test.cpp
    common/values_test.cpp
  LIBS tavsync_core)
