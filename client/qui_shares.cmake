# Notices, shares and public links (docs/notices_and_shares.md): the message
# box and its corner bubble, the item selection in the file manager, the
# share invitation handler and its two windows, the public-link handler and
# window, the share guides.
target_sources(tavsync_core PRIVATE
  coresync/explorer_selector.cpp
  coresync/msg_box.cpp
  coresync/outside_chain_handler.cpp
  coresync/share_file_handler.cpp
  qui/views/info_panels/info_panel_share_wizard.cpp
  qui/views/outside_chain/outside_chain_view.cpp
  qui/views/outside_chain/share_panels.cpp
)
# Their tests are in client_panels_test (qui_panels.cmake).
