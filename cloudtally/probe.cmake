# The ICMP echo probe and the ping manager's thread.
target_sources(cloudtally_core PRIVATE
  basic_ping.cpp
  icmp_echo.cpp
  ping_manager.cpp
)
