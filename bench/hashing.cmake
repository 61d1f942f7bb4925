zembra_bench(hashing_bench
  SOURCES hashing_bench.cpp
  LIBS plexa_core OpenSSL::Crypto)
