# The binary sync-server protocol: the frame codec (ssr_command), the command
# handlers' base and table, and the protocol agents that carry the frames.
find_package(ZLIB REQUIRED)
target_sources(plexa_core PRIVATE
  protocol/protocol_agent_handler.cpp
  protocol/ssr_command.cpp
  protocol/sync_thread_cmd_handler.cpp
)
target_link_libraries(plexa_core PUBLIC dll_factory common_cmd)

# The round trips run against the test cloud (a later folder: its targets
# resolve at generation).
zembra_test(engine_sync_protocol_test
  SOURCES
    protocol/protocol_agent_handler_test.cpp
    protocol/ssr_command_test.cpp
    protocol/sync_protocol_cloud_test.cpp
    protocol/sync_thread_cmd_handler_test.cpp
  LIBS plexa_test_kit cloud_server_testing OpenSSL::Crypto ZLIB::ZLIB
  DEPENDS surfload framework stashwell tallomark cloud_server)
