# The SQLite store base and its key/value form (common/sqlite/).
target_sources(common PRIVATE
  sqlite/ConfigSqlite.cpp
  sqlite/StoreSqlite.cpp
)
zembra_test(common_store_sqlite_test
  SOURCES sqlite/StoreSqlite_test.cpp
  LIBS common)
