# bencode_sqlite_bench: bencode encoding and decoding of an analytics-like
# record, and key/value writes through ConfigSqlite.
zembra_bench(bencode_sqlite_bench
  SOURCES bencode_sqlite_bench.cpp
  LIBS host_ctdata common)
