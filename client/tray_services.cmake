# The tray's services beside its controller: the Explorer icon refresh
# queue, the incremental tips, shutdown after sync (with the session's
# power services over D-Bus), the sync status summary and the browser's
# engine notices (docs/tray.md).
target_sources(tavsync_core PRIVATE
  coresync/finder_notices.cpp
  coresync/flash_icon_handler.cpp
  coresync/incremental_tips_handler.cpp
  coresync/session_power.cpp
  coresync/sync_complete_shutdown_handler.cpp
  coresync/sync_status_json.cpp
  coresync/time_sampler.cpp
  qui/views/sync_complete_shutdown/sync_complete_shutdown_panel.cpp
  qui/views/sync_status/sync_status_view.cpp
  qui/views/tips/incremental_tips.cpp
)

# The transfer details window: its controller, contents, rows and status
# bar (docs/transfer_details.md).
target_sources(tavsync_core PRIVATE
  coresync/sync_details_panel_handler.cpp
  qui/views/detail_list/detail_list_item.cpp
  qui/views/detail_list/detail_list_statusbar.cpp
  qui/views/detail_list/list_view_sync_history_contents.cpp
  qui/views/detail_list/sync_details_list_panel.cpp
  qui/views/detail_list/sync_history_list_item.cpp
)

# Real windows offscreen on the panels' fixture (the UI loop on the manual
# clock), a private D-Bus session bus with a fake logind, screen saver and
# portal, screenshots under scripts/screenshots.
zembra_test(client_tray_services_test
  SOURCES
    ../tests/ui_kit/tray/flash_icon_handler_test.cpp
    ../tests/ui_kit/tray/tray_tips_test.cpp
    ../tests/ui_kit/tray/sync_complete_shutdown_test.cpp
    ../tests/ui_kit/tray/session_power_test.cpp
    ../tests/ui_kit/tray/desktop_notices_test.cpp
    ../tests/ui_kit/tray/finder_notices_test.cpp
    ../tests/ui_kit/tray/transfer_details_test.cpp
    ../tests/ui_kit/tray/fake_session_bus.cpp
    ../tests/ui_kit/panels/panels_test_util.cpp
  LIBS account_test_util Qt6::Test Qt6::DBus
  # Qt's own event dispatcher on the fake services' thread, not GLib's,
  # whose uninstrumented wake-ups ThreadSanitizer cannot order.
  ENV QT_QPA_PLATFORM=offscreen QT_NO_GLIB=1)
if(TARGET client_tray_services_test)
  qt6_wrap_cpp(tray_recorder_moc ../tests/ui_kit/tray/dbus_signal_recorder.h)
  set_source_files_properties(${tray_recorder_moc} PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(client_tray_services_test PRIVATE ${tray_recorder_moc})
endif()

