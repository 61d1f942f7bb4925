# range_dispatch_bench: one pass of each range dispatcher over a 10 GiB file
# with 1000 ranges left, at 5 and 50 pipes, with its share of the 2000 ms
# dispatch period. It stands on the dispatcher's test fakes, so it is built
# when the tests are too (ZEMBRA_TESTS).
if(TARGET blockdispatch_test_kit)
  zembra_bench(range_dispatch_bench
    SOURCES range_dispatch_bench.cpp
    LIBS blockdispatch_test_kit)
endif()
