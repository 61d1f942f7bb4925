# engine_stores_bench: history inserts and reads and file-cache reads over
# the engine's SQLite stores.
zembra_bench(engine_stores_bench
  SOURCES engine_stores_bench.cpp
  LIBS plexa_core)
