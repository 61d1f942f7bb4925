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
