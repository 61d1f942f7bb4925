# Photo import in the client (docs/photo_import_panels.md): the manager of
# the import service's events, the preview maker, the device and progress
# panels, and the devices manager on its owner-centred pop-up.
target_sources(tavsync_core PRIVATE
  coresync/import_photos_mgr.cpp
  coresync/import_preview.cpp
  qui/views/import_photos_panels/device_found_panel_view.cpp
  qui/views/import_photos_panels/import_photos_panel_custom_view.cpp
  qui/views/import_photos_panels/importing_panel_view.cpp
  qui/views/setup_panel/devices_mgr_panel_frame_view.cpp
  qui/views/setup_panel/devices_mgr_view.cpp
  qui/views/setup_panel/popup_panel_view.cpp
)
# The desktop's thumbnail cache keeps its keys in PNG text chunks, read
# with libpng.
find_package(PNG REQUIRED)
target_link_libraries(tavsync_core PRIVATE PNG::PNG)
# Their tests are in the panels' test program (qui_panels.cmake).
