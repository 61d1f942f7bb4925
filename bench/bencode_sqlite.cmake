zembra_bench(data2_bench
  SOURCES data2_bench.cpp
  LIBS host_ctdata common)
