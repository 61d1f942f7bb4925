# The LAN transfer (engine/lan/, docs/lan_discovery.md, docs/lan_serving.md):
# the user's machines on one local network find each other and fetch file
# bytes from each other instead of from the cloud.
#
# The discovery side: its commands, setting readers, the manager and its
# links, and the search cache. They read settings through the plugin's
# settings reader and send through the UDP channel, both in the plugins'
# library.
target_sources(plexa_core PRIVATE
  lan/lan_setting_reader.cpp
  lan/lan_sync_cmd.cpp
  lan/lan_sync_links.cpp
  lan/lan_sync_manager.cpp
  lan/lan_sync_search_cache.cpp
)
target_link_libraries(plexa_core PUBLIC dll_factory common_cmd)
zembra_test(engine_lan_sync_test
  SOURCES lan/lan_sync_test.cpp
          lan/lan_sync_manager_test.cpp
          lan/lan_sync_search_cache_test.cpp
  LIBS plexa_core plexa_test_kit)

# The serving side: the served caches over local files and their registry,
# their files read through the file-I/O service and found through the
# search cache, the block server's listener, connection registry and
# per-connection handler with its state manager, and the request reading
# they share.
target_sources(plexa_core PRIVATE
  lan/cache_manager.cpp
  lan/data_handler_manager.cpp
  lan/file_manager_served_file.cpp
  lan/http_server.cpp
  lan/http_server_acceptor.cpp
  lan/lan_block_request.cpp
  lan/lan_request_key.cpp
  lan/lan_upload_data_handler.cpp
  lan/local_cache.cpp
  lan/search_cache_finder.cpp
  lan/served_file.cpp
  lan/state_manager.cpp
)

zembra_test(engine_lan_serve_test
  SOURCES
    lan/cache_manager_test.cpp
    lan/file_manager_served_file_test.cpp
    lan/lan_block_request_test.cpp
    lan/local_cache_test.cpp
    lan/state_manager_test.cpp
  LIBS plexa_test_kit)

# The block server on the real frame over loopback sockets.
zembra_test(engine_lan_serve_loopback_test
  SOURCES lan/http_server_test.cpp
  LIBS plexa_test_kit
  DEPENDS surfload framework stashwell tallomark)
