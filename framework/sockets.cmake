# Sockets, the connection and accept managers, the speed-limited and ICMP
# sockets, and asynchronous files.
target_sources(framework_core PRIVATE
  CAsynFile.cpp
  CAsynIcmpSocket.cpp
  CAsynSpeedLimitSocket.cpp
  CAsynTcpSocket.cpp
  CConnectManager.cpp
  accept_manager.cpp
  asyn_socket_device.cpp
  connect_manager.cpp
  file_asyn_io_helper.cpp
  frame_sockets.cpp
)
zembra_test(framework_sockets_test
  SOURCES CAsynTcpSocket_test.cpp connect_manager_test.cpp
          CAsynSpeedLimitSocket_test.cpp CAsynIcmpSocket_test.cpp
          CAsynFile_test.cpp frame_sockets_test.cpp accept_manager_test.cpp
  LIBS framework_core)
