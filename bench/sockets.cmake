# sockets_bench: loopback TCP and TLS through the frame and file writes and reads
# through its helper thread, each beside a plain-call baseline.
zembra_bench(sockets_bench
  SOURCES sockets_bench.cpp
  LIBS framework_core OpenSSL::SSL OpenSSL::Crypto)
