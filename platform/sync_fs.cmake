target_sources(platform PRIVATE
  sync/event.cpp
)
zembra_test(platform_sync_test
  SOURCES sync/event_test.cpp
  LIBS platform)
