# The UDP datagram channel of the LAN transfer and the scrambling of its
# datagrams. The scrambling stands alone in the shared library; the channel
# and its settings read the plugin's settings reader, so they join the
# plugins' library beside it.
target_sources(common PRIVATE
  asyn_io_frame/encryption_algorithm.cpp
)
zembra_test(common_encryption_algorithm_test
  SOURCES asyn_io_frame/encryption_algorithm_test.cpp
  LIBS common)
target_sources(dll_factory PRIVATE
  asyn_io_frame/udp_setting.cpp
  asyn_io_frame/udp_socket.cpp
  asyn_io_frame/udp_transmitter.cpp
)
zembra_test(common_udp_transmitter_test
  SOURCES asyn_io_frame/udp_transmitter_test.cpp
  LIBS dll_factory)
