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
# Removable disks: their volumes, udev's record of them and the watcher of
# arrivals (platform/sysinfo/removable_media.h).
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
target_sources(platform PRIVATE
  sysinfo/removable_media.cpp
)
target_link_libraries(platform PUBLIC PkgConfig::LIBUDEV)
zembra_test(platform_removable_media_test
  SOURCES sysinfo/removable_media_test.cpp
  LIBS platform)
