# update_bench: checking and unpacking a 100 MiB update package, beside
# md5sum and a bare minizip read loop over the same file.
zembra_bench(update_bench
  SOURCES update_bench.cpp
  LIBS zembra_update_core)
