# The plugin's client of the frame: address operations, the GET request head,
# the HTTP transport and the host-name lookup.
target_sources(cloudtally_core PRIVATE
  asyn_dns_handler.cpp
  http_data_handler.cpp
  http_header_wrapper.cpp
  ip_operation.cpp
)

zembra_test(cloudtally_unit_test
  SOURCES client_test.cpp icmp_echo_test.cpp lists_test.cpp
  LIBS cloudtally_core)

if(ZEMBRA_TESTS)
  # The lookups and the ping manager on the framework's frame running in the
  # test process (the test points its DNS client at a server of its own).
  zembra_test(cloudtally_frame_test
    SOURCES asyn_dns_handler_test.cpp ping_manager_test.cpp
    LIBS cloudtally_core framework_core)
  # Real echoes of the loopback address.
  zembra_test(cloudtally_probe_test
    SOURCES basic_ping_test.cpp
    LIBS cloudtally_core)
  # The list fetches on the real host and frame, against the test cloud.
  zembra_test(cloudtally_cloud_test
    SOURCES lists_cloud_test.cpp
    LIBS cloudtally_core cloud_server_testing
    DEPENDS surfload framework stashwell tallomark cloud_server)
endif()
