# The engine front end and its sinks, the analytics reporter, the system
# utilities and the sync folder's checks.
target_sources(tavsync_core PRIVATE
  coresync/download_service.cpp
  coresync/event_sinks.cpp
  coresync/sync_folder.cpp
  coresync/system_utils.cpp
  coresync/task_statistic.cpp
)
zembra_test(client_coresync_test
  SOURCES
    coresync/sync_folder_test.cpp
    coresync/system_utils_test.cpp
    coresync/task_statistic_test.cpp
  LIBS tavsync_core)
