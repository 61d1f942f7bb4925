/*
 * Checks a string-keyed list that keeps its insertion order, finds keys through hash buckets and
 * picks entries by a bit mask in a chosen order, together with the item type that carries a queued
 * download. The tests put pointers to local items into the list, so it owns no values and an item
 * has to outlive its use there. One test pins the hash numbers, two cover linking and unlinking,
 * and two cover selection, first on hand-picked items and then against std::sort. The last one
 * checks that the extended item works on its own copy of the queued one.
 */
#include "engine/download/hash_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/download/dl_file_item.h"
#include "engine/download/dl_file_item_ex.h"

namespace engine {

namespace {

using item_list = hash_list<dl_file_item*>;

// The defaults give a READY item without an alternative destination; a non-empty alt changes where
// the item lands in size order.
dl_file_item make_item(uint64_t size,
                       uint32_t state = dl_file_item::READY,
                       const char16_t* alt = u"") {
  dl_file_item item;
  item.size = size;
  item.state = state;
  item.alt_destination = local_path(alt);
  return item;
}

// Follows the next links from the head, so it tests the chain alone; the buckets are tested apart
// through find and contains.
std::vector<std::string> keys_in_order(const item_list& list) {
  std::vector<std::string> keys;
  for (auto* n = list.head(); n; n = n->next)
    keys.push_back(n->key);
  return keys;
}

std::vector<uint64_t> sizes(const std::vector<dl_file_item*>& items) {
  std::vector<uint64_t> out;
  for (const dl_file_item* i : items)
    out.push_back(i->size);
  return out;
}

// For "ab" the steps are 97 * 131 + 98 = 12805, then 12805 - 10001 = 2804. The rows with bytes of
// 0x80 and above fail as soon as a byte is taken as unsigned, which depends on the platform's
// plain char unless the hash casts it.
TEST(HashList, HashTakesKeyBytesAsSignedNumbers) {
  // Expected values worked out by hand from h = h * 131 + (signed byte),
  // 32-bit wrap-around, top bit cleared, bucket = h % 10001.
  const struct {
    std::string key;
    uint32_t hash;
    uint32_t bucket;
  } cases[] = {
      {"", 0, 0},
      {"ab", 12805, 2804},
      {"\xFF", 2147483647, 8921},      // -1, all bits but the top
      {"\x80\x01", 2147466881, 2156},  // -128 * 131 + 1 (unsigned: 16769)
      {"\x7F\x80", 16509, 6508},       // 127 * 131 - 128
      {"\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF",
       1582443464, 5236},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the unprintable bytes, so a failing key can be told from the others in
    // the output.
    SCOPED_TRACE(testing::PrintToString(c.key));
    EXPECT_EQ(item_list::hash(c.key), c.hash);
    EXPECT_EQ(item_list::bucket_of(c.key), c.bucket);
  }
}

TEST(HashList, PutReplacesInPlaceAndRemoveKeepsTheOrder) {
  dl_file_item a = make_item(1), b = make_item(2), c = make_item(3),
               d = make_item(4), e = make_item(5);
  item_list list;
  EXPECT_FALSE(list.contains("a"));
  list.put("a", &a);
  list.put("b", &b);
  list.put("\x80\x01", &c);  // a key with negative bytes
  list.put("d", &d);
  // The second put of "b" must not add a node: the count stays at 4 and "b" stays second, while
  // find now answers e instead of b.
  list.put("b", &e);  // replaces b's value, keeps its place
  EXPECT_EQ(list.count(), 4u);
  EXPECT_EQ(keys_in_order(list),
            (std::vector<std::string>{"a", "b", "\x80\x01", "d"}));
  dl_file_item* found = nullptr;
  ASSERT_TRUE(list.find("b", &found));
  EXPECT_EQ(found, &e);
  ASSERT_TRUE(list.find("\x80\x01", &found));
  EXPECT_EQ(found, &c);
  EXPECT_FALSE(list.find("zz", &found));
  EXPECT_EQ(found, &c) << "a miss leaves the output alone";

  // Middle, head and tail are removed in turn because each mends different links; the one node
  // left must then be both head and tail.
  EXPECT_TRUE(list.remove("b"));  // middle
  EXPECT_FALSE(list.remove("b"));
  EXPECT_TRUE(list.remove("a"));  // head
  EXPECT_TRUE(list.remove("d"));  // tail
  EXPECT_EQ(keys_in_order(list), (std::vector<std::string>{"\x80\x01"}));
  EXPECT_EQ(list.head(), list.tail());
  EXPECT_TRUE(list.remove("\x80\x01"));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(list.tail(), nullptr);
  EXPECT_FALSE(list.contains("\x80\x01"));
  EXPECT_TRUE(a.size == 1 && e.size == 5) << "values are never touched";

  // Keys sharing a bucket ("" and a key hashing to a multiple of 10001 would
  // do; 10001 * 1 = 10001 = 76 * 131 + 45, so "L-" lands in bucket 0 too).
  ASSERT_EQ(item_list::bucket_of("L-"), item_list::bucket_of(""));
  // Removing the first of two keys in bucket 0 must unlink that node alone; if the whole bucket
  // were dropped, the find of "L-" below would fail.
  list.put("", &a);
  list.put("L-", &b);
  EXPECT_TRUE(list.remove(""));
  ASSERT_TRUE(list.find("L-", &found));
  EXPECT_EQ(found, &b);
}

TEST(HashList, RemoveAndNextDropsNodesDuringAWalk) {
  // The vector is filled completely before any address is taken, since a push_back that
  // reallocates would leave the list with dangling pointers.
  std::vector<dl_file_item> items;
  for (uint64_t i = 0; i < 6; ++i)
    items.push_back(make_item(i));
  item_list list;
  for (uint64_t i = 0; i < 6; ++i)
    list.put(std::string(1, static_cast<char>('a' + i)), &items[i]);
  // The loop header has no step: a removed node can't be asked for its next, so remove_and_next
  // hands back the successor. Sizes 0, 2 and 4 go, which are "a", "c" and "e".
  for (auto* n = list.head(); n;)
    n = n->value->size % 2 == 0 ? list.remove_and_next(n) : n->next;
  EXPECT_EQ(keys_in_order(list), (std::vector<std::string>{"b", "d", "f"}));
  EXPECT_EQ(list.count(), 3u);
  EXPECT_FALSE(list.contains("a"));
  EXPECT_FALSE(list.contains("e"));
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_FALSE(list.any_state(~0u));
}

TEST(HashList, SelectTopOrders) {
  dl_file_item s5 = make_item(5), s1 = make_item(1), s3 = make_item(3),
               alt9 = make_item(9, dl_file_item::READY, u"/tmp/elsewhere"),
               other = make_item(0, dl_file_item::DOWNLOADING);
  // The failure counts run against the sizes (size 1 has 7 failures, size 3 has none), so the two
  // orders can't be mistaken for each other.
  s5.download_failures = 2;
  s1.download_failures = 7;
  s3.download_failures = 0;
  alt9.download_failures = 4;
  s3.flags = dl_file_item::FLAG_BLOCKED;
  alt9.flags = dl_file_item::FLAG_BLOCKED;
  item_list list;
  list.put("5", &s5);
  list.put("1", &s1);
  list.put("3", &s3);

  std::vector<dl_file_item*> out;
  list.select_top(&out, 10, dl_file_item::READY, hash_list_word::state,
                  hash_list_order::size);
  EXPECT_EQ(sizes(out), (std::vector<uint64_t>{1, 3, 5}));

  list.put("9", &alt9);
  list.put("0", &other);
  out.clear();
  // The limit cuts after ordering: 9 and 1 are kept from 9, 1, 3, 5. The item of size 0 would beat
  // 1 but is DOWNLOADING, so the mask leaves it out.
  list.select_top(&out, 2, dl_file_item::READY, hash_list_word::state,
                  hash_list_order::size);
  EXPECT_EQ(sizes(out), (std::vector<uint64_t>{9, 1}))
      << "an alternative destination comes first, whatever its size";

  // Failure order gives the alternative destination no precedence: the counts 0, 2, 4, 7 put sizes
  // 3, 5, 9, 1 in that order. The limit of 10 applies to this call's matches and the 9, 1 already
  // in the vector stay in front.
  list.select_top(&out, 10, 514, hash_list_word::state,
                  hash_list_order::failure);
  EXPECT_EQ(sizes(out), (std::vector<uint64_t>{9, 1, 3, 5, 9, 1}))
      << "appended after what was there, by failure count";

  out.clear();
  list.select_top(&out, 10, dl_file_item::FLAG_BLOCKED, hash_list_word::flags,
                  hash_list_order::size);
  EXPECT_EQ(sizes(out), (std::vector<uint64_t>{9, 3}));

  out.clear();
  // A zero or negative limit selects nothing even with a mask of all bits, and a mask that matches
  // no item adds nothing either.
  list.select_top(&out, 0, ~0u, hash_list_word::state, hash_list_order::size);
  list.select_top(&out, -1, ~0u, hash_list_word::state, hash_list_order::size);
  list.select_top(&out, 5, dl_file_item::DONE, hash_list_word::state,
                  hash_list_order::size);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(list.any_state(dl_file_item::DOWNLOADING));
  EXPECT_FALSE(list.any_state(dl_file_item::DONE | dl_file_item::COPYING));
}

// The heap agrees with a full sort on many values: every prefix of the
// selection is the best of what matched.
TEST(HashList, SelectTopMatchesAFullSort) {
  // The fixed seed makes a failure repeatable. The three random() arguments of make_item may be
  // evaluated in any order, which does no harm because the expectations are computed from the
  // finished items.
  std::mt19937 random(29);
  std::vector<dl_file_item> items(997);
  item_list list;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i] = make_item(random() % 50, 1u << (random() % 4),
                         random() % 7 == 0 ? u"/x" : u"");
    items[i].download_failures = random() % 9;
    list.put(std::to_string(i), &items[i]);
  }
  const uint32_t mask = dl_file_item::READY | dl_file_item::RETRY_WAIT;
  // The first tuple member is "has no alternative destination"; false sorts before true, so such
  // items come first and size decides within each group.
  std::vector<std::tuple<bool, uint64_t>> expected_size;
  std::vector<uint32_t> expected_failures;
  for (const dl_file_item& i : items) {
    if (i.state & mask) {
      expected_size.emplace_back(i.alt_destination.empty(), i.size);
      expected_failures.push_back(i.download_failures);
    }
  }
  std::sort(expected_size.begin(), expected_size.end());
  std::sort(expected_failures.begin(), expected_failures.end());
  // The limits cover a single best entry, a partial selection and a limit above the 997 items,
  // where everything that matches must come back.
  for (int64_t k : {int64_t{1}, int64_t{37}, int64_t{5000}}) {
    SCOPED_TRACE(k);
    std::vector<dl_file_item*> by_size, by_failures;
    list.select_top(&by_size, k, mask, hash_list_word::state,
                    hash_list_order::size);
    list.select_top(&by_failures, k, mask, hash_list_word::state,
                    hash_list_order::failure);
    const size_t n = std::min<size_t>(k, expected_size.size());
    ASSERT_EQ(by_size.size(), n);
    ASSERT_EQ(by_failures.size(), n);
    for (size_t j = 0; j < n; ++j) {
      // Sort keys are compared, not pointers: with only 50 sizes and 9 failure counts there are
      // many ties, and the order among equal items is left open.
      EXPECT_EQ(std::make_tuple(by_size[j]->alt_destination.empty(),
                                by_size[j]->size),
                expected_size[j]);
      EXPECT_EQ(by_failures[j]->download_failures, expected_failures[j]);
    }
  }
}

