# Facts about the machine read from /proc and /sys (platform/sysinfo/).
target_sources(platform PRIVATE
  sysinfo/sysinfo.cpp
)
zembra_test(platform_sysinfo_test
  SOURCES sysinfo/sysinfo_test.cpp
  LIBS platform)
# The volume list: mounts, their media and free space (platform/sysinfo/
# volumes.h).
target_sources(platform PRIVATE
  sysinfo/volumes.cpp
)
zembra_test(platform_volumes_test
  SOURCES sysinfo/volumes_test.cpp
  LIBS platform)
