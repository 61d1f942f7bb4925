# TLS sockets (framework/tls/): OpenSSL over the carrier's own read buffer.
target_sources(framework_core PRIVATE
  tls/CAsynSSLSocket.cpp
  tls/tls_context.cpp
)
target_link_libraries(framework_core PRIVATE OpenSSL::SSL OpenSSL::Crypto)
zembra_test(framework_tls_test
  SOURCES tls/CAsynSSLSocket_test.cpp
  LIBS framework_core OpenSSL::SSL OpenSSL::Crypto)
