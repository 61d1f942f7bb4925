# The file-system seam engine code reads files through (platform/fs/
# file_system.h), its POSIX implementation, and the test double that injects
# failures (library platform_fs_double, built only with the tests).
target_sources(platform PRIVATE
  fs/file_system.cpp
)
if(ZEMBRA_TESTS)
  target_sources(platform_fs_double PRIVATE fs/fault_file_system.cpp)
endif()
zembra_test(platform_file_system_test
  SOURCES fs/file_system_test.cpp
  LIBS platform_fs_double)
