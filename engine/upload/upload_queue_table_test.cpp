#include "engine/upload/upload_queue_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/upload/request_gate.h"
#include "tests/kit/fake_clock.h"

namespace engine {

namespace {

using record = upload_file_record;

record make_record(uint64_t size, uint32_t state, bool priority = false) {
  record r;
  r.size = size;
  r.state = state;
  r.priority = priority;
  return r;
}

// Queues `r` under `key` (the table keys a record by its path key).
void put(upload_queue_table* table, std::string_view key, record* r) {
  r->path_key = key;
  table->insert(r);
}

std::vector<record*> every_record(const upload_queue_table& table) {
  std::vector<record*> out;
  table.for_each([&out](record* r) { out.push_back(r); });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<record*> every_record_of(std::vector<record*> records) {
  std::sort(records.begin(), records.end());
  return records;
}

std::vector<uint64_t> sizes(const std::vector<record*>& records) {
  std::vector<uint64_t> out;
  for (const record* r : records)
    out.push_back(r->size);
  return out;
}

TEST(UploadQueueTable, InsertReplacesInPlace) {
  record a = make_record(1, record::UP_NEW), b = make_record(2, record::UP_NEW),
         c = make_record(3, record::UP_NEW);
  upload_queue_table table;
  EXPECT_TRUE(table.empty());
  EXPECT_FALSE(table.contains("\xFF\xFE"));
  put(&table, "\xFF\xFE", &a);  // digest bytes above 0x7F
  put(&table, "k2", &b);
  put(&table, "\xFF\xFE", &c);
  EXPECT_EQ(table.size(), 2u);
  record* found = nullptr;
  ASSERT_TRUE(table.find("\xFF\xFE", &found));
  EXPECT_EQ(found, &c);
  EXPECT_EQ(every_record(table), every_record_of({&b, &c}));
  EXPECT_EQ(a.path_key, "\xFF\xFE") << "the record left is not changed";

  EXPECT_FALSE(table.erase("nope"));
  EXPECT_TRUE(table.erase("\xFF\xFE"));
  EXPECT_EQ(table.size(), 1u);
  EXPECT_FALSE(table.find("\xFF\xFE", &found));
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(a.size + b.size + c.size, 6u) << "records are the caller's";

  // A record queued under a queued key takes that key's place in the queue
  // order: before a record of equal size queued after the first.
  record first = make_record(7, record::UP_READY),
         second = make_record(7, record::UP_READY),
         again = make_record(7, record::UP_READY);
  put(&table, "x", &first);
  put(&table, "y", &second);
  put(&table, "x", &again);
  std::vector<record*> out;
  table.select(record::UP_READY, 0, &out);
  EXPECT_EQ(out, (std::vector<record*>{&again, &second}));
  first.state = record::UP_STORED;  // no longer the table's business
  EXPECT_FALSE(table.any_in(record::UP_STORED));
}

TEST(UploadQueueTable, SelectServesPriorityThenSmallerSize) {
  record big_priority = make_record(1 << 20, record::UP_READY, true);
  record small = make_record(1 << 10, record::UP_READY);
  record smaller = make_record(10, record::UP_UPLOAD_ERROR);
  record huge = make_record(uint64_t{1} << 40, record::UP_READY);
  record stored = make_record(1, record::UP_STORED);
  upload_queue_table table;
  put(&table, "a", &small);
  put(&table, "b", &huge);
  put(&table, "c", &big_priority);
  put(&table, "d", &smaller);
  put(&table, "e", &stored);

  std::vector<record*> out = {&stored};
  table.select(record::UP_READY, 1, &out);
  EXPECT_EQ(sizes(out), (std::vector<uint64_t>{1 << 20}))
      << "the out list is emptied first; priority beats size";

  table.select(record::UP_READY | record::UP_UPLOAD_ERROR, 0, &out);
  EXPECT_EQ(sizes(out),
            (std::vector<uint64_t>{1 << 20, 10, 1 << 10, uint64_t{1} << 40}))
      << "N = 0 selects every match";

  table.select(record::UP_READY, 99, &out);
  EXPECT_EQ(out.size(), 3u);

  table.select(record::UP_COMMIT_ASKED, 0, &out);
  EXPECT_TRUE(out.empty());
  table.select(record::UP_READY, -3, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(table.any_in(record::UP_STORED | record::UP_COMMIT_ASKED));
  EXPECT_FALSE(table.any_in(record::UP_COMMIT_ASKED));
}

// The selection keeps only the best n while it walks; what it answers must
// be the first n of the whole queue put in service order, equal records in
// queue order, for every n and mask.
TEST(UploadQueueTable, BoundedSelectionMatchesTheFullOrder) {
  std::vector<record> records;
  for (uint32_t i = 0; i < 300; ++i) {
    records.push_back(make_record((i * 7919u) % 13,
                                  i % 3 ? record::UP_READY : record::UP_NEW,
                                  i % 11 == 0));
  }
  upload_queue_table table;
  for (size_t i = 0; i < records.size(); ++i)
    put(&table, "k" + std::to_string(i), &records[i]);
  for (const uint32_t mask :
       {uint32_t{record::UP_READY}, record::UP_READY | record::UP_NEW}) {
    std::vector<record*> expected;
    for (record& r : records) {
      if (r.state & mask)
        expected.push_back(&r);
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const record* a, const record* b) {
                       if (a->priority != b->priority)
                         return a->priority;
                       return a->size < b->size;
                     });
    for (const int64_t n : {1, 2, 50, 199, 200, 1000}) {
      SCOPED_TRACE(testing::Message() << "mask " << mask << " n " << n);
      std::vector<record*> out;
      table.select(mask, n, &out);
      const size_t want = std::min(expected.size(), static_cast<size_t>(n));
      EXPECT_EQ(
          out, std::vector<record*>(expected.begin(), expected.begin() + want));
    }
    std::vector<record*> all;
    table.select(mask, 0, &all);
    EXPECT_EQ(all, expected);
  }
}

// The table keeps each state's records in order as they move: after any
// mix of state changes, removals and re-queueing under a known key, its
// answers equal a walk over the queue in queue order.
TEST(UploadQueueTable, AnswersFollowEveryStateChange) {
  constexpr uint32_t kStates[] = {
      record::UP_NEW,         record::UP_INSTANT_ASKED, record::UP_READY,
      record::UP_UPLOADING,   record::UP_STORED,        record::UP_SAME_CONTENT,
      record::UP_BLOCKS_SENT, record::UP_FILE_ID_ASKED};
  constexpr uint32_t kMasks[] = {
      record::UP_NEW, record::UP_READY | record::UP_UPLOADING,
      record::UP_INSTANT_ASKED | record::UP_NEW | record::UP_STORED,
      record::UP_READ_ERROR, ~0u};
  std::vector<std::unique_ptr<record>> records;
  // The queue as the table should hold it: keys and records in queue order,
  // a record queued under a queued key in that key's place.
  std::vector<std::pair<std::string, record*>> queue;
  // Keys of which a third share one bucket, so that records are chained,
  // found, replaced and taken out anywhere in a chain.
  std::vector<std::string> keys;
  const uint32_t shared = hash_list_hash("c0") % kHashListBuckets;
  for (uint32_t i = 0; keys.size() < 20; ++i) {
    const std::string key = "c" + std::to_string(i);
    if (hash_list_hash(key) % kHashListBuckets == shared)
      keys.push_back(key);
  }
  for (int i = 0; i < 40; ++i)
    keys.push_back(std::string("k").append(std::to_string(i)));
  upload_queue_table table;
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 3000; ++step) {
    const uint32_t what = next(10);
    const std::string& key = keys[next(keys.size())];
    record* present = nullptr;
    table.find(key, &present);
    if (what < 3 || !present) {
      // A new record, or another record under a queued key.
      records.push_back(std::make_unique<record>(make_record(
          next(20), kStates[next(std::size(kStates))], next(7) == 0)));
      put(&table, key, records.back().get());
      auto queued = std::find_if(queue.begin(), queue.end(),
                                 [&](const auto& e) { return e.first == key; });
      if (queued != queue.end())
        queued->second = records.back().get();  // its place kept
      else
        queue.emplace_back(key, records.back().get());
    } else if (what < 9) {
      present->state = kStates[next(std::size(kStates))];
    } else {
      table.erase(key);
      queue.erase(std::find_if(queue.begin(), queue.end(),
                               [&](const auto& e) { return e.first == key; }));
      present->state = record::UP_READY;  // no longer the table's business
    }
    if (step % 50 != 49)
      continue;
    ASSERT_EQ(table.size(), queue.size());
    for (const auto& [queued_key, queued] : queue) {
      record* found = nullptr;
      ASSERT_TRUE(table.find(queued_key, &found));
      EXPECT_EQ(found, queued);
    }
    for (const uint32_t mask : kMasks) {
      std::vector<record*> expected;
      for (const auto& [queued_key, queued] : queue) {
        if (queued->state & mask)
          expected.push_back(queued);
      }
      std::stable_sort(expected.begin(), expected.end(),
                       [](const record* a, const record* b) {
                         if (a->priority != b->priority)
                           return a->priority;
                         return a->size < b->size;
                       });
      SCOPED_TRACE(testing::Message() << "step " << step << " mask " << mask);
      std::vector<record*> out;
      table.select(mask, 0, &out);
      ASSERT_EQ(out, expected);
      table.select(mask, 3, &out);
      EXPECT_EQ(out,
                std::vector<record*>(
                    expected.begin(),
                    expected.begin() + std::min<size_t>(3, expected.size())));
      EXPECT_EQ(table.count_in(mask), expected.size());
      EXPECT_EQ(table.any_in(mask), !expected.empty());
      EXPECT_EQ(table.best_of(mask, record::UP_STORED),
                expected.empty() ? table.best_of(record::UP_STORED, 0)
                                 : expected.front());
    }
  }
  // Cleared, the records no longer report to the table.
  record* last = records.back().get();
  table.clear();
  last->state = record::UP_STORED;
  EXPECT_FALSE(table.any_in(~0u));
  EXPECT_EQ(table.count_in(~0u), 0u);
}

// A first sync's worth of records: the buckets grow twice on the way, and
// every record is still found, replaced and taken out under its key, each
// visited once, in its place in the service order.
TEST(UploadQueueTable, ATableOfManyRecordsFindsEachOne) {
  constexpr size_t kRecords = 45000;  // past 2 x 10001 and 2 x 20003
  std::vector<record> records;
  records.reserve(kRecords + 1);
  upload_queue_table table;
  for (size_t i = 0; i < kRecords; ++i) {
    records.push_back(make_record(i % 7, record::UP_NEW));
    put(&table, "/f" + std::to_string(i), &records.back());
  }
  ASSERT_EQ(table.size(), kRecords);
  for (size_t i = 0; i < kRecords; ++i) {
    record* found = nullptr;
    ASSERT_TRUE(table.find("/f" + std::to_string(i), &found)) << i;
    ASSERT_EQ(found, &records[i]);
  }
  EXPECT_EQ(every_record(table).size(), kRecords);
  // Another record under a queued key takes that key's place.
  records.push_back(make_record(0, record::UP_NEW));
  put(&table, "/f7", &records.back());
  std::vector<record*> first;
  table.select(record::UP_NEW, 2, &first);
  EXPECT_EQ(first, (std::vector<record*>{&records[0], &records.back()}))
      << "size 0, then queued first";
  for (size_t i = 0; i < kRecords; i += 2)
    ASSERT_TRUE(table.erase("/f" + std::to_string(i)));
  EXPECT_EQ(table.size(), kRecords / 2);
  EXPECT_FALSE(table.contains("/f0"));
  EXPECT_TRUE(table.contains("/f1"));
  EXPECT_FALSE(table.contains("/f" + std::to_string(kRecords)));
  EXPECT_EQ(table.count_in(record::UP_NEW), kRecords / 2);
  table.clear();
}

TEST(UploadQueueTable, BestOfPrefersTheFirstSetOfStates) {
  record asked_big = make_record(900, record::UP_INSTANT_ASKED);
  record asked_small = make_record(800, record::UP_INSTANT_ASKED);
  record fresh_tiny = make_record(1, record::UP_NEW);
  record fresh_priority = make_record(5, record::UP_NEW, true);
  record stored = make_record(0, record::UP_STORED);
  const struct {
    std::vector<record*> queued;
    record* expected;
  } cases[] = {
      {{}, nullptr},
      {{&stored}, nullptr},
      {{&fresh_tiny, &asked_big, &asked_small}, &asked_small},
      {{&fresh_tiny, &fresh_priority, &stored}, &fresh_priority},
      {{&fresh_tiny, &stored}, &fresh_tiny},
      {{&asked_big, &fresh_priority}, &asked_big},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    upload_queue_table table;
    for (size_t k = 0; k < cases[i].queued.size(); ++k)
      put(&table, std::string("k").append(std::to_string(k)),
          cases[i].queued[k]);
    EXPECT_EQ(table.best_of(record::UP_INSTANT_ASKED, record::UP_NEW),
              cases[i].expected);
  }
}

TEST(RequestGate, WaitsDoubleFromTheRequestStartUpToTheCap) {
  test_kit::fake_clock clock(0xFFFF0000u);  // the waits cross the tick wrap
  const struct {
    uint32_t failures;
    uint32_t wait_ms;
  } cases[] = {{1, 10000}, {2, 20000}, {3, 40000}, {4, 80000},
               {5, 90000}, {6, 90000}, {30, 90000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    request_gate gate;
    EXPECT_TRUE(gate.may_send());
    for (uint32_t i = 1; i < c.failures; ++i) {
      gate.begin();
      gate.fail();
    }
    const uint32_t start = clock.now();
    gate.begin();
    EXPECT_FALSE(gate.may_send()) << "busy";
    clock.advance(3000);  // the request takes 3 s to fail
    gate.fail();
    EXPECT_EQ(gate.failures(), c.failures);
    clock.set(start + c.wait_ms - 1);
    EXPECT_FALSE(gate.may_send());
    clock.set(start + c.wait_ms);
    EXPECT_TRUE(gate.may_send()) << "counted from the start, not the failure";
    gate.begin();
    gate.succeed();
    EXPECT_EQ(gate.failures(), 0u);
    EXPECT_TRUE(gate.may_send());
  }
}

TEST(RequestGate, AnAgeBeyondHalfTheTickRangeStillOpens) {
  test_kit::fake_clock clock(100);
  request_gate gate;
  gate.begin();
  gate.fail();
  clock.advance(0x80000000u + 5);  // a signed difference would be negative
  EXPECT_TRUE(gate.may_send());
}

}  // namespace

}  // namespace engine
