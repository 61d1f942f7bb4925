#include "engine/content_manager/seen_records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_record.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/database/journal_entry_states.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

using namespace journal_test;

class JournalSeenRecords : public JournalFixture {
 protected:
  // What the start-up comparison does: the watch begun, every record read
  // (as stored) and the ones seen_records keeps handed over.
  void read_all() {
    const uint64_t round = tree_.begin_seen_records();
    std::vector<seen_records::record> kept;
    std::vector<std::pair<std::string, std::string>> records;
    std::string from;
    while (tree_.read_records(from, 100, &records)) {
      for (const auto& [key, value] : records) {
        file_journal_entry e;
        decode_journal_entry_without_blocks(value, &e);
        seen_records::record r;
        if (journal_key(e.path) == key && seen_records::keep(key, e, &r))
          kept.push_back(r);
      }
      from = records.back().first + '\0';
    }
    tree_.complete_seen_records(round, std::move(kept));
  }
  file_journal_entry committed(const char16_t* path,
                               int64_t size,
                               std::string id,
                               int64_t ns = 0) {
    file_journal_entry e = record(path, kLocalStateCommitted);
    e.local.size = size;
    e.local.fj_hash = std::move(id);
    e.local.ns = ns;
    return e;
  }
};

const std::string kId(20, '\x5a');
const std::string kEmptyId(20, '\xff');

