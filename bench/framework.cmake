zembra_bench(framework_bench
  SOURCES framework_bench.cpp
  LIBS framework_core)
