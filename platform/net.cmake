# ICMP sockets for probes on threads of their own (platform/net/).
target_sources(platform PRIVATE
  net/icmp_socket.cpp
)
