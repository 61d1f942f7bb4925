# The LAN transfer's serving side (engine/download/): the served caches over
# local files and their registry, the block server's listener, connection
# registry and per-connection handler, and the request reading they share.
target_sources(plexa_core PRIVATE
  download/cache_manager.cpp
  download/data_handler_manager.cpp
  download/http_server.cpp
  download/http_server_acceptor.cpp
  download/lan_block_request.cpp
  download/lan_upload_data_handler.cpp
  download/local_cache.cpp
  download/served_file.cpp
)

zembra_test(engine_lan_serve_test
  SOURCES
    download/cache_manager_test.cpp
    download/lan_block_request_test.cpp
    download/local_cache_test.cpp
  LIBS plexa_test_kit)

# The block server on the real frame over loopback sockets.
zembra_test(engine_lan_serve_loopback_test
  SOURCES download/http_server_test.cpp
  LIBS plexa_test_kit
  DEPENDS surfload framework stashwell tallomark)
