# The engine's shared helpers (engine/database/ and the records they use):
# constants and process-wide values, server and local paths, the path key,
# the file-name filter, journal entry states and texts, the path presence
# filter, the install values, speed limits and the corrupt-database hook.
target_sources(plexa_core PRIVATE
  database/database_error.cpp
  database/engine_constants.cpp
  database/file_name_filter.cpp
  database/import_file_item.cpp
  database/install_values.cpp
  database/journal_entry_states.cpp
  database/path_filter.cpp
  database/path_key.cpp
  database/sync_path.cpp
  engine_plugin_host.cpp
  upload/block_base.cpp
)
target_link_libraries(plexa_core PUBLIC dll_factory)

zembra_test(engine_database_helpers_test
  SOURCES
    database/engine_constants_test.cpp
    database/file_name_filter_test.cpp
    database/journal_entry_states_test.cpp
    database/path_filter_test.cpp
    database/path_key_test.cpp
  LIBS plexa_core)
if(ZEMBRA_TESTS)
  zembra_test(engine_install_values_test
    SOURCES database/install_values_test.cpp
    LIBS plexa_core
    DEPENDS surfload framework)
endif()
