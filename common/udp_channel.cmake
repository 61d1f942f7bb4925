# The UDP datagram channel of the LAN transfer and the scrambling of its
# datagrams (common/udp_channel/). The scrambling stands alone in the shared
# library; the channel and its settings read the plugin's settings reader, so
# they join the plugins' library beside it.
target_sources(common PRIVATE
  udp_channel/encryption_algorithm.cpp
)
zembra_test(common_encryption_algorithm_test
  SOURCES udp_channel/encryption_algorithm_test.cpp
  LIBS common)
target_sources(dll_factory PRIVATE
  udp_channel/udp_setting.cpp
  udp_channel/udp_socket.cpp
  udp_channel/udp_transmitter.cpp
)
zembra_test(common_udp_transmitter_test
  SOURCES udp_channel/udp_transmitter_test.cpp
  LIBS dll_factory)
