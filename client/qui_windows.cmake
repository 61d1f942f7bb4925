# The client's own windows on the kit: the selective-sync window, new
# documents of the file browser, the transfer details window's frame
# (docs/selective_sync_window.md).
target_sources(tavsync_core PRIVATE
  qui/sel_sync/qd_select_sync_panel.cpp
  qui/views/frame/file_search_view.cpp
  qui/views/frame/finder_icon_item_view.cpp
  qui/views/frame/finder_context_menu_model.cpp
  qui/views/frame/finder_frame.cpp
  qui/views/frame/finder_folder_items.cpp
  qui/views/frame/finder_icon_contents.cpp
  qui/views/frame/finder_list_view.cpp
  qui/views/frame/finder_view_rules.cpp
)

# The file browser's transfers: clipboard, drag and drop, copy and move, the
# cloud items' placeholder, Open With, the folder chooser
# (docs/file_browser_transfer.md).
target_sources(tavsync_core PRIVATE
  qui/cloud_data_operation.cpp
  qui/finder_chooser.cpp
  qui/folder_chooser.cpp
  qui/shell_context_menu.cpp
  qui/views/frame/finder_clipboard.cpp
  qui/views/frame/finder_transfer.cpp
)

# The file browser's controller, its commands and the engine's answers, the
# desktop's side, and its data side: item records, the folder data
# provider, the engine socket's client, the thumbnail store, the name rules
# and the icon registry (docs/file_browser.md).
target_sources(tavsync_core PRIVATE
  coresync/finder/file_icon_registry.cpp
  coresync/finder/file_item_info.cpp
  coresync/finder/file_name_rules.cpp
  coresync/finder/file_stat_client.cpp
  coresync/finder/folder_data_provider.cpp
  coresync/finder/item_thumbnails.cpp
  coresync/finder/thumbnail_cache.cpp
  coresync/finder/thumbnail_record.cpp
  coresync/finder/watcher_thread.cpp
  qui/command_updater.cpp
  qui/desktop_apps.cpp
  qui/file_jobs.cpp
  qui/file_ops.cpp
  qui/file_search.cpp
  qui/finder.cpp
  qui/finder_commands.cpp
  qui/finder_results.cpp
  qui/finder_shell.cpp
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
    coresync/finder/file_name_rules_test.cpp
    coresync/finder/file_stat_client_test.cpp
    coresync/finder/folder_data_provider_test.cpp
    coresync/finder/item_states_test.cpp
    coresync/finder/thumbnail_cache_test.cpp
    qui/desktop_apps_test.cpp
    qui/file_search_test.cpp
    qui/finder_commands_test.cpp
    qui/finder_results_test.cpp
    qui/finder_test.cpp
  LIBS account_test_util Qt6::Test
  ENV QT_QPA_PLATFORM=offscreen)

# The browser's status bar, title bar account and VIP view, full-screen
# picture preview and send-to-phone panel (docs/file_browser_bars_preview.md).
target_sources(tavsync_core PRIVATE
  qui/views/frame/app_titlebar_vip_view.cpp
  qui/views/frame/browser_link.cpp
  qui/views/frame/full_screen_preview.cpp
  qui/views/frame/statusbar_view.cpp
  qui/views/info_panels/info_panel_send_to_phone.cpp
)

# The file browser's new documents: our empty workbook is a resource.
qt6_add_resources(_zembra_templates resources/templates/templates.qrc)
target_sources(tavsync_core PRIVATE
  qui/views/frame/new_document_creator.cpp
  ${_zembra_templates}
)

# The file browser's window: the main view, its frame and native side, the
# toolbar and its rows, the add-file cross view and the contents
# container, the window sizer and the stand-ins of the parts still to come
# (docs/file_browser_window.md).
target_sources(tavsync_core PRIVATE
  qui/views/finder_view.cpp
  qui/views/finder_view_search.cpp
  qui/views/frame/add_file_cross_view.cpp
  qui/views/frame/finder_frame_view.cpp
  qui/views/frame/finder_parts.cpp
  qui/views/frame/toolbar_rows.cpp
  qui/views/frame/toolbar_view.cpp
  qui/window_sizer.cpp
)
