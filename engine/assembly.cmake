# The engine's assembly: the links the plug-in installs so that the running
# engine's parts reach each other (engine object, network command object,
# sync dispatcher, download side, command and account results, preference
# store).
target_sources(plexa_core PRIVATE
  assembly/engine_assembly.cpp
  assembly/engine_command_results.cpp
  assembly/engine_dispatcher_links.cpp
  assembly/engine_io_thread_links.cpp
  assembly/engine_journal_links.cpp
  assembly/engine_local_sync.cpp
  assembly/engine_scan_links.cpp
  assembly/engine_scan_links_dispatcher.cpp
  assembly/engine_tree_links.cpp
  assembly/engine_update_links.cpp
  assembly/engine_plexa_links.cpp
  assembly/engine_pref_store.cpp
  # LAN transfer
  assembly/engine_lan_serve_links.cpp
  assembly/engine_lan_transfer.cpp
  assembly/file_manager_served_file.cpp
  assembly/search_cache_finder.cpp
)

# The local side's links on a real journal and engine database.
zembra_test(engine_assembly_local_test
  SOURCES
    assembly/engine_local_sync_test.cpp
    assembly/engine_scan_links_test.cpp
  LIBS plexa_test_kit)

# LAN transfer as the engine joins it: the served file, the finder, the
# requester check, and two engines on loopback.
zembra_test(engine_lan_assembly_test
  SOURCES assembly/file_manager_served_file_test.cpp
          assembly/engine_lan_transfer_test.cpp
  LIBS plexa_test_kit
  DEPENDS surfload framework stashwell tallomark)
