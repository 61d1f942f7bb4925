target_sources(common PRIVATE
  range_queue.cpp
)
zembra_test(common_range_queue_test
  SOURCES range_queue_test.cpp
  LIBS common)
