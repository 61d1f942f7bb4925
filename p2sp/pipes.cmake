# The pipes (p2sp/): the pipe root with its COM face and events, and the
# protocol-free server pipe; and the peer data input.
target_sources(peerfetch_core PRIVATE
  data_input_for_p2p.cpp
  http_data_pipe.cpp
  p2sp_data_pipe.cpp
  server_data_pipe.cpp
)

zembra_test(peerfetch_pipes_test
  SOURCES
    data_input_for_p2p_test.cpp
    pipe_root_test.cpp
    server_data_pipe_test.cpp
  LIBS peerfetch_core)

# The server pipe over real sockets on the real host and frame.
zembra_test(peerfetch_pipes_loopback_test
  SOURCES server_data_pipe_loopback_test.cpp
  LIBS peerfetch_core dll_factory
  DEPENDS surfload framework stashwell tallomark)

# The HTTP data pipe on the real host and frame: the test cloud over HTTP
# and TLS, canned loopback answers, and TLS through a CONNECT proxy.
if(ZEMBRA_TESTS)
  zembra_test(peerfetch_http_pipe_test
    SOURCES http_data_pipe_host_test.cpp
    LIBS peerfetch_core dll_factory cloud_server_testing
    DEPENDS surfload framework stashwell tallomark cloud_server)
endif()
