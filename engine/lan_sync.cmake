# The LAN transfer's discovery side (engine/download/): its commands, setting
# readers, the manager and its links, the search cache and the block cache
# files' access to the file-I/O service. They read settings through the
# plugin's settings reader and send through the UDP channel, both in the
# plugins' library.
target_sources(plexa_core PRIVATE
  download/file_manager.cpp
  download/lan_setting_reader.cpp
  download/lan_sync_cmd.cpp
  download/lan_sync_links.cpp
  download/lan_sync_manager.cpp
  download/lan_sync_search_cache.cpp
)
target_link_libraries(plexa_core PUBLIC dll_factory common_cmd)
zembra_test(engine_lan_sync_test
  SOURCES download/lan_sync_test.cpp
          download/lan_sync_manager_test.cpp
          download/lan_sync_search_cache_test.cpp
          download/file_manager_test.cpp
  LIBS plexa_core plexa_test_kit)
