# The USB and camera photo import (engine/usb_import/): file identities, the
# upright turning of JPEG pictures, the import service, its manager, the
# device queue and the worker threads.
pkg_check_modules(LIBEXIF REQUIRED IMPORTED_TARGET libexif)
find_package(JPEG REQUIRED)

target_sources(plexa_core PRIVATE
  usb_import/advance_camera_scan.cpp
  usb_import/advance_usbimport.cpp
  usb_import/device_bind_wnd.cpp
  usb_import/import_identity.cpp
  usb_import/jpeg_rotate.cpp
  usb_import/CUsbImport.cpp
  usb_import/sync_usb_info_mgr.cpp
  usb_import/usb_collection_mgr.cpp
  usb_import/usb_import_dispatcher.cpp
  usb_import/usb_camera_import.cpp
  usb_import/usb_device_base.cpp
  usb_import/usb_import_links.cpp
  usb_import/usb_mass_storage_import.cpp
)
target_link_libraries(plexa_core PUBLIC PkgConfig::LIBEXIF)

zembra_test(engine_usb_import_test
  SOURCES usb_import/advance_usbimport_test.cpp
  LIBS plexa_core)
zembra_test(engine_usb_import_identity_test
  SOURCES usb_import/import_identity_test.cpp
          usb_import/jpeg_rotate_test.cpp
          usb_import/test_jpeg.cpp
  LIBS plexa_core JPEG::JPEG)
# The service, the manager, the device queue and the import's threads.
zembra_test(engine_usb_import_service_test
  SOURCES usb_import/usb_import_test.cpp
          usb_import/usb_import_test_links.cpp
          usb_import/test_jpeg.cpp
  LIBS plexa_core JPEG::JPEG)
# The usage counters fill the host's analytics records.
zembra_test(engine_usb_import_statistics_test
  SOURCES usb_import/usb_import_statistics_test.cpp
  LIBS plexa_test_kit
  DEPENDS surfload framework stashwell tallomark)
# The removable-disk side: the device scanner, the notifications, the
# importer base and the disk importer, over fixture volumes.
zembra_test(engine_usb_import_disk_test
  SOURCES usb_import/usb_import_disk_test.cpp
          usb_import/usb_import_test_links.cpp
          usb_import/test_jpeg.cpp
  LIBS plexa_core JPEG::JPEG)
# The portable-device side: the scanner's probe and the importer, over
# folder-tree devices.
zembra_test(engine_usb_import_portable_test
  SOURCES usb_import/usb_import_portable_test.cpp
          usb_import/usb_import_test_links.cpp
          usb_import/test_jpeg.cpp
  LIBS plexa_core JPEG::JPEG)
