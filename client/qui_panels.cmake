# The client's panel scaffolding on the kit (docs/panels.md): the panel
# frames and their life cycle, the framed panel views, the information
# panels and the error window, the forced-update window's base and frame,
# the guide bubbles and the bubble window, the hover tip label, the menu
# header submenu. The bubble border is the kit's own.
target_sources(qui_kit PRIVATE
  qui/views/frame/bubble_arrow_border.cpp
  qui/views/frame/finder_scroll_bar.cpp
)
target_sources(tavsync_core PRIVATE
  qui/views/forced_update_panels/forced_update_panel_base.cpp
  qui/views/forced_update_panels/forced_update_panels_frame_view.cpp
  qui/views/import_photos_panels/import_photos_panel_frame_view.cpp
  qui/views/info_panels/error_message_window.cpp
  qui/views/info_panels/info_panel_custom_view.cpp
  qui/views/info_panels/info_panel_frame_view.cpp
  qui/views/info_panels/info_panels.cpp
  qui/views/menu/header_submenu_view.cpp
  qui/views/menu/menu_account_header_view.cpp
  qui/views/menu/menu_bubble_item_view.cpp
  qui/views/setup_panel/move_checks.cpp
  qui/views/setup_panel/network_pages.cpp
  qui/views/setup_panel/normal_page_view.cpp
  qui/views/setup_panel/setup_page_view.cpp
  qui/views/setup_panel/setup_panel_frame_view.cpp
  qui/views/setup_panel/setup_pieces.cpp
  qui/views/setup_panel/setup_view.cpp
  qui/views/wizard_bubble/slide_animation.cpp
  qui/views/wizard_bubble/tip_label.cpp
  qui/views/wizard_bubble/wizard_box.cpp
  qui/views/wizard_bubble/wizard_bubble.cpp
  qui/views/wizard_bubble/wizard_bubble_contents.cpp
  qui/views/wizard_bubble/wizard_message_view.cpp
  qui/views/wizard_reg_and_login/active_panels.cpp
  qui/views/wizard_reg_and_login/captcha_dispatch.cpp
  qui/views/wizard_reg_and_login/folder_picker.cpp
  qui/views/wizard_reg_and_login/panel_frame_factory.cpp
  qui/views/wizard_reg_and_login/panel_frame_view.cpp
  qui/views/wizard_reg_and_login/switcher_panel_view.cpp
  qui/views/wizard_reg_and_login/wizard_change_panel_frame_view.cpp
  qui/views/wizard_reg_and_login/wizard_login_captcha_frame_view.cpp
  qui/views/wizard_reg_and_login/wizard_login_panel_frame_view.cpp
  qui/views/wizard_reg_and_login/wizard_reg_panel_frame_view.cpp
  qui/views/wizard_reg_and_login/wizard_setup_path_frame_view.cpp
  qui/views/wizard_reg_and_login/wizard_change_password_view.cpp
  qui/views/wizard_reg_and_login/wizard_change_path_view.cpp
  qui/views/wizard_reg_and_login/wizard_login_captcha_view.cpp
  qui/views/wizard_reg_and_login/wizard_login_view.cpp
  qui/views/wizard_reg_and_login/wizard_pieces.cpp
  qui/views/wizard_reg_and_login/wizard_reg_view.cpp
  qui/views/wizard_reg_and_login/wizard_setup_path_view.cpp
  qui/views/about_panel/about_frame_view.cpp
  qui/views/about_panel/about_view.cpp
  qui/views/account_active/account_active_panel_frame_view.cpp
  qui/views/account_active/account_active_view.cpp
  qui/views/account_active/account_panel_pieces.cpp
  qui/views/account_active/account_panels.cpp
  qui/views/account_merge/account_merge_view.cpp
  qui/views/account_transfer/account_transfer_bind_frame_view.cpp
  qui/views/account_transfer/account_transfer_bind_view.cpp
  qui/views/account_transfer/account_transfer_view.cpp
  qui/views/space_warning_panel/space_warning_panel_frame_view.cpp
  qui/views/space_warning_panel/space_warning_view.cpp
  qui/views/wizard_reg_and_login/wizard_vip_buy_frame_view.cpp
  qui/views/wizard_reg_and_login/wizard_vip_buy_view.cpp
)

# Real windows offscreen: real key and mouse events, the UI loop on the
# manual clock, the account model's fixture (recording panels' switcher,
# commands), screenshots under scripts/screenshots.
zembra_test(client_panels_test
  SOURCES
    ../tests/ui_kit/panels/panels_test_util.cpp
    ../tests/ui_kit/panels/panel_frames_test.cpp
    ../tests/ui_kit/panels/panel_life_cycle_test.cpp
    ../tests/ui_kit/panels/info_panels_test.cpp
    ../tests/ui_kit/panels/bubbles_test.cpp
    ../tests/ui_kit/panels/wizard_panels_test.cpp
    ../tests/ui_kit/panels/settings_panel_test.cpp
    ../tests/ui_kit/panels/notices_test.cpp
    ../tests/ui_kit/panels/shares_test.cpp
    ../tests/ui_kit/panels/account_panels_test.cpp
    ../tests/ui_kit/panels/import_photos_test.cpp
    ../tests/ui_kit/panels/browser_guides_test.cpp
  LIBS account_test_util Qt6::Test
  ENV QT_QPA_PLATFORM=offscreen)
