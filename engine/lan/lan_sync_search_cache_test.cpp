#include "engine/lan/lan_sync_search_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lan/lan_search_record.h"
#include "engine/lan/lan_sync_links.h"
#include "engine/test/frame_env.h"
#include "platform/base/at_exit.h"

namespace engine {

namespace {

lan_search_hit* hit(const std::string& gcid,
                    const std::u16string& path,
                    uint64_t size = 10) {
  auto* h = new lan_search_hit;
  h->content_id = gcid;
  h->nsid = 3;
  h->local_path = path;
  h->size = size;
  return h;
}

std::string id(uint32_t n) {
  std::string text = std::to_string(n);
  return std::string(40 - text.size(), '0') + text;
}

class LanSearchCache : public ::testing::Test {
 protected:
  engine_test::frame_env env_;
};

TEST_F(LanSearchCache, KeepsTheLatestHitPerContentIdAndTheNewestHits) {
  lan_sync_search_cache cache;
  EXPECT_TRUE(cache.timer_running());
  cache.add(nullptr);
  cache.add(hit(id(1), u""));  // not held here: not kept
  EXPECT_EQ(0u, cache.count());

  for (uint32_t n = 1; n <= lan_sync_search_cache::kCapacity; ++n)
    cache.add(hit(id(n), u"/f/" + std::u16string(1, u'a' + n % 26)));
  // Re-adding a content id moves it to the end with the new path and size,
  // without costing another hit its place.
  cache.add(hit(id(1), u"/new", 77));
  EXPECT_EQ(lan_sync_search_cache::kCapacity, cache.count());
  std::vector<std::string> order = cache.content_ids();
  EXPECT_EQ(id(2), order.front());
  EXPECT_EQ(id(1), order.back());
  std::u16string path;
  uint64_t size = 0;
  ASSERT_TRUE(cache.find_hit(id(1), &path, &size));
  EXPECT_EQ(u"/new", path);
  EXPECT_EQ(77u, size);

  // Full: the oldest goes.
  cache.add(hit(id(9999), u"/g"));
  order = cache.content_ids();
  EXPECT_EQ(lan_sync_search_cache::kCapacity, order.size());
  EXPECT_EQ(id(3), order.front());
  EXPECT_EQ(id(9999), order.back());
  path = u"untouched";
  EXPECT_FALSE(cache.find_hit(id(2), &path, &size));
  EXPECT_EQ(u"untouched", path);
}

TEST_F(LanSearchCache, HitsExpireAtTheFirstRunAfterTheirLifetime) {
  lan_sync_search_cache cache;
  cache.add(hit(id(1), u"/a"));
  env_.frame().advance(lan_sync_search_cache::kExpiryPeriodMs);
  cache.add(hit(id(2), u"/b"));  // 30 s younger

  std::u16string path;
  uint64_t size = 0;
  // 600 s after the first add its hit is still there; the run at 630 s
  // takes it, the second one stays until the run at 660 s.
  env_.frame().advance(lan_sync_search_cache::kLifetimeMs -
                       lan_sync_search_cache::kExpiryPeriodMs);
  EXPECT_TRUE(cache.find_hit(id(1), &path, &size));
  env_.frame().advance(lan_sync_search_cache::kExpiryPeriodMs);
  EXPECT_FALSE(cache.find_hit(id(1), &path, &size));
  EXPECT_TRUE(cache.find_hit(id(2), &path, &size));
  env_.frame().advance(lan_sync_search_cache::kExpiryPeriodMs);
  EXPECT_FALSE(cache.find_hit(id(2), &path, &size));
}

TEST_F(LanSearchCache, ClearEmptiesAndStopsTheTimerUntilStartedAgain) {
  lan_sync_search_cache cache;
  cache.add(hit(id(1), u"/a"));
  cache.clear();  // LAN transfer off
  EXPECT_EQ(0u, cache.count());
  EXPECT_FALSE(cache.timer_running());
  cache.start_expiry_timer();  // on again, the block server has a port
  EXPECT_TRUE(cache.timer_running());
  cache.add(hit(id(1), u"/a"));
  env_.frame().advance(lan_sync_search_cache::kLifetimeMs +
                       lan_sync_search_cache::kExpiryPeriodMs);
  EXPECT_EQ(0u, cache.count());
}

// The network thread's side of the LAN manager's messages: a result list
// reaches its callback, a hit the process's cache; undelivered ones are
// freed (the leak checker of this build sees the rest).
TEST_F(LanSearchCache, NetworkMessagesReachTheCallbackAndTheCache) {
  platform::at_exit_list exits;
  std::vector<std::string> got;
  auto* callback =
      new lan_search_done([&got](std::unique_ptr<lan_search_results> r) {
        for (const auto& entry : *r)
          got.push_back(entry.first + ":" +
                        std::to_string(entry.second.status));
      });
  auto* list = new lan_search_results;
  (*list)["10.0.0.2"].status = lan_search_record::found;
  lan_sync_engine_links::on_network_message(
      109, reinterpret_cast<uintptr_t>(callback), list);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.2:0"}), got);

  lan_sync_engine_links::on_network_message(110, 0, hit(id(5), u"/e"));
  std::u16string path;
  uint64_t size = 0;
  EXPECT_TRUE(
      lan_sync_search_cache::GetInstance()->find_hit(id(5), &path, &size));
  EXPECT_EQ(u"/e", path);

  lan_sync_engine_links::discard_network_message(
      109, reinterpret_cast<uintptr_t>(new lan_search_done),
      new lan_search_results);
  lan_sync_engine_links::discard_network_message(110, 0, hit(id(6), u"/f"));
}

}  // namespace

}  // namespace engine
