# Starting programs by absolute path and argument vector, the desktop's
# opener, and listing and ending our own processes (platform/process/).
target_sources(platform PRIVATE
  process/process.cpp
)
zembra_test(platform_process_test
  SOURCES process/process_test.cpp
  LIBS platform)
