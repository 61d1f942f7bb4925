# The download pipeline (engine/download/, docs/download_pipeline.md): the
# download queue with its batches of small files, dispatch, retries and
# status, the handler that carries its transfers to the network thread and
# back, placing files and the cache of deleted files.
target_sources(plexa_core PRIVATE
  download/deleted_files_cache.cpp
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
  download/download_speed_limit.cpp
  download/p2sp_service.cpp
  download/storage_download_task.cpp
  download/part_file_writer.cpp
  download/tiny_file_download.cpp
  download/tiny_task.cpp
)

# Its building blocks (docs/transfer_blocks.md): the keyed queue (also the
# upload queue's), the network side's queue item and the background copy.
target_sources(plexa_core PRIVATE
  download/asyn_copy_file.cpp
  download/asyn_copy_task.cpp
  download/dl_file_item_ex.cpp
  download/hash_list.cpp
)

zembra_test(engine_download_pipeline_test
  SOURCES
    download/asyn_copy_task_test.cpp
    download/dl_task_params_test.cpp
    download/do_dl_handler_test.cpp
    download/download_flow_test.cpp
    download/download_place_test.cpp
    download/download_transfer_test.cpp
    download/download_task_manager_test.cpp
    download/hash_list_test.cpp
    download/io_dl_task_mgr_test.cpp
    download/local_source_checker_test.cpp
    download/part_file_writer_test.cpp
  LIBS plexa_test_kit OpenSSL::Crypto)

# Against the test cloud on the real frame.
zembra_test(engine_download_cloud_test
  SOURCES download/download_cloud_test.cpp
  LIBS plexa_test_kit cloud_server_testing
  DEPENDS surfload framework stashwell tallomark cloud_server)
