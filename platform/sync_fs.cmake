target_sources(platform PRIVATE
  sync/event.cpp
  sync/thread.cpp
)
zembra_test(platform_sync_test
  SOURCES sync/event_test.cpp sync/thread_test.cpp
  LIBS platform)