TEST(DlFileItemEx, StartsInStateEightAndCarriesItsCopy) {
  dl_file_item queued = make_item(77);
  queued.content_hash = std::string(20, '\x01');
  dl_file_item_ex ex(queued, 3, server_path(u"/Docs/a.txt"));
  EXPECT_EQ(ex.state(), 8);
  EXPECT_EQ(ex.kind(), 3);
  EXPECT_EQ(ex.task(), nullptr);
  EXPECT_EQ(ex.path(), server_path(u"/Docs/a.txt"));

  ex.set_progress(-5, 1234);
  int64_t speed = 0;
  uint64_t received = 0;
  ex.get_progress(&speed, &received);
  EXPECT_EQ(speed, -5) << "widened with its sign";
  EXPECT_EQ(received, 1234u);

  ex.set_lan_received(600);
  ex.set_result(12, 404);
  // Marking twice still gives 1 below: the mark is a flag and not a counter.
  ex.mark();
  ex.mark();
  const dl_file_item_ex::result r = ex.get_result();
  EXPECT_EQ(r.marked, 1);
  EXPECT_EQ(r.result_state, 12);
  EXPECT_EQ(r.result_code, 404);
  EXPECT_EQ(r.lan_received, 600u);
  EXPECT_EQ(r.content_hash, queued.content_hash);
  EXPECT_EQ(ex.get_file().lan_received, 600u);
  EXPECT_EQ(queued.lan_received, 0u) << "the queue's item is a separate copy";
}

}  // namespace

}  // namespace engine
