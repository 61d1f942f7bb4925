// The commit scan's index of changed entries on its own: the puts kept apart
// for their content (keys only) against the walk's nodes, their moves between
// the two, and the orders the walk takes them in.
#include "engine/dispatcher/commit_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace engine {

namespace {

using kind = commit_index::kind;

// A key of the journal's form for `path` (letters upper-cased, "/" as 0x1F):
// the index compares keys as bytes, so any distinct bytes would do.
std::string key_of(const std::u16string& path) {
  std::string out;
  for (char16_t c : path)
    out += c == u'/' ? '\x1f'
                     : static_cast<char>(c >= u'a' && c <= u'z' ? c - 32 : c);
  return out;
}

std::vector<std::u16string> paths_of(const commit_index::put_set& set) {
  std::vector<std::u16string> out;
  for (const commit_index::node* n : set)
    out.push_back(n->path);
  return out;
}

// Each step sets or drops one path's entry, or holds a walked put back for
// its content; after each, where the entry is (walk, removals, kept apart or
// nowhere) and the counts agree with the expected place. Keys short enough
// for a slot of the kept-apart set and longer ones both.
TEST(CommitIndex, EachEntryIsWhereItsLastChangePutIt) {
  enum class op { set_put, set_waiting_put, set_removal, set_waiting_removal,
                  drop, hold };
  enum class place { walk, removal, apart, none };
  struct step {
    const char16_t* path;
    op what;
    place want;
  };
  const std::u16string long_name =
      u"/a folder with a long name/and a file within it.txt";
  const std::vector<step> steps = {
      {u"/a", op::set_waiting_put, place::apart},
      {u"/a", op::set_put, place::walk},
      {u"/a", op::hold, place::apart},
      {u"/a", op::set_waiting_put, place::apart},
      {u"/a", op::set_removal, place::removal},
      {u"/a", op::hold, place::removal},  // a removal is never held back
      {u"/a", op::set_waiting_removal, place::removal},
      {u"/a", op::set_waiting_put, place::apart},
      {u"/a", op::drop, place::none},
      {u"/a", op::drop, place::none},
      {long_name.c_str(), op::set_waiting_put, place::apart},
      {u"/b/c", op::set_put, place::walk},
      {long_name.c_str(), op::set_put, place::walk},
      {long_name.c_str(), op::hold, place::apart},
      {u"/b/c", op::set_waiting_put, place::apart},
      {long_name.c_str(), op::drop, place::none},
      {u"/b/c", op::set_put, place::walk},
      {u"/b/c", op::drop, place::none},
  };
  commit_index index;
  std::map<std::u16string, place> where;
  for (size_t i = 0; i < steps.size(); ++i) {
    const step& s = steps[i];
    const std::u16string path = s.path;
    const std::string key = key_of(path);
    switch (s.what) {
      case op::set_put:
        index.set(key, path, kind::put, false);
        break;
      case op::set_waiting_put:
        index.set(key, path, kind::put, true);
        break;
      case op::set_removal:
        index.set(key, path, kind::removal, false);
        break;
      case op::set_waiting_removal:
        index.set(key, path, kind::removal, true);
        break;
      case op::drop:
        index.drop(key);
        break;
      case op::hold: {
        commit_index::node* n = index.find(key);
        ASSERT_NE(n, nullptr) << i;
        index.hold_for_content(n);
        break;
      }
    }
    where[path] = s.want;
    size_t walk = 0, removal = 0, apart = 0;
    for (const auto& [p, at] : where) {
      const std::string k = key_of(p);
      commit_index::node* n = index.find(k);
      walk += at == place::walk;
      removal += at == place::removal;
      apart += at == place::apart;
      EXPECT_EQ(index.waits_for_content(k), at == place::apart) << i;
      EXPECT_EQ(n != nullptr, at == place::walk || at == place::removal) << i;
      EXPECT_EQ(index.find_walked_put(p) != nullptr, at == place::walk) << i;
      if (n) {
        EXPECT_EQ(n->key, k) << i;
        EXPECT_EQ(n->path, p) << i;
        EXPECT_EQ(n->what, at == place::walk ? kind::put : kind::removal) << i;
      }
    }
    EXPECT_EQ(index.walked_puts().size(), walk) << i;
    EXPECT_EQ(index.removals().size(), removal) << i;
    EXPECT_EQ(index.waiting_for_content(), apart) << i;
    EXPECT_EQ(index.size(), walk + removal + apart) << i;
  }
  index.set(key_of(u"/x"), u"/x", kind::put, true);
  index.set(key_of(u"/y"), u"/y", kind::put, false);
  index.clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_FALSE(index.waits_for_content(key_of(u"/x")));
  EXPECT_EQ(index.find(key_of(u"/y")), nullptr);
  EXPECT_FALSE(index.valid());
}

// Many files, most of them waiting, a share released into the walk and held
// back again in a seeded order: the walk holds exactly the released ones in
// path order, the rest are kept apart, and the removals come deepest first
// (one depth in key order).
TEST(CommitIndex, ManyWaitingPutsAndTheWalksOrders) {
  commit_index index;
  std::map<std::u16string, bool> walked;  // path -> in the walk
  std::mt19937 random(7);
  auto path_of = [](size_t i) {
    std::u16string p = u"/p" + std::u16string(1, u'a' + i % 7) + u"/d";
    for (char c : std::to_string(i / 9))
      p += static_cast<char16_t>(c);
    p += u"/f";
    for (char c : std::to_string(i))
      p += static_cast<char16_t>(c);
    return p + (i % 5 == 0 ? u" with a name past a slot.bin" : u".bin");
  };
  for (size_t i = 0; i < 5000; ++i) {
    index.set(key_of(path_of(i)), path_of(i), kind::put, true);
    walked[path_of(i)] = false;
  }
  for (size_t round = 0; round < 20000; ++round) {
    const std::u16string p = path_of(random() % 5000);
    if (random() % 3 != 0) {
      index.set(key_of(p), p, kind::put, false);
      walked[p] = true;
    } else if (commit_index::node* n = index.find(key_of(p))) {
      index.hold_for_content(n);
      walked[p] = false;
    }
  }
  std::vector<std::u16string> want;
  size_t apart = 0;
  for (const auto& [p, in_walk] : walked) {
    if (in_walk)
      want.push_back(p);
    else
      ++apart;
    EXPECT_EQ(index.waits_for_content(key_of(p)), !in_walk);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(paths_of(index.walked_puts()), want);
  EXPECT_EQ(index.waiting_for_content(), apart);
  EXPECT_GT(apart, 500u);
  EXPECT_GT(want.size(), 500u);

  const std::vector<std::u16string> removed = {u"/r/b", u"/r", u"/r/a/x",
                                               u"/r/a", u"/r/c/yy"};
  for (const std::u16string& p : removed)
    index.set(key_of(p), p, kind::removal, false);
  std::vector<std::u16string> order;
  for (const commit_index::node* n : index.removals())
    order.push_back(n->path);
  const std::vector<std::u16string> deepest_first = {
      u"/r/c/yy", u"/r/a/x", u"/r/a", u"/r/b", u"/r"};
  EXPECT_EQ(order, deepest_first);
}

}  // namespace

}  // namespace engine
