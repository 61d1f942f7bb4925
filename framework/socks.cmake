# The SOCKS5 client, sockets and listener (framework/socks/).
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
