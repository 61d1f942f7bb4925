# The engine object the client drives (CPlexa: IPlexa2 and IPlexaEvents, its
# request dispatch, cloud-file requests and events) and the plugin entry the
# host loads (CDownloadLibPlugin); their tests over recording links (the
# links, an event sink and a fixture join plexa_test_kit).
target_sources(plexa_core PRIVATE
  facade/CDownloadLibPlugin.cpp
  facade/CPlexa.cpp
  facade/CPlexa_cloud_files.cpp
  facade/CPlexa_dispatch.cpp
  facade/CPlexa_events.cpp
  facade/plexa_links.cpp
)

if(ZEMBRA_TEST_KITS)
  target_sources(plexa_test_kit PRIVATE
    facade/test/plexa_fixture.cpp
    facade/test/recording_links.cpp
    facade/test/recording_sink.cpp
  )
  # The test sink is the host program's with what the tests compare kept.
  target_link_libraries(plexa_test_kit PUBLIC plexa_host_core)
endif()
zembra_test(engine_facade_test
  SOURCES
    facade/CDownloadLibPlugin_test.cpp
    facade/CPlexa_cloud_files_test.cpp
    facade/CPlexa_dispatch_test.cpp
    facade/CPlexa_events_test.cpp
    facade/CPlexa_test.cpp
    facade/plexa_interface_test.cpp
  LIBS plexa_test_kit)
