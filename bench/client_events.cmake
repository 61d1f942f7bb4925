# client_events_bench: overlay-icon changes through the engine sink from four
# threads, beside as many plain posts to the UI loop.
zembra_bench(client_events_bench
  SOURCES client_events_bench.cpp
  LIBS tavsync_core)
