/*
 * Checks the record defaults, the two path orders, the path hash and the journal tests against
 * hand-worked values, and also the reset of the dispatcher's account record. The journal cases run
 * from a table in which one row sets both halves of an entry and lists the answer of each
 * predicate, so a change to one state code shows up beside the others.
 */
#include "engine/records/dispatcher_records.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"

namespace engine {

namespace {

// Fills the record, copies it and resets only the copy, which shows both what a reset clears and
// that the two share no state.
TEST(DispatcherRecordsTest, AccountResetKeepsTheTokens) {
  account_info a;
  EXPECT_EQ(a.user_id, 0);
  EXPECT_TRUE(a.text_e.empty() && a.text_f.empty() && a.session_id.empty());
  a.user_name = "ann";
  a.second_text = "x";
  a.user_id = 7;
  // The explicit length keeps both bytes; built from the literal alone, the string would end at
  // the leading NUL and be empty.
  a.session_id = std::string("\0\1", 2);
  a.used_space = 5;
  a.total_space = 9;
  a.access_token = "AT";
  a.refresh_token = "RT";
  a.text_e = "a@x.cn";
  a.text_f = "138";
  a.value_a = 3;
  account_info copy = a;
  EXPECT_EQ(copy.session_id, a.session_id);
  EXPECT_EQ(copy.text_f, "138");
  EXPECT_EQ(copy.value_a, 3u);
  copy.reset();
  EXPECT_EQ(copy.access_token, "AT");
  EXPECT_EQ(copy.refresh_token, "RT");
  EXPECT_TRUE(copy.user_name.empty() && copy.second_text.empty() &&
              copy.session_id.empty() && copy.text_e.empty() &&
              copy.text_f.empty());
  EXPECT_EQ(copy.user_id, 0);
  EXPECT_EQ(copy.used_space, 0);
  EXPECT_EQ(copy.total_space, 0);
  EXPECT_EQ(a.user_name, "ann") << "the original is untouched";
}

TEST(DispatcherRecordsTest, Defaults) {
  EXPECT_EQ(tree_request_option().first, 1);
  EXPECT_EQ(tree_request_option().second, 0);
  EXPECT_EQ(numbered_path().number, 1);
  const download_entry d;
  EXPECT_EQ(d.kind, 1);
  EXPECT_EQ(d.is_dir, 255);
  EXPECT_EQ(download_entry::no_block_hash(), std::string(20, '\xFF'));
  const update_entry u;
  // The three fields are unsigned, so their sum is 0 only when each of them is 0.
  EXPECT_EQ(u.kind + u.flag_b + u.flag_c, 0);
  EXPECT_EQ(u.value, 0);
  EXPECT_TRUE(u.path.empty());
}

// Longer paths first; paths of one length by their elements.
TEST(DispatcherRecordsTest, UpdateEntryOrder) {
  auto entry = [](std::u16string p) {
    update_entry e;
    e.path = std::move(p);
    return e;
  };
  std::set<update_entry, update_entry_order> set;
  for (const char16_t* p : {u"/b", u"/a/b/c", u"/a", u"/zz", u"/a/b"})
    set.insert(entry(p));
  std::vector<std::u16string> order;
  for (const update_entry& e : set)
    order.push_back(e.path);
  // The lengths run 6, 4, 3, 2, 2. "/zz" precedes "/a" because length outranks the letters, which
  // decide only between "/a" and "/b".
  EXPECT_EQ(order, (std::vector<std::u16string>{u"/a/b/c", u"/a/b", u"/zz",
                                                u"/a", u"/b"}));

  // The lengths are 2, 8, 2 and 4, so the two longer paths move ahead of "/x" and "/y".
  std::vector<update_entry> list = {entry(u"/x"), entry(u"/long/er"),
                                    entry(u"/y"), entry(u"/mid")};
  sort_longer_path_first(list);
  EXPECT_EQ(list[0].path, u"/long/er");
  EXPECT_EQ(list[1].path, u"/mid");
  EXPECT_EQ(list[2].path, u"/x") << "equal lengths keep their order";
  EXPECT_EQ(list[3].path, u"/y");
}

// h = h * 131 + signed byte, wrapping at 32 bits, top bit cleared.
TEST(DispatcherRecordsTest, ServerPathHash) {
  EXPECT_EQ(server_path_hash(""), 0u);
  EXPECT_EQ(server_path_hash("a"), 97u);
  EXPECT_EQ(server_path_hash("ab"), 97u * 131 + 98);
  // A byte above 0x7F counts negative: 0xE4 is -28.
  EXPECT_EQ(server_path_hash("\xE4"), 0x7FFFFFE4u);
  // Long enough to wrap: worked out by hand in 64 bits, then masked.
  uint64_t h = 0;
  // Masking at each step keeps h below 2^32, so the product with 131 fits easily in 64 bits.
  for (char c : std::string("/photos/2020/holiday/beach.jpg"))
    h = (h * 131 + static_cast<uint64_t>(static_cast<int64_t>(c))) &
        0xFFFFFFFFu;
  EXPECT_EQ(server_path_hash("/photos/2020/holiday/beach.jpg"),
            static_cast<uint32_t>(h & 0x7FFFFFFFu));
  // 97 * 131 + 98 is 12805, which leaves bucket 2804.
  EXPECT_EQ(server_path_bucket("ab"), (97u * 131 + 98) % 10001);
}

TEST(DispatcherRecordsTest, JournalEntryTests) {
  struct row {
    uint8_t local_state, local_dir, updated_state, updated_dir;
    bool folder, changed, is_new, empty, pending, updated_new;
  };
  // The second and third rows have local kind 255, so the updated kind decides: 1 is a folder, 0
  // is not. In the last row the known local kind 0 overrules the updated 1.
  const row rows[] = {
      {0, 1, 0, 0, true, false, false, true, false, false},
      {2, 255, 4, 1, true, true, false, false, true, false},
      {3, 255, 5, 0, false, true, false, false, true, false},
      {6, 0, 6, 1, false, false, true, false, false, true},
  };
  for (const row& r : rows) {
    file_journal_entry e;
    e.local.state = r.local_state;
    e.local.dir = r.local_dir;
    e.updated.state = r.updated_state;
    e.updated.dir = r.updated_dir;
    EXPECT_EQ(journal_is_folder(e), r.folder);
    EXPECT_EQ(journal_local_changed(e), r.changed);
    EXPECT_EQ(journal_local_new(e), r.is_new);
    EXPECT_EQ(journal_local_empty(e), r.empty);
    EXPECT_EQ(journal_updated_pending(e), r.pending);
    EXPECT_EQ(journal_updated_new(e), r.updated_new);
  }
}

}  // namespace

}  // namespace engine
