zembra_bench(sync_frame_bench
  SOURCES sync_frame_bench.cpp
  LIBS plexa_core)
