# Files and folders (platform/fs/) and the events and threads (platform/sync/).
target_sources(platform PRIVATE
  fs/file_version.cpp
  fs/folders.cpp
  fs/whole_file.cpp
  sync/event.cpp
  sync/thread.cpp
)
zembra_test(platform_sync_test
  SOURCES sync/event_test.cpp sync/thread_test.cpp
  LIBS platform)
zembra_test(platform_fs_test OWN_PROGRAM
  SOURCES fs/file_version_test.cpp fs/folders_test.cpp fs/whole_file_test.cpp
  LIBS platform)
