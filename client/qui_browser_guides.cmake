# The browser's guides (docs/browser_guides.md): the smart-phone and
# first-use guide panels, the toolbar's menu bubble and cloud toggle, the
# banner and the add-file guide's picture.
target_sources(tavsync_core PRIVATE
  qui/views/info_panels/info_panel_cloud_new_use.cpp
  qui/views/info_panels/info_panel_smart_phone_wizard.cpp
  qui/views/wizard_bubble/add_file_wizard.cpp
  qui/views/wizard_bubble/banner_view.cpp
  qui/views/wizard_bubble/cloud_toggle_button.cpp
  qui/views/wizard_bubble/finder_guide_boxes.cpp
  qui/views/wizard_bubble/menu_bubble.cpp
)
# Their tests are in client_panels_test (qui_panels.cmake).
