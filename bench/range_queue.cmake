# range_queue_bench: updates, lookups and set algebra of a range_queue with
# 100,000 fragmented ranges.
zembra_bench(range_queue_bench
  SOURCES range_queue_bench.cpp
  LIBS common)
