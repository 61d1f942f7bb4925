# The engine front end and its sinks, the analytics reporter, the system
# utilities and the sync folder's checks.
target_sources(tavsync_core PRIVATE
  coresync/account/account_handlers_link.cpp
  coresync/account/account_panels_link.cpp
  coresync/account/computer_folder.cpp
  coresync/account/engine_settings.cpp
  coresync/account/panel_switcher.cpp
  coresync/account/sync_path_db_mgr.cpp
  coresync/account/user.cpp
  coresync/account/user_commands.cpp
  coresync/account/user_info.cpp
  coresync/account/user_sync.cpp
  coresync/account/user_vip.cpp
  coresync/client_quit.cpp
  coresync/download_service.cpp
  coresync/event_sinks.cpp
  coresync/sync_folder.cpp
  coresync/system_utils.cpp
  coresync/task_statistic.cpp
  coresync/tray_link.cpp
  coresync/update/update_bridge.cpp
  coresync/update/update_handler.cpp
  qui/views/forced_update_panels/update_progress_window.cpp
  coresync/web_helper.cpp
)
zembra_test(client_coresync_test
  SOURCES
    coresync/sync_folder_test.cpp
    coresync/system_utils_test.cpp
    coresync/task_statistic_test.cpp
  LIBS tavsync_core)

# The account model: its tests' recording panels, and its tests.
if(ZEMBRA_TESTS)
  add_library(account_test_util STATIC coresync/account/account_test_util.cpp)
  target_link_libraries(account_test_util PUBLIC tavsync_core Qt6::Widgets)
endif()
zembra_test(client_account_test
  SOURCES
    coresync/account/account_model_test.cpp
    coresync/account/sync_path_test.cpp
    coresync/account/engine_settings_test.cpp
  LIBS account_test_util
  ENV QT_QPA_PLATFORM=offscreen)

# The event sinks, the web pages and the update handling, on the account
# model's fixture.
zembra_test(client_events_test
  SOURCES
    coresync/event_sinks_test.cpp
    coresync/web_helper_test.cpp
    coresync/update/update_handler_test.cpp
  LIBS account_test_util
  ENV QT_QPA_PLATFORM=offscreen)

# The tray: its controller and menu, the float window's handler, the tray
# icon over the desktop's tray (docs/tray.md).
target_sources(tavsync_core PRIVATE
  coresync/status_tray_handler.cpp
  coresync/status_tray_menu_handler.cpp
  coresync/suspension_handler.cpp
  qui/views/status_icon/status_icon_win.cpp
  qui/views/status_icon/status_tray_menu.cpp
  qui/views/status_icon/status_tray_win.cpp
  qui/views/status_icon/tray_icon_host.cpp
  qui/views/status_icon/desktop_notices.cpp
)
# The notification service's signals reach DesktopNotices's slots: its one
# header goes through moc.
qt6_wrap_cpp(desktop_notices_moc qui/views/status_icon/desktop_notices.h)
set_source_files_properties(${desktop_notices_moc} PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON)
target_sources(tavsync_core PRIVATE ${desktop_notices_moc})
zembra_test(client_tray_test
  SOURCES
    coresync/status_tray_test.cpp
  LIBS account_test_util Qt6::Test
  ENV QT_QPA_PLATFORM=offscreen)
