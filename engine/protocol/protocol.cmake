# The sync-server protocol (engine/protocol/).
#
# The binary protocol: the frame codec (ssr_command), the command handlers'
# base and table, and the protocol agents that carry the frames.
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

# The sync-server commands (log-in, active site, tree, commit, ping, update,
# photo import, configuration, account merge, authorisation code) with their
# handlers; the records they share are engine/records/'s.
target_sources(plexa_core PRIVATE
  protocol/cmd_plexa_authcode.cpp
  protocol/cmd_plexa_commit.cpp
  protocol/cmd_plexa_get_tree.cpp
  protocol/cmd_plexa_login_by_token.cpp
  protocol/cmd_plexa_merge_account.cpp
  protocol/cmd_plexa_ping.cpp
  protocol/cmd_plexa_update.cpp
  protocol/cmd_plexa_usb_import.cpp
  protocol/sync_command_links.cpp
  protocol/sync_wire.cpp
)

# The round trips run against the test cloud (a later folder: its targets
# resolve at generation).
zembra_test(engine_sync_commands_test
  SOURCES
    protocol/sync_commands_test.cpp
    protocol/sync_commands_cloud_test.cpp
    records/shared_records_test.cpp
  LIBS plexa_test_kit cloud_server_testing ZLIB::ZLIB
  DEPENDS surfload framework stashwell tallomark cloud_server)
