zembra_bench(sockets_bench
  SOURCES sockets_bench.cpp
  LIBS framework_core)
