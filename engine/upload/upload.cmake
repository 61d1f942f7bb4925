# The upload pipeline (engine/upload/): the upload tasks with their block
# queues, the upload task manager with its chunk and multipart sends, and the
# upload dispatcher with its results, status and scheduling.
target_sources(plexa_core PRIVATE
  upload/block_base.cpp
  upload/import_copy.cpp
  upload/io_up_task_mgr.cpp
  upload/upload_dispatcher.cpp
  upload/upload_dispatcher_links.cpp
  upload/upload_dispatcher_results.cpp
  upload/upload_dispatcher_schedule.cpp
  upload/upload_dispatcher_side.cpp
  upload/upload_message_router.cpp
  upload/upload_senders.cpp
  upload/upload_transfer_item.cpp
  upload/uploading_file_state.cpp
)

zembra_test(engine_upload_pipeline_test
  SOURCES
    upload/import_copy_test.cpp
    upload/io_up_task_mgr_test.cpp
    upload/upload_dispatcher_test.cpp
    upload/upload_transfer_item_test.cpp
    upload/uploading_file_state_test.cpp
  LIBS plexa_test_kit platform_fs_double)

# Against the test cloud on the real frame (a later folder: its targets
# resolve at generation).
zembra_test(engine_upload_cloud_test
  SOURCES upload/upload_cloud_test.cpp
  LIBS plexa_test_kit cloud_server_testing OpenSSL::Crypto
  DEPENDS surfload framework stashwell tallomark cloud_server)

# The upload pipeline's building blocks: the keyed upload queue, the set of
# queued content ids, the request gates, upload blocks and block hashes.
target_sources(plexa_core PRIVATE
  upload/block_item.cpp
  upload/content_key_set.cpp
  upload/hash_info.cpp
  upload/request_gate.cpp
  upload/upload_queue_table.cpp
)

zembra_test(engine_transfer_blocks_test
  SOURCES
    upload/block_item_test.cpp
    upload/chunked_order_test.cpp
    upload/content_key_set_test.cpp
    upload/record_block_list_test.cpp
    upload/small_bytes_test.cpp
    upload/upload_queue_table_test.cpp
  LIBS plexa_test_kit OpenSSL::Crypto)
