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
