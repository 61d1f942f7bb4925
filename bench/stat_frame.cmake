# stat_frame_bench: the statistics report frame encoded and decoded (zlib and
# AES-128-ECB under a derived key) beside bare zlib and AES on the same bytes.
find_package(ZLIB REQUIRED)
zembra_bench(stat_frame_bench
  SOURCES stat_frame_bench.cpp
  LIBS stat_core ZLIB::ZLIB)
