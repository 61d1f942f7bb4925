# The engine object the client drives (CPlexa: IPlexa2 and IPlexaEvents), its
# request dispatch, cloud-file requests and events, and the plugin entry the
# host loads; their tests, over recording links and, end to end, through the
# real host.
target_sources(plexa_core PRIVATE
  facade/CPlexa.cpp
  facade/plexa_cloud_files.cpp
  facade/plexa_dispatch.cpp
  facade/plexa_events.cpp
  facade/plexa_links.cpp
  facade/plexa_plugin.cpp
)

if(ZEMBRA_TESTS)
  add_library(plexa_facade_test_kit STATIC
    facade/test/plexa_fixture.cpp
    facade/test/recording_links.cpp
    facade/test/recording_sink.cpp)
  target_link_libraries(plexa_facade_test_kit PUBLIC plexa_test_kit)
endif()
zembra_test(engine_facade_test
  SOURCES
    facade/CPlexa_test.cpp
    facade/plexa_cloud_files_test.cpp
    facade/plexa_dispatch_test.cpp
    facade/plexa_events_test.cpp
    facade/plexa_interface_test.cpp
    facade/plexa_plugin_test.cpp
  LIBS plexa_facade_test_kit)
# plexa.so loaded by the real host with the real framework.
zembra_test(engine_module_test
  SOURCES facade/plexa_module_test.cpp
  LIBS plexa_facade_test_kit
  DEPENDS surfload framework stashwell tallomark plexa)
