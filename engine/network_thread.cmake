# The engine's network command object (io_thread: its messages, timers and
# requests; engine/io_thread.cpp itself is listed with the worker threads),
# the seam to the parts around it, and the dispatcher's value records.
target_sources(plexa_core PRIVATE
  io_thread_links.cpp
  io_thread_requests.cpp
  records/dispatcher_records.cpp
)

zembra_test(engine_io_thread_test
  SOURCES
    io_thread_test.cpp
    records/dispatcher_records_test.cpp
  LIBS plexa_test_kit)
zembra_test(engine_io_thread_cloud_test
  SOURCES io_thread_cloud_test.cpp io_thread_cloud_account.cpp
  LIBS plexa_test_kit cloud_server_testing ZLIB::ZLIB
  DEPENDS surfload framework stashwell tallomark cloud_server)
