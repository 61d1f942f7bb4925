# The block allocator, GUIDs, the log, UTF conversions and the tick source.
target_sources(platform PRIVATE
  alloc/blockheap.cpp
  com/guid.cpp
  log/log.cpp
  text/utf.cpp
  time/tick.cpp
)
zembra_test(platform_core_test
  SOURCES com/guid_test.cpp text/utf_test.cpp
  LIBS platform)
