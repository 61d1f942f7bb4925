zembra_bench(engine_stores_bench
  SOURCES engine_stores_bench.cpp
  LIBS plexa_core)
