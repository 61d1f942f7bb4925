# The file-system seam engine code reads files through (platform/fs/
# file_system.h), its POSIX implementation, the test double that injects
# failures (library platform_fs_double, built only with the tests), and the
# kernel's notices of changes in folders (fs/folder_watch.h).
target_sources(platform PRIVATE
  fs/file_system.cpp
  fs/folder_watch.cpp
)
if(ZEMBRA_TESTS)
  target_sources(platform_fs_double PRIVATE fs/fault_file_system.cpp)
endif()
zembra_test(platform_file_system_test
  SOURCES fs/file_system_test.cpp fs/folder_watch_test.cpp
  LIBS platform_fs_double)
