# Sockets (framework/sockets/): TCP and UDP sockets and listeners, the
# connection and accept managers, the speed-limited and ICMP sockets, and the
# frame's creators of them.
target_sources(framework_core PRIVATE
  sockets/CAsynIcmpSocket.cpp
  sockets/CAsynSpeedLimitSocket.cpp
  sockets/CAsynTcpListener.cpp
  sockets/CAsynTcpSocket.cpp
  sockets/CAsynUdpSocket.cpp
  sockets/CConnectManager.cpp
  sockets/accept_manager.cpp
  sockets/asyn_socket_device.cpp
  sockets/connect_manager.cpp
  sockets/frame_sockets.cpp
)
zembra_test(framework_sockets_test
  SOURCES sockets/CAsynTcpSocket_test.cpp sockets/connect_manager_test.cpp
          sockets/CAsynSpeedLimitSocket_test.cpp
          sockets/CAsynIcmpSocket_test.cpp
          sockets/frame_sockets_test.cpp sockets/accept_manager_test.cpp
  LIBS framework_core)
