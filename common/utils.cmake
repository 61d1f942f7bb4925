target_sources(common PRIVATE
  thread.cpp
)
zembra_test(common_thread_test
  SOURCES thread_test.cpp
  LIBS common)
