# The sync-server commands (log-in, active site, tree, commit, ping, update,
# photo import, configuration, account merge, authorisation code) with their
# handlers, and the records the engine's threads share.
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
  records/shared_records.cpp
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
