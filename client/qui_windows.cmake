# The client's own windows on the kit: the selective-sync window, new
# documents of the file browser, the transfer details window's frame
# (docs/selective_sync_window.md).
target_sources(tavsync_core PRIVATE
  qui/sel_sync/qd_select_sync_panel.cpp
  finder/views/file_search_view.cpp
  finder/views/finder_icon_item_view.cpp
  finder/views/finder_context_menu_model.cpp
  finder/views/finder_frame.cpp
  finder/views/finder_folder_items.cpp
  finder/views/finder_icon_contents.cpp
  finder/views/finder_list_view.cpp
  finder/data/finder_view_rules.cpp
)

# The file browser's transfers: clipboard, drag and drop, copy and move, the
# cloud items' placeholder, Open With, the folder chooser
# (docs/file_browser_transfer.md).
target_sources(tavsync_core PRIVATE
  finder/cloud_data_operation.cpp
  finder/finder_chooser.cpp
  finder/folder_chooser.cpp
  finder/shell_context_menu.cpp
  finder/views/finder_clipboard.cpp
  finder/views/finder_transfer.cpp
)

# The file browser's controller, its commands and the engine's answers, the
# desktop's side, and its data side: item records, the folder data
# provider, the engine socket's client, the thumbnail store, the name rules
# and the icon registry (docs/file_browser.md).
target_sources(tavsync_core PRIVATE
  finder/data/file_icon_registry.cpp
  coresync/finder_link.cpp
  finder/data/file_item_info.cpp
  finder/data/file_name_rules.cpp
  finder/data/file_stat_client.cpp
  finder/data/folder_data_provider.cpp
  finder/data/item_thumbnails.cpp
  finder/data/thumbnail_cache.cpp
  finder/data/thumbnail_record.cpp
  finder/data/watcher_thread.cpp
  finder/command_updater.cpp
  finder/data/desktop_apps.cpp
  finder/data/file_jobs.cpp
  finder/data/file_ops.cpp
  finder/file_search.cpp
  finder/finder.cpp
  finder/finder_commands.cpp
  finder/finder_results.cpp
  finder/finder_shell.cpp
)

# The selective-sync window on the account model's fixture, the browser
# pieces with their fakes, offscreen.
zembra_test(client_qui_test
  SOURCES
    ../tests/ui_kit/sel_sync_window_test.cpp
    ../tests/ui_kit/new_document_test.cpp
    ../tests/ui_kit/browser_pieces_test.cpp
    ../tests/ui_kit/finder_menu_test.cpp
    ../tests/ui_kit/finder_item_view_test.cpp
    ../tests/ui_kit/finder_views_test.cpp
    ../tests/ui_kit/browser_bars_test.cpp
    ../tests/ui_kit/full_screen_preview_test.cpp
    ../tests/ui_kit/finder_window_test.cpp
    ../tests/ui_kit/finder_transfer_test.cpp
    finder/data/file_name_rules_test.cpp
    finder/data/file_stat_client_test.cpp
    finder/data/folder_data_provider_test.cpp
    finder/data/item_states_test.cpp
    finder/data/thumbnail_cache_test.cpp
    finder/data/desktop_apps_test.cpp
    finder/file_search_test.cpp
    finder/finder_commands_test.cpp
    finder/finder_results_test.cpp
    finder/finder_test.cpp
  LIBS account_test_util Qt6::Test
  # Qt's own event dispatcher, not GLib's: with GLib's, the modules GIO loads
  # and unloads leave the leak checker of GCC 12's sanitizers a dynamic TLS
  # range that is no longer mapped, and it crashes at exit after the picture
  # decoding test has passed.
  ENV QT_QPA_PLATFORM=offscreen QT_NO_GLIB=1)

# The browser's status bar, title bar account and VIP view, full-screen
# picture preview and send-to-phone panel (docs/file_browser_bars_preview.md).
target_sources(tavsync_core PRIVATE
  finder/views/app_titlebar_vip_view.cpp
  qui/views/frame/browser_link.cpp
  finder/views/full_screen_preview.cpp
  finder/views/statusbar_view.cpp
  qui/views/info_panels/info_panel_send_to_phone.cpp
)

# The file browser's new documents: our empty workbook is a resource.
qt6_add_resources(_zembra_templates resources/templates/templates.qrc)
target_sources(tavsync_core PRIVATE
  finder/views/new_document_creator.cpp
  ${_zembra_templates}
)

# The file browser's window: the main view, its frame and native side, the
# toolbar and its rows, the add-file cross view and the contents
# container, the window sizer and the stand-ins of the parts still to come
# (docs/file_browser_window.md).
target_sources(tavsync_core PRIVATE
  finder/views/finder_view.cpp
  finder/views/finder_view_search.cpp
  finder/views/finder_view_host.cpp
  finder/views/add_file_cross_view.cpp
  finder/views/finder_frame_view.cpp
  finder/views/finder_parts.cpp
  finder/views/toolbar_rows.cpp
  finder/views/toolbar_view.cpp
  finder/window_sizer.cpp
)
