# The block allocator, the process allocator's figures and freed memory given
# back, GUIDs, the log, UTF conversions and the tick source.
target_sources(platform PRIVATE
  alloc/blockheap.cpp
  alloc/allocator.cpp
  com/guid.cpp
  log/log.cpp
  text/utf.cpp
  time/tick.cpp
)
zembra_test(platform_core_test
  SOURCES com/guid_test.cpp text/utf_test.cpp
  LIBS platform)
# The process allocator's figures, for the allocator this tree links.
if(ZEMBRA_SANITIZE OR ZEMBRA_TSAN OR ZEMBRA_FUZZ)
  set(_allocator sanitizer)
elseif(ZEMBRA_ALLOCATOR_IN_USE STREQUAL "system")
  set(_allocator glibc)
else()
  set(_allocator ${ZEMBRA_ALLOCATOR_IN_USE})
endif()
zembra_test(platform_alloc_test
  SOURCES alloc/allocator_test.cpp
  LIBS platform
  ENV ZEMBRA_TEST_ALLOCATOR=${_allocator})
