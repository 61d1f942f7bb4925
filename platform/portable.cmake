# Portable devices (phones and cameras without a file system): the layer's
# interface, the folder tree that stands for them in tests, and libmtp's
# devices (platform/portable/portable_device.h).
pkg_check_modules(LIBMTP REQUIRED IMPORTED_TARGET libmtp)
target_sources(platform PRIVATE
  portable/portable_device.cpp
  portable/mtp_portable_device.cpp
)
target_link_libraries(platform PRIVATE PkgConfig::LIBMTP)
