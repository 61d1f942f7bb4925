# The download pipeline (engine/download/): the download queue with its
# batches of small files, dispatch, retries and status, and the handler that
# carries its transfers to the network thread and back.
target_sources(plexa_core PRIVATE
  download/dl_task_params.cpp
  download/do_dl_handler.cpp
  download/download_engine_links.cpp
  download/download_files.cpp
  download/download_journal.cpp
  download/download_queue_links.cpp
  download/download_task_manager.cpp
  download/download_task_manager_place.cpp
  download/io_dl_task_mgr.cpp
  download/local_source_checker.cpp
  download/tiny_batch_reply.cpp
)

# The network side's transfers: the download task, the small-file download
# and its task object, the frame wiring of the download manager.
target_sources(plexa_core PRIVATE
  download/io_dl_task_frame.cpp
  download/storage_download_task.cpp
  download/part_file_writer.cpp
  download/tiny_file_download.cpp
  download/tiny_task.cpp
)

zembra_test(engine_download_pipeline_test
  SOURCES
    download/dl_task_params_test.cpp
    download/do_dl_handler_test.cpp
    download/download_flow_test.cpp
    download/download_place_test.cpp
    download/download_transfer_test.cpp
    download/download_task_manager_test.cpp
    download/io_dl_task_mgr_test.cpp
    download/local_source_checker_test.cpp
    download/part_file_writer_test.cpp
  LIBS plexa_test_kit OpenSSL::Crypto)

# Against the test cloud on the real frame.
zembra_test(engine_download_cloud_test
  SOURCES download/download_cloud_test.cpp
  LIBS plexa_test_kit cloud_server_testing
  DEPENDS surfload framework stashwell tallomark cloud_server)

# The download pipeline's building blocks: background copies, block
# signatures, the network side's queue item, the keyed queue, the block cache
# folder and the data handler state manager.
target_sources(plexa_core PRIVATE
  download/asyn_copy_file.cpp
  download/asyn_copy_task.cpp
  download/block_signature.cpp
  download/dl_file_item_ex.cpp
  download/hash_list.cpp
  download/local_cache_manager.cpp
  download/state_manager.cpp
)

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
