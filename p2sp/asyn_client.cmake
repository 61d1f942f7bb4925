# The download manager's own client of the frame: its hold on the frame and
# host, message and I/O handlers, operations, stream and file devices, the
# timer handler and the speed-limit adapter.
target_sources(peerfetch_core PRIVATE
  asyn_file_device.cpp
  asyn_io_handler.cpp
  asyn_message_handler.cpp
  asyn_socket_device.cpp
  plugin_services.cpp
  speed_limit_adapter.cpp
  timeout_handler.cpp
)
zembra_test(p2sp_asyn_client_test
  SOURCES asyn_client_test.cpp
  LIBS peerfetch_core)
if(ZEMBRA_TESTS)
  # The client on the real host and frame, against loopback servers and the
  # test cloud.
  zembra_test(p2sp_asyn_client_host_test
    SOURCES asyn_client_host_test.cpp
    LIBS peerfetch_core dll_factory cloud_server_testing
    DEPENDS surfload framework stashwell tallomark cloud_server)
endif()
