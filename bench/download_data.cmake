zembra_bench(download_data_bench
  SOURCES download_data_bench.cpp
  LIBS peerfetch_core stashwell_core)
