# upload_queue_bench: the heap the upload queue holds per waiting file
# (docs/scale.md, "Peak memory").
zembra_bench(upload_queue_bench
  SOURCES upload_queue_bench.cpp
  LIBS plexa_core)
