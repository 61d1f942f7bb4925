// The cache of LAN search answers on the manual frame: its clock drives the
// tick count and its timers the sweep.
#include "engine/push/lan_search_result_cache.h"

#include <gtest/gtest.h>

#include "engine/test/frame_env.h"
#include "platform/time/tick.h"

namespace engine {
namespace lan_answers {
namespace {

std::unique_ptr<lan_search_result> answer(const std::string& key,
                                          const std::u16string& where = u"p",
                                          int32_t a = 1) {
  auto r = std::make_unique<lan_search_result>();
  r->key = key;
  r->location = where;
  r->value_a = a;
  r->value_b = a * 10;
  return r;
}

class LanSearchResultCacheTest : public ::testing::Test {
 protected:
  engine_test::frame_env env;
};

TEST(LanSearchBucketTest, BytesFromHalfUpHashAsNegativeValues) {
  // h = 0*131 + b: a key of one byte is its signed value, top bit cleared.
  EXPECT_EQ(lan_search_bucket(""), 0u);
  EXPECT_EQ(lan_search_bucket("a"), 97u);
  EXPECT_EQ(lan_search_bucket("ab"), (97u * 131u + 98u) % 10001u);
  // 0x80 is -128: h = 0xFFFFFF80, top bit cleared 0x7FFFFF80.
  EXPECT_EQ(lan_search_bucket("\x80"), 0x7FFFFF80u % 10001u);
  EXPECT_EQ(lan_search_bucket("\xff"), 0x7FFFFFFFu % 10001u);
  // "a" then 0xC8 (-56): 97*131 - 56.
  EXPECT_EQ(lan_search_bucket("a\xc8"), (97u * 131u - 56u) % 10001u);
}

TEST_F(LanSearchResultCacheTest, PutLookupReplaceAndEmptyLocation) {
  lan_sync_search_cache cache;
  EXPECT_TRUE(cache.sweeping());
  cache.put(answer("k1", u"peer-a", 1));
  cache.put(answer("k2", u"peer-b", 2));
  cache.put(answer("k1", u"peer-c", 3));  // replaces and moves to the end
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_EQ(cache.keys(), (std::vector<std::string>{"k2", "k1"}));
  std::u16string where;
  int32_t a = 0, b = 0;
  ASSERT_TRUE(cache.lookup("k1", &where, &a, &b));
  EXPECT_EQ(where, u"peer-c");
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 30);
  EXPECT_FALSE(cache.lookup("k", &where, &a, &b));

  cache.put(answer("k3", u""));
  cache.put(nullptr);
  EXPECT_EQ(cache.count(), 2u) << "no location, nothing kept";
  EXPECT_FALSE(cache.lookup("k3", &where, &a, &b));

  cache.clear();
  EXPECT_FALSE(cache.sweeping());
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_FALSE(cache.lookup("k1", &where, &a, &b));
  cache.put(answer("k4"));
  EXPECT_TRUE(cache.lookup("k4", &where, &a, &b));
  EXPECT_FALSE(cache.sweeping()) << "off until the next start";
}

TEST_F(LanSearchResultCacheTest, TheAnswerAfterTheLastEvictsTheOldest) {
  lan_sync_search_cache cache;
  for (uint32_t i = 0; i < lan_sync_search_cache::kCapacity; ++i)
    cache.put(answer("key" + std::to_string(i)));
  EXPECT_EQ(cache.count(), 2500u);
  cache.put(answer("key0"));  // put again: now the newest
  cache.put(answer("new"));   // the 2501st distinct key
  EXPECT_EQ(cache.count(), 2500u);
  std::u16string where;
  int32_t a, b;
  EXPECT_TRUE(cache.lookup("key0", &where, &a, &b));
  EXPECT_FALSE(cache.lookup("key1", &where, &a, &b)) << "the oldest went";
  EXPECT_TRUE(cache.lookup("new", &where, &a, &b));
  EXPECT_EQ(cache.keys().front(), "key2");
  // The empty-location answer evicts nothing even when full.
  cache.put(answer("none", u""));
  EXPECT_TRUE(cache.lookup("key2", &where, &a, &b));
}

TEST_F(LanSearchResultCacheTest, SweepKeepsAnAnswerExpiringAtItsTick) {
  lan_sync_search_cache cache(1000);
  cache.put(answer("early"));
  env.frame().advance(1);
  cache.put(answer("late"));
  // "early" expires at t0+1000, "late" at t0+1001.
  env.clock().advance(1000 - 1);  // tick = t0 + 1000
  cache.sweep();
  std::u16string where;
  int32_t a, b;
  EXPECT_TRUE(cache.lookup("early", &where, &a, &b))
      << "expiry equal to the tick stays";
  env.clock().advance(1);
  cache.sweep();
  EXPECT_FALSE(cache.lookup("early", &where, &a, &b));
  EXPECT_TRUE(cache.lookup("late", &where, &a, &b));
  EXPECT_EQ(cache.count(), 1u);

  // The timer sweeps every 30 s while sweeping runs.
  env.frame().advance(lan_sync_search_cache::kSweepPeriodMs);
  EXPECT_EQ(cache.count(), 0u);
  cache.put(answer("again"));
  cache.clear();
  cache.put(answer("after_stop"));
  env.frame().advance(lan_sync_search_cache::kSweepPeriodMs * 2);
  EXPECT_EQ(cache.count(), 1u) << "no sweep after clear";
  cache.start_sweeping();
  env.frame().advance(lan_sync_search_cache::kSweepPeriodMs);
  EXPECT_EQ(cache.count(), 0u);
}

}  // namespace
}  // namespace lan_answers
}  // namespace engine
