# The file-system seam engine code reads files through (platform/fs/
# file_system.h), its POSIX implementation, and the test double that injects
# failures (a library of its own, built only with the tests).
target_sources(platform PRIVATE
  fs/file_system.cpp
)
if(ZEMBRA_TESTS)
  add_library(platform_fs_double STATIC fs/fault_file_system.cpp)
  target_link_libraries(platform_fs_double PUBLIC platform)
endif()
zembra_test(platform_file_system_test
  SOURCES fs/file_system_test.cpp
  LIBS platform_fs_double)
