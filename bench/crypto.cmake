# crypto_bench: throughput of the digests, the block cipher and the weak
# checksum over 4 MiB blocks.
zembra_bench(crypto_bench
  SOURCES crypto_bench.cpp
  LIBS common)
