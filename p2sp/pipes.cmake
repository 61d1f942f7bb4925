# The pipes (p2sp/): the pipe root with its COM face and events, and the
# protocol-free server pipe; and the peer data input.
target_sources(peerfetch_core PRIVATE
  data_input_for_p2p.cpp
  p2sp_data_pipe.cpp
  server_data_pipe.cpp
)

zembra_test(peerfetch_pipes_test
  SOURCES
    data_input_for_p2p_test.cpp
    pipe_root_test.cpp
    server_data_pipe_test.cpp
  LIBS peerfetch_core)
