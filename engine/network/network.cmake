# The engine's network command object (engine/network/: io_thread, its
# messages, timers and requests, the seam to the parts around it, its replies
# and the connectivity test's result).
target_sources(plexa_core PRIVATE
  network/io_thread.cpp
  network/io_thread_links.cpp
  network/io_thread_requests.cpp
)

zembra_test(engine_io_thread_test
  SOURCES
    network/io_thread_test.cpp
    records/dispatcher_records_test.cpp
  LIBS plexa_test_kit)
zembra_test(engine_io_thread_cloud_test
  SOURCES network/io_thread_cloud_test.cpp network/io_thread_cloud_account.cpp
  LIBS plexa_test_kit cloud_server_testing ZLIB::ZLIB
  DEPENDS surfload framework stashwell tallomark cloud_server)
