# The storage service's REST client (engine/storage/): its request objects
# and handlers, the token manager, the task managers that bridge the upload
# dispatcher and the requests, the chunk and multipart uploads, and the
# block-list searchers and their pool.
target_sources(plexa_core PRIVATE
  storage/blocklist_pool_manager.cpp
  storage/cmd_block_list_searcher.cpp
  storage/django_token_manager.cpp
  storage/storage_cmds.cpp
  storage/storage_handler.cpp
  storage/storage_handlers.cpp
  storage/storage_task_managers.cpp
  storage/upload_data_handlers.cpp
)

zembra_test(engine_storage_test
  SOURCES storage/storage_requests_test.cpp
  LIBS plexa_test_kit)

# Against the test cloud on the real frame (a later folder: its targets
# resolve at generation).
zembra_test(engine_storage_cloud_test
  SOURCES storage/storage_cloud_test.cpp
  LIBS plexa_test_kit cloud_server_testing OpenSSL::Crypto
  DEPENDS surfload framework stashwell tallomark cloud_server)
