#include "engine/upload/content_key_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace engine {

namespace {

// Keys of the lengths a content id may have (20 raw bytes, 40 hex digits,
// none), around the size kept in a slot of either set (20 and 23 bytes) and
// past it, zero bytes among them.
std::string key_of(size_t n) {
  static const size_t kLengths[] = {20, 20, 20, 20, 0, 1, 19, 21, 40, 22, 23, 24};
  const size_t length = kLengths[n % std::size(kLengths)];
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<char>(n * 131 + i * 7 + (n >> (i % 16)));
  return out;
}

// Inserts and removals in a seeded order against std::set, in a table kept
// small (keys come and go, so runs of slots wrap around the array's end and
// removals shift them back) and in one grown to 20,000 keys: after each step
// the key asked about and the size agree, and at checkpoints every key of
// the reference is found and none of the others.
template <typename Set>
void agrees_with_a_set() {
  struct phase {
    size_t key_space;
    size_t steps;
    int insert_share;  // of 10
    size_t check_every;
  };
  for (const phase& p :
       {phase{24, 20000, 5, 97}, phase{40000, 60000, 7, 9973}}) {
    Set set;
    std::set<std::string> want;
    std::mt19937 random(static_cast<uint32_t>(p.key_space));
    for (size_t step = 0; step < p.steps; ++step) {
      const std::string key = key_of(random() % p.key_space);
      if (static_cast<int>(random() % 10) < p.insert_share) {
        EXPECT_EQ(set.insert(key), want.insert(key).second) << step;
      } else {
        EXPECT_EQ(set.erase(key), want.erase(key) == 1) << step;
      }
      ASSERT_EQ(set.contains(key), want.count(key) == 1) << step;
      ASSERT_EQ(set.size(), want.size()) << step;
      if (step % p.check_every == 0 || step + 1 == p.steps) {
        for (size_t n = 0; n < p.key_space; ++n) {
          const std::string k = key_of(n);
          ASSERT_EQ(set.contains(k), want.count(k) == 1) << step << " " << n;
        }
        EXPECT_LE(set.size() * 5, set.capacity() * 4);
      }
    }
    EXPECT_GT(want.size(), p.key_space / 4);
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(set.capacity(), 0u);
    EXPECT_FALSE(set.contains(key_of(0)));
    EXPECT_FALSE(set.erase(key_of(0)));
    set.insert(key_of(0));
    EXPECT_TRUE(set.contains(key_of(0)));
  }
}

TEST(ContentKeySet, AgreesWithASetThroughInsertsRemovalsAndGrowth) {
  agrees_with_a_set<content_key_set>();
}

// The commit scan's set of journal keys, a slot of 23 bytes.
TEST(SmallKeySet, AgreesWithASetThroughInsertsRemovalsAndGrowth) {
  agrees_with_a_set<small_key_set<23>>();
}

}  // namespace

}  // namespace engine
