zembra_bench(range_queue_bench
  SOURCES range_queue_bench.cpp
  LIBS common)
