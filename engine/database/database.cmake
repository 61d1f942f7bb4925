# The engine's database area (engine/database/).
#
# The shared helpers: constants and process-wide values, server and local
# paths, the path key, the file-name filter, journal entry states and texts,
# the journal's entry record, the path presence filter, the install values,
# speed limits and the corrupt-database hook.
target_sources(plexa_core PRIVATE
  database/database_error.cpp
  database/engine_constants.cpp
  database/file_journal_entry.cpp
  database/file_name_filter.cpp
  database/import_file_item.cpp
  database/install_values.cpp
  database/journal_entry_states.cpp
  database/path_filter.cpp
  database/path_key.cpp
  database/sync_path.cpp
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

# The engine's SQLite stores: the operation history, the file cache, the USB
# import records and the block signatures, on the shared engine store base.
target_sources(plexa_core PRIVATE
  database/engine_store.cpp
  database/filecache.cpp
  database/filecache_schema.cpp
  database/history.cpp
  database/sigstore.cpp
  database/usb_import.cpp
)

zembra_test(engine_database_stores_test
  SOURCES
    database/engine_store_test.cpp
    database/filecache_schema_test.cpp
    database/filecache_test.cpp
    database/history_test.cpp
    database/sigstore_test.cpp
    database/usb_import_test.cpp
  LIBS plexa_core)

# The engine's database access object (DatabaseSync over the four stores, its
# caches and selective-sync lists), the history events posted to the history
# thread, and the thumbnail requests.
target_sources(plexa_core PRIVATE
  database/database_sync.cpp
  database/database_sync_caches.cpp
  database/database_sync_links.cpp
  database/database_sync_selsync.cpp
  database/history_events.cpp
  database/thumbnail_requests.cpp
)

zembra_test(engine_database_sync_test
  SOURCES
    database/database_sync_test.cpp
    database/database_sync_caches_test.cpp
    database/database_sync_selsync_test.cpp
    database/history_events_test.cpp
    database/thumbnail_requests_test.cpp
  LIBS plexa_test_kit)
