# Local sockets only their user can reach (platform/ipc/).
target_sources(platform PRIVATE
  ipc/user_socket.cpp
)
zembra_test(platform_ipc_test
  SOURCES ipc/user_socket_test.cpp
  LIBS platform)
