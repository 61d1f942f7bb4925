# The engine's SQLite stores (engine/database/): the operation history, the
# file cache, the USB import records and the block signatures, on the shared
# engine store base.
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
