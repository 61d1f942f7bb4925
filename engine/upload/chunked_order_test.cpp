#include "engine/upload/chunked_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace engine {

namespace {

// Values whose order reads only a part of them, as the upload queue's
// entries do: `key` orders, `tag` rides along, so a value found equal must
// be the one put in, not one merely equal by key.
struct tagged {
  uint32_t key;
  uint32_t tag;
};
struct by_key {
  bool operator()(const tagged& a, const tagged& b) const {
    return a.key < b.key;
  }
};

template <typename Set>
std::vector<uint32_t> walked(const Set& set) {
  std::vector<uint32_t> out;
  for (const tagged& v : set) {
    EXPECT_EQ(v.tag, v.key * 3 + 1) << v.key;
    out.push_back(v.key);
  }
  return out;
}

std::vector<uint32_t> walked(const std::set<uint32_t>& set) {
  return std::vector<uint32_t>(set.begin(), set.end());
}

// Runs one pattern of inserts and erases on a chunked set of chunk size N
// and on std::set side by side; both answer alike at every step and walk
// the same values in the same order.
template <size_t N>
void run_against_a_tree(const std::vector<std::pair<bool, uint32_t>>& steps) {
  chunked_order<tagged, by_key, N> set;
  std::set<uint32_t> model;
  size_t step = 0;
  for (const auto& [add, key] : steps) {
    SCOPED_TRACE(testing::Message() << "step " << step << " key " << key);
    const tagged v{key, key * 3 + 1};
    if (add) {
      ASSERT_EQ(set.insert(v), model.insert(key).second);
    } else {
      ASSERT_EQ(set.erase(v), model.erase(key) == 1);
    }
    ASSERT_EQ(set.size(), model.size());
    ASSERT_EQ(set.empty(), model.empty());
    if (++step % 97 == 0 || step == steps.size()) {
      ASSERT_EQ(walked(set), walked(model));
    }
  }
  ASSERT_EQ(walked(set), walked(model));
  // A split leaves two chunks of at least half a chunk each, and a chunk
  // that falls below a quarter is joined where a neighbour has room: never
  // more chunks than values, none left once every value went.
  EXPECT_LE(set.chunk_count(), set.size());
  for (uint32_t key : std::vector<uint32_t>(model.begin(), model.end()))
    ASSERT_TRUE(set.erase({key, 0}));
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.chunk_count(), 0u);
  EXPECT_EQ(set.begin(), set.end());
}

std::vector<std::pair<bool, uint32_t>> pattern(int kind) {
  std::vector<std::pair<bool, uint32_t>> steps;
  uint32_t seed = 2024u + static_cast<uint32_t>(kind);
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  switch (kind) {
    case 0:  // ascending, as a folder's files of one size are queued
      for (uint32_t i = 0; i < 3000; ++i)
        steps.push_back({true, i});
      break;
    case 1:  // descending: every value goes to the front
      for (uint32_t i = 3000; i-- > 0;)
        steps.push_back({true, i});
      break;
    case 2:  // at random, with values added twice and erases of absent ones
      for (int i = 0; i < 6000; ++i)
        steps.push_back({next(3) != 0, next(2500)});
      break;
    case 3:  // filled, then emptied at random down to a few and filled again
      for (uint32_t i = 0; i < 2000; ++i)
        steps.push_back({true, next(100000)});
      for (int i = 0; i < 30000; ++i)
        steps.push_back({false, next(100000)});
      for (uint32_t i = 0; i < 1000; ++i)
        steps.push_back({true, next(100000)});
      break;
    case 4:  // taken from the front, as a queue is served
      for (uint32_t i = 0; i < 2000; ++i)
        steps.push_back({true, next(5000)});
      for (uint32_t i = 0; i < 5000; ++i)
        steps.push_back({false, i});
      break;
    case 5:  // ascending, then taken from the back, the last value first
      for (uint32_t i = 0; i < 3000; ++i)
        steps.push_back({true, i});
      for (uint32_t i = 3000; i-- > 0;)
        steps.push_back({false, i});
      break;
  }
  return steps;
}

TEST(ChunkedOrder, AnswersAndOrderMatchATreeThroughEveryPattern) {
  for (int kind = 0; kind < 6; ++kind) {
    SCOPED_TRACE(testing::Message() << "pattern " << kind);
    const auto steps = pattern(kind);
    run_against_a_tree<4>(steps);
    run_against_a_tree<16>(steps);
    run_against_a_tree<128>(steps);
  }
}

TEST(ChunkedOrder, AnEqualValueIsRefusedAndTheFirstKept) {
  chunked_order<tagged, by_key, 4> set;
  for (uint32_t key : {5u, 1u, 9u, 3u, 7u})
    ASSERT_TRUE(set.insert({key, key * 3 + 1}));
  EXPECT_FALSE(set.insert({3, 999}));
  EXPECT_FALSE(set.insert({9, 999}));
  EXPECT_EQ(walked(set), (std::vector<uint32_t>{1, 3, 5, 7, 9}));
  EXPECT_FALSE(set.erase({4, 0}));
  EXPECT_FALSE(set.erase({10, 0}));
  EXPECT_FALSE(set.erase({0, 0}));
  EXPECT_TRUE(set.erase({9, 0}));
  EXPECT_EQ(walked(set), (std::vector<uint32_t>{1, 3, 5, 7}));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.begin(), set.end());
  EXPECT_TRUE(set.insert({2, 7}));
  EXPECT_EQ(walked(set), (std::vector<uint32_t>{2}));
}

}  // namespace

}  // namespace engine