// Each listed put is answered from the comparison's read only where that
// record would make the update take it as nothing new (committed here, no
// cloud version waiting, the same kind, size, content id and namespace,
// the path spelled as stored) and nothing wrote its key since; the journal
// decides every other.
TEST_F(JournalSeenRecords, OnlyACommittedVersionReadAndNotWrittenSinceAnswers) {
  put(committed(u"/a.txt", 5, kId));
  file_journal_entry folder = record(u"/d", kLocalStateCommitted, 0, 1);
  put(folder);
  put(committed(u"/d/b.txt", 5, kId));
  put(committed(u"/ns7.txt", 5, kId, 7));
  put(committed(u"/unset_ns.txt", 5, kId, -1));
  put(committed(u"/empty.txt", 0, kEmptyId));
  put(committed(u"/no_id.txt", 5, ""));
  file_journal_entry waits = committed(u"/waits.txt", 5, kId);
  waits.updated.state = kUpdatedStatePending;
  put(waits);
  file_journal_entry failed = committed(u"/failed.txt", 5, kId);
  failed.updated.state = kUpdatedStateFailed;
  put(failed);
  file_journal_entry edited = committed(u"/edited.txt", 5, kId);
  edited.local.state = kLocalStatePending;
  put(edited);
  put(committed(u"/rewritten.txt", 5, kId));
  put(committed(u"/updated.txt", 5, kId));
  put(record(u"/gone", kLocalStateCommitted, 0, 1));
  put(committed(u"/gone/c.txt", 5, kId));
  put(committed(u"/batch.txt", 5, kId));
  put(committed(u"/later.txt", 5, kId));

  read_all();
  // Written after the read: as it was, through each kind of write.
  put(committed(u"/rewritten.txt", 5, kId));
  ASSERT_TRUE(tree_.update_entry(
      sp(u"/updated.txt"), [](file_journal_entry&, bool) { return true; }));
  ASSERT_TRUE(tree_.delete_subtree(sp(u"/gone")));
  ASSERT_TRUE(tree_.put_new_entries({committed(u"/batch.txt", 5, kId)}));
  // A record made after the read is not answered for either.
  put(committed(u"/new.txt", 5, kId));

  const std::string hex_lower(40, '5');
  std::string hex_a = hex_lower;
  for (size_t i = 1; i < 40; i += 2)
    hex_a[i] = 'a';
  std::string hex_upper = hex_a;
  for (char& c : hex_upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct listed_case {
    const char16_t* path;
    bool is_dir;
    int64_t size;
    std::string id;
    int64_t ns;
    bool answered;
  };
  const listed_case cases[] = {
      {u"/a.txt", false, 5, kId, 0, true},
      {u"/a.txt", false, 5, hex_a, 0, true},
      {u"/a.txt", false, 5, hex_upper, 0, false},  // not the same text
      {u"/a.txt", false, 6, kId, 0, false},
      {u"/a.txt", false, 5, std::string(20, '\x5b'), 0, false},
      {u"/a.txt", false, 5, kId, 3, false},
      {u"/a.txt", true, 0, "", 0, false},
      {u"/A.txt", false, 5, kId, 0, false},  // another spelling: read
      {u"/d", true, 0, "", 0, true},
      {u"/d", false, 5, kId, 0, false},
      {u"/d/b.txt", false, 5, kId, 0, true},
      {u"/ns7.txt", false, 5, kId, 7, true},
      {u"/ns7.txt", false, 5, kId, 0, false},
      {u"/unset_ns.txt", false, 5, kId, 0, true},
      {u"/empty.txt", false, 0, kEmptyId, 0, true},
      {u"/no_id.txt", false, 5, "", 0, false},
      {u"/waits.txt", false, 5, kId, 0, false},
      {u"/failed.txt", false, 5, kId, 0, false},
      {u"/edited.txt", false, 5, kId, 0, false},
      {u"/rewritten.txt", false, 5, kId, 0, false},
      {u"/updated.txt", false, 5, kId, 0, false},
      {u"/gone", true, 0, "", 0, false},
      {u"/gone/c.txt", false, 5, kId, 0, false},
      {u"/batch.txt", false, 5, kId, 0, false},
      {u"/new.txt", false, 5, kId, 0, false},
      {u"/later.txt", false, 5, kId, 0, true},
      {u"/never.txt", false, 5, kId, 0, false},
  };
  for (const listed_case& c : cases) {
    EXPECT_EQ(c.answered,
              tree_.seen_unchanged(
                  c.path, seen_records::listed_image(c.path, c.is_dir, c.size,
                                                     c.id, c.ns)))
        << platform::utf16_to_utf8(c.path) << " " << c.id.size() << " "
        << c.size << " " << c.ns << " " << c.is_dir;
  }

  // Dropped (the update was taken in): nothing answers, nothing is noted.
  tree_.drop_seen_records();
  EXPECT_FALSE(tree_.seen_unchanged(
      u"/later.txt",
      seen_records::listed_image(u"/later.txt", false, 5, kId, 0)));
  EXPECT_EQ(0u, tree_.seen_record_count());
}

// The records go with the journal they were read from, with a round begun
// again before the read's end, and once more keys were written than the
// watch keeps.
TEST_F(JournalSeenRecords, TheRecordsGoWithTheJournalAnotherRoundAndTooManyWrites) {
  put(committed(u"/a.txt", 5, kId));
  const uint64_t a_image =
      seen_records::listed_image(u"/a.txt", false, 5, kId, 0);

  read_all();
  ASSERT_TRUE(tree_.seen_unchanged(u"/a.txt", a_image));
  tree_.close();
  ASSERT_TRUE(tree_.open(config()));
  EXPECT_FALSE(tree_.seen_unchanged(u"/a.txt", a_image)) << "reopened";

  read_all();
  ASSERT_TRUE(tree_.seen_unchanged(u"/a.txt", a_image));
  // A read handed over for a round that another began after it.
  const uint64_t first = tree_.begin_seen_records();
  tree_.begin_seen_records();
  seen_records::record r;
  file_journal_entry stored;
  ASSERT_TRUE(tree_.get_entry_without_blocks(sp(u"/a.txt"), &stored));
  stored.local.state = kLocalStateCommitted;
  ASSERT_TRUE(seen_records::keep(journal_key(stored.path), stored, &r));
  tree_.complete_seen_records(first, {r});
  EXPECT_FALSE(tree_.seen_unchanged(u"/a.txt", a_image)) << "stale round";

  // The watch alone, past its bound.
  seen_records seen;
  const uint64_t round = seen.begin();
  seen.complete(round, {r});
  ASSERT_TRUE(seen.unchanged(u"/a.txt", a_image));
  for (size_t i = 0; i < seen_records::kMostWritten; ++i)
    seen.written("other" + std::to_string(i));
  EXPECT_TRUE(seen.unchanged(u"/a.txt", a_image)) << "at the bound";
  seen.written("one more");
  EXPECT_FALSE(seen.unchanged(u"/a.txt", a_image)) << "past the bound";
  EXPECT_FALSE(seen.watching());
  // A read that keeps nothing ends the watch.
  const uint64_t empty = seen.begin();
  seen.complete(empty, {});
  EXPECT_FALSE(seen.watching());
}

}  // namespace

}  // namespace engine
