// The registry of served caches: name merge, release, erase, look-up order.
#include "engine/lan/cache_manager.h"

#include <gtest/gtest.h>

#include <set>

namespace engine {
namespace {

// A cache the registry only points at.
class idle_cache : public data_cache {
 public:
  stream_data_reader* open_reader() override { return nullptr; }
  void close_reader() override {}
  int cache_id() override { return 1; }
  const dl_task_info& info() override { return info_; }
  bool is_in_use() override { return false; }
  void close() override {}

 private:
  dl_task_info info_;
};

class CacheManagerTest : public ::testing::Test {
 protected:
  // The registry is process-wide, so without this its entries would still point at c1 and c2 after
  // the fixture is gone and leak into the next test.
  ~CacheManagerTest() override { cache_manager::Destroy(); }
  cache_manager* reg() { return cache_manager::GetInstance(); }
  std::set<data_cache*> released() {
    std::set<data_cache*> out;
    // Taking empties the registry's set, so a second call in a row reports nothing new.
    reg()->take_released(&out);
    return out;
  }
  idle_cache c1, c2;
};

TEST_F(CacheManagerTest, NamesMergeAndTheLastRemovalReleasesOnce) {
  reg()->add_name("a", &c1);
  reg()->add_name("b", &c1);
  std::set<data_cache*> all = {&c2};
  reg()->get_all(&all);
  EXPECT_EQ(all, std::set<data_cache*>{&c1});  // one entry, emptied first
  EXPECT_EQ(reg()->find_by_name("a"), &c1);
  EXPECT_EQ(reg()->find_by_name("b"), &c1);

  // c1 still has the name "b", so it is returned rather than released.
  EXPECT_EQ(reg()->remove_name("a"), &c1);
  EXPECT_EQ(reg()->find_by_name("a"), nullptr);
  EXPECT_EQ(reg()->find_by_name("b"), &c1);
  EXPECT_TRUE(released().empty());

  // Null here means the last key went and c1 was released; the later null for the same name means
  // no match. The released set shows the difference.
  EXPECT_EQ(reg()->remove_name("b"), nullptr);
  EXPECT_EQ(reg()->find_by_name("b"), nullptr);
  EXPECT_EQ(released(), std::set<data_cache*>{&c1});
  EXPECT_TRUE(released().empty());
  EXPECT_EQ(reg()->remove_name("b"), nullptr);  // no entry at all
  EXPECT_TRUE(released().empty());
}

TEST_F(CacheManagerTest, IdsKeysEraseAndFirstRegisteredWins) {
  reg()->add_name("x", &c1);
  // c1 and c2 now have separate entries that both hold "x".
  reg()->add_name("x", &c2);
  EXPECT_EQ(reg()->find_by_name("x"), &c1);

  data_cache_key key = data_cache_key::of_id(7);
  key.add_name("y");
  // c2 already has an entry, so the key is merged into it; with the next call it holds ids 7 and 9
  // and names "x" and "y".
  reg()->add_key(key, &c2);
  reg()->add_id(9, &c2);
  EXPECT_EQ(reg()->find_by_id(7), &c2);
  EXPECT_EQ(reg()->find_by_id(9), &c2);
  // Only an equal key matches remove_key.
  EXPECT_EQ(reg()->remove_key(key), nullptr);
  // Ids {7} and names {"y"} are just part of c2's key, so nothing was matched or stripped.
  EXPECT_TRUE(released().empty());
  // Rebuilds c2's complete key, which does match and releases it.
  data_cache_key whole = key;
  whole.add_name("x");
  whole.add_id(9);
  EXPECT_EQ(reg()->remove_key(whole), nullptr);
  EXPECT_EQ(released(), std::set<data_cache*>{&c2});
  EXPECT_EQ(reg()->find_by_name("x"), &c1);

  // Joins c1's entry, so erasing by "z" also takes "x" away.
  reg()->add_name("z", &c1);
  reg()->erase_name("z");  // the whole entry, not released
  EXPECT_EQ(reg()->find_by_name("x"), nullptr);
  EXPECT_TRUE(released().empty());
  std::set<data_cache*> all = {&c1};
  reg()->get_all(&all);
  EXPECT_TRUE(all.empty());
}

TEST_F(CacheManagerTest, DestroyForgetsEverythingAndANewRegistryIsEmpty) {
  reg()->add_name("a", &c1);
  reg()->add_name("b", &c2);
  // Puts c2 in the released set, so the test also shows that Destroy() drops that set.
  reg()->remove_name("b");
  cache_manager::Destroy();
  EXPECT_EQ(reg()->find_by_name("a"), nullptr);
  EXPECT_TRUE(released().empty());
}

}  // namespace
}  // namespace engine
