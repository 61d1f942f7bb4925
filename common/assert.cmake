target_sources(common PRIVATE
  heap.cpp
  socket_exception.cpp
  vexal_assert.cpp
)
zembra_test(common_assert_test
  SOURCES vexal_assert_test.cpp
  LIBS common)
