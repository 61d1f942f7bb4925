# transfer_details_bench: the transfer details window's 250 ms refresh of
# 50 changing rows beside parsing its status text alone, and 2,000 history
# records filled and sorted, and re-sorted by a header click, beside
# std::sort of the same rows with the same comparison.
zembra_bench(transfer_details_bench
  SOURCES transfer_details_bench.cpp
  LIBS tavsync_core qui_kit GTest::gtest)
