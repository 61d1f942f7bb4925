# tray_queue_bench: the tray's icon refresh queue, 100,000 paths added from
# four threads and drained, beside the same into a locked vector.
zembra_bench(tray_queue_bench
  SOURCES tray_queue_bench.cpp
  LIBS tavsync_core)
