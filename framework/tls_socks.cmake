# TLS sockets (OpenSSL over memory buffers), the SOCKS5 client and sockets,
# and the proxy verifiers.
find_package(OpenSSL 3 REQUIRED)
target_sources(framework_core PRIVATE
  tls/CAsynSSLSocket.cpp
  tls/tls_context.cpp
)
target_link_libraries(framework_core PRIVATE OpenSSL::SSL OpenSSL::Crypto)
zembra_test(framework_tls_test
  SOURCES tls/CAsynSSLSocket_test.cpp
  LIBS framework_core OpenSSL::SSL OpenSSL::Crypto)
target_sources(framework_core PRIVATE
  socks/CAsynSock5TcpListener.cpp
  socks/CAsynSock5TcpSocket.cpp
  socks/CAsynSock5UdpSocket.cpp
  socks/socks_wrapper.cpp
)
zembra_test(framework_socks_test
  SOURCES socks/socks_wrapper_test.cpp socks/CAsynSock5TcpSocket_test.cpp
          socks/socks_listener_udp_test.cpp
  LIBS framework_core)
target_sources(framework_core PRIVATE
  proxy/proxy_verifier.cpp
)
zembra_test(framework_proxy_verifier_test
  SOURCES proxy/proxy_verifier_test.cpp
  LIBS framework_core)
# The frame's creators of these sockets and its proxy test.
target_sources(framework_core PRIVATE
  frame_tls_socks.cpp
)
zembra_test(framework_frame_tls_socks_test
  SOURCES frame_tls_socks_test.cpp
  LIBS framework_core)
