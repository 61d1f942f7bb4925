// not_joined(): one log line per (module, method) however many threads ask,
// every call counted.
#include "engine/assembly/not_joined/not_joined.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/test_folder_test_util.h"
#include "platform/log/log.h"

namespace engine {

namespace {

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(NotJoined, LogsEachPairOnceAndCountsEveryCall) {
  // The table is shared by the whole process. Pairs left by earlier tests would change the size
  // checked below and keep their warnings from being logged again.
  reset_not_joined_uses();
  const std::filesystem::path log = fresh_test_folder() / "log.txt";
  platform::set_log_file(log.string());

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      // Every thread asks for both pairs, so the threads race for the first call, which is the one
      // that logs.
      for (int i = 0; i < 50; ++i) {
        not_joined("selsync", "dispatcher_links::stop_selective_sync");
        not_joined("caches", "plexa_links::cloud_cache_size");
      }
    });
  for (auto& t : threads)
    t.join();
  not_joined("caches", "dispatcher_links::stop_caches");
  platform::set_log_file(std::string());

  const std::vector<not_joined_use> uses = not_joined_uses();
  // Three pairs in map order: both "caches" pairs come before "selsync", and "dispatcher_links"
  // sorts before "plexa_links". Four threads with 50 rounds each give 200 calls for each looped
  // pair, and the single call after the join gives 1.
  ASSERT_EQ(uses.size(), 3u);
  EXPECT_EQ(uses[0].module, "caches");
  EXPECT_EQ(uses[0].method, "dispatcher_links::stop_caches");
  EXPECT_EQ(uses[0].calls, 1u);
  EXPECT_EQ(uses[1].method, "plexa_links::cloud_cache_size");
  EXPECT_EQ(uses[1].calls, 200u);
  EXPECT_EQ(uses[2].module, "selsync");
  EXPECT_EQ(uses[2].calls, 200u);

  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // 200 calls must have left just one line.
  EXPECT_EQ(count_of(text.str(),
                     "plexa_links::cloud_cache_size waits for the "
                     "module caches"),
            1u)
      << text.str();
  EXPECT_EQ(count_of(text.str(),
                     "stop_selective_sync waits for the module "
                     "selsync"),
            1u);

  // After a reset the next use logs again.
  reset_not_joined_uses();
  EXPECT_TRUE(not_joined_uses().empty());
  platform::set_log_file(log.string());
  not_joined("caches", "dispatcher_links::stop_caches");
  platform::set_log_file(std::string());
  std::ifstream again(log);
  std::stringstream all;
  all << again.rdbuf();
  // The same file is used again and keeps its earlier text, so the count is one line from before
  // the reset and one from after it.
  EXPECT_EQ(count_of(all.str(), "stop_caches waits for the module caches"), 2u);
}

}  // namespace

}  // namespace engine
