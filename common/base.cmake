# Failed checks, the socket and file exceptions and the raw byte heap
# (common/base/).
target_sources(common PRIVATE
  base/heap.cpp
  base/io_exception.cpp
  base/socket_exception.cpp
  base/vexal_assert.cpp
)
zembra_test(common_assert_test
  SOURCES base/vexal_assert_test.cpp
  LIBS common)
