# scan_bench: the start-up comparison of a journalled sync folder of 100,000
# files in 10,000 folders, beside `find` over the same tree, and its peak
# memory per journal entry.
zembra_bench(scan_bench
  SOURCES scan_bench.cpp
  LIBS plexa_core)
