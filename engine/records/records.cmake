# The value records the engine's threads share (engine/records/): the
# dispatcher's records and the records of the sync-server commands. Their
# tests run with their users' (engine_io_thread_test,
# engine_sync_commands_test).
target_sources(plexa_core PRIVATE
  records/dispatcher_records.cpp
  records/shared_records.cpp
)
