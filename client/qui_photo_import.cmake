# Photo import in the client (docs/photo_import_panels.md): the manager of
# the import service's events, the preview maker, the device and progress
# panels, and the devices manager on its owner-centred pop-up.
target_sources(tavsync_core PRIVATE
  coresync/import_photos_mgr.cpp
  coresync/import_preview.cpp
  qui/views/import_photos_panels/device_found_panel_view.cpp
  qui/views/import_photos_panels/import_photos_panel_custom_view.cpp
  qui/views/import_photos_panels/importing_panel_view.cpp
)
# Their tests run in the panels' test program (real windows offscreen, the
# UI loop on the manual clock, screenshots under scripts/screenshots).
if(TARGET client_panels_test)
  target_sources(client_panels_test PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/../tests/ui_kit/panels/import_photos_test.cpp
  )
endif()
