# journal_bench: journal lookups, writes and memory at 100,000 and 1,000,000
# records.
zembra_bench(journal_bench
  SOURCES journal_bench.cpp
  LIBS plexa_core)
