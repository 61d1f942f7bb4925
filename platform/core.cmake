# The block allocator, freed memory given back, GUIDs, the log, UTF
# conversions and the tick source.
target_sources(platform PRIVATE
  alloc/blockheap.cpp
  alloc/free_memory.cpp
  com/guid.cpp
  log/log.cpp
  text/utf.cpp
  time/tick.cpp
)
zembra_test(platform_core_test
  SOURCES com/guid_test.cpp text/utf_test.cpp
  LIBS platform)
