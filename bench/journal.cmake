zembra_bench(journal_bench
  SOURCES journal_bench.cpp
  LIBS plexa_core)
