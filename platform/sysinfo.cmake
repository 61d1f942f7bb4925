# Facts about the machine read from /proc and /sys (platform/sysinfo/).
target_sources(platform PRIVATE
  sysinfo/sysinfo.cpp
)
zembra_test(platform_sysinfo_test
  SOURCES sysinfo/sysinfo_test.cpp
  LIBS platform)
