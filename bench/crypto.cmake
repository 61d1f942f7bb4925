zembra_bench(crypto_bench
  SOURCES crypto_bench.cpp
  LIBS common)
