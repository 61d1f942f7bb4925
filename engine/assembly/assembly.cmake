# The engine's assembly: the links the plug-in installs so that the running
# engine's parts reach each other (engine object, network command object,
# sync dispatcher, download side, command and account results, preference
# store).
target_sources(plexa_core PRIVATE
  assembly/engine_assembly.cpp
  assembly/engine_command_results.cpp
  assembly/engine_dispatcher_links.cpp
  assembly/engine_dispatcher_links_account.cpp
  assembly/engine_dispatcher_links_icons.cpp
  assembly/engine_file_icon_links.cpp
  assembly/engine_dispatcher_links_transfers.cpp
  assembly/engine_io_thread_links.cpp
  assembly/engine_io_thread_links_journal.cpp
  assembly/engine_io_thread_links_notifications.cpp
  assembly/engine_io_thread_links_statistics.cpp
  assembly/engine_journal_links.cpp
  assembly/engine_local_sync.cpp
  assembly/engine_scan_links.cpp
  assembly/engine_scan_links_dispatcher.cpp
  assembly/engine_scan_links_notices.cpp
  assembly/engine_tree_links.cpp
  assembly/engine_tree_links_history.cpp
  assembly/engine_tree_links_notices.cpp
  assembly/engine_update_links.cpp
  assembly/engine_usb_import.cpp
  assembly/engine_plexa_links.cpp
  assembly/engine_plexa_links_transfers.cpp
  assembly/engine_plexa_links_share.cpp
  assembly/engine_plexa_links_network.cpp
  assembly/engine_pref_store.cpp
  assembly/engine_selsync_joins.cpp
  assembly/engine_selsync_links.cpp
  assembly/engine_selsync_list.cpp
  assembly/engine_cloud_operations.cpp
  assembly/engine_cloud_operations_pending.cpp
  # LAN transfer
  assembly/engine_lan_serve_links.cpp
  assembly/engine_lan_transfer.cpp
  # Local changes into the upload dispatcher.
  assembly/engine_file_change_links.cpp
  assembly/engine_upload_links.cpp
  assembly/engine_stored_paths.cpp
  # Cloud to local
  assembly/engine_download_links.cpp
  assembly/engine_download_links_notices.cpp
  assembly/engine_block_signatures.cpp
  assembly/engine_journal_ops_links.cpp
  assembly/engine_journal_ops_links_notices.cpp
  assembly/engine_tree_journal.cpp
  # The sync folder's caches and the thumbnails.
  assembly/engine_caches.cpp
  assembly/engine_thumbnails.cpp
  # Seams whose other side is a module not in the engine yet answer through
  # not_joined(), one file per awaited module (none awaited today).
  assembly/not_joined/not_joined.cpp
  # The engine's links derive from no part's neutral links.
  assembly/neutral_links_check.cpp
)

# The local side's links on a real journal and engine database, and the
# block signatures' writers.
zembra_test(engine_assembly_local_test
  SOURCES
    assembly/engine_local_sync_test.cpp
    assembly/engine_scan_links_test.cpp
    assembly/engine_block_signatures_test.cpp
  LIBS plexa_test_kit platform_fs_double)

# The links the assembly installs are the engine's own, sync-thread parts
# included.
zembra_test(engine_assembly_links_test
  SOURCES assembly/engine_assembly_links_test.cpp
          assembly/not_joined/not_joined_test.cpp
  LIBS plexa_test_kit)

# LAN transfer as the engine joins it: the requester check, and two engines
# on loopback.
zembra_test(engine_lan_assembly_test
  SOURCES assembly/engine_lan_serve_links_test.cpp
          assembly/engine_lan_transfer_test.cpp
  LIBS plexa_test_kit
  DEPENDS surfload framework stashwell tallomark)

# Local files into the cloud through the engine's links, against the test
# cloud (its targets resolve at generation).
zembra_test(engine_assembly_cloud_test
  SOURCES
    assembly/engine_upload_links_cloud_steps.cpp
    assembly/engine_upload_links_cloud_test.cpp
    dispatcher/sync_dispatcher_cloud_steps.cpp
  LIBS plexa_test_kit cloud_server_testing ZLIB::ZLIB
  DEPENDS surfload framework stashwell tallomark cloud_server)
# Cloud to local through the joins, with the test cloud's storage service.
zembra_test(engine_cloud_to_local_test
  SOURCES assembly/cloud_to_local_test.cpp
  LIBS plexa_test_kit cloud_server_testing
  DEPENDS cloud_server)

# The dispatcher's statistics sweep through the engine's links, with the real
# host's analytics records.
zembra_test(engine_assembly_statistics_test
  SOURCES assembly/engine_statistics_links_test.cpp
  LIBS plexa_test_kit
  DEPENDS surfload framework stashwell tallomark)
