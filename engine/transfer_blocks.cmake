# The upload and download pipelines' building blocks (engine/upload/,
# engine/download/): the keyed queues and request gates, upload blocks and
# block hashes, block signatures, the block cache folder, the queue item of
# the network side, the data handler state manager and the background copy.
target_sources(plexa_core PRIVATE
  download/asyn_copy_file.cpp
  download/asyn_copy_task.cpp
  download/dl_file_item_ex.cpp
  download/hash_list.cpp
  download/local_cache_manager.cpp
  download/state_manager.cpp
  upload/block_item.cpp
  upload/hash_info.cpp
  upload/request_gate.cpp
  upload/upload_queue_table.cpp
)

zembra_test(engine_transfer_blocks_test
  SOURCES
    download/asyn_copy_task_test.cpp
    download/hash_list_test.cpp
    download/local_cache_manager_test.cpp
    download/state_manager_test.cpp
    upload/block_item_test.cpp
    upload/upload_queue_table_test.cpp
  LIBS plexa_test_kit OpenSSL::Crypto)
