# The client's own windows on the kit: the selective-sync window, new
# documents of the file browser, the transfer details window's frame
# (docs/selective_sync_window.md).
target_sources(tavsync_core PRIVATE
  qui/sel_sync/qd_select_sync_panel.cpp
  qui/views/frame/finder_context_menu_model.cpp
  qui/views/frame/finder_frame.cpp
)

# The selective-sync window on the account model's fixture, the browser
# pieces with their fakes, offscreen.
zembra_test(client_qui_test
  SOURCES
    ../tests/ui_kit/sel_sync_window_test.cpp
    ../tests/ui_kit/new_document_test.cpp
    ../tests/ui_kit/browser_pieces_test.cpp
    ../tests/ui_kit/finder_menu_test.cpp
  LIBS account_test_util Qt6::Test
  ENV QT_QPA_PLATFORM=offscreen)

# The file browser's new documents: our empty workbook is a resource.
qt6_add_resources(_zembra_templates resources/templates/templates.qrc)
target_sources(tavsync_core PRIVATE
  qui/views/frame/new_document_creator.cpp
  ${_zembra_templates}
)
