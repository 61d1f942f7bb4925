#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_record.h"
#include "engine/content_manager/journal_row_source.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/database/engine_constants.h"
#include "engine/database/filecache.h"
#include "engine/database/journal_entry_states.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

using namespace journal_test;
namespace fs = std::filesystem;

using JournalSubtree = JournalFixture;

template <typename List>
std::vector<std::u16string> texts(const List& paths) {
  std::vector<std::u16string> out;
  for (const server_path& p : paths)
    out.push_back(p.str());
  return out;
}

std::vector<std::u16string> entry_paths(
    const std::vector<file_journal_entry>& entries) {
  std::vector<std::u16string> out;
  for (const file_journal_entry& e : entries)
    out.push_back(e.path.str());
  return out;
}

using paths = std::vector<std::u16string>;

TEST_F(JournalSubtree, Listings) {
  put(record(u"/a", 1, 0, 1));
  put(record(u"/a/b", 1, 4, 1));
  put(record(u"/a/b/deep", 6, 0));
  put(record(u"/a/gone", 6, 6));
  put(record(u"/a/cloud", 0, 4));
  put(record(u"/a b", 1));
  put(record(u"/c", 0, 6));

  std::vector<file_journal_entry> list = {record(u"/stale", 1)};
  EXPECT_TRUE(tree_.list_children(record(u"/", 1, 0, 1), &list));
  EXPECT_EQ(entry_paths(list), (paths{u"/a", u"/a b", u"/c"}));
  EXPECT_TRUE(tree_.list_children(record(u"/a", 1, 0, 1), &list));
  EXPECT_EQ(entry_paths(list), (paths{u"/a/b", u"/a/cloud", u"/a/gone"}));
  EXPECT_FALSE(tree_.list_children(record(u"/c", 0), &list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(tree_.list_children(file_journal_entry(), &list));
  EXPECT_TRUE(tree_.list_descendants(record(u"/A", 1), &list));
  EXPECT_EQ(entry_paths(list),
            (paths{u"/a/b", u"/a/b/deep", u"/a/cloud", u"/a/gone"}));

  struct {
    const char* name;
    const char16_t* path;
    bool include_removed;
    bool skip_excluded;
    std::vector<std::u16string> excluded;
    paths want;
  } cases[] = {
      {"local versions, reverse key order",
       u"/a",
       false,
       false,
       {},
       {u"/a/b", u"/a"}},
      {"removed ones too",
       u"/a",
       true,
       false,
       {},
       {u"/a/gone", u"/a/b/deep", u"/a/b", u"/a"}},
      {"a file alone", u"/a b", false, false, {}, {u"/a b"}},
      {"a record without children", u"/c", true, false, {}, {u"/c"}},
      {"an excluded path yields nothing", u"/a", false, true, {u"/a"}, {}},
      {"excluded records are skipped",
       u"/a",
       true,
       true,
       {u"/a/b"},
       {u"/a/gone", u"/a"}},
      {"no record", u"/missing", true, false, {}, {}},
  };
  for (const auto& c : cases) {
    links_.excluded = c.excluded;
    std::deque<server_path> out = {sp(u"/kept")};
    tree_.list_subtree_paths(sp(c.path), &out, c.include_removed,
                             c.skip_excluded);
    paths want = c.want;
    want.push_back(u"/kept");  // the list is prepended to
    EXPECT_EQ(texts(out), want) << c.name;
  }

  std::vector<server_path> cloud = {sp(u"/stale")};
  tree_.list_cloud_subtree(sp(u"/a"), &cloud);
  EXPECT_EQ(texts(cloud), (paths{u"/a/b", u"/a/cloud", u"/a/gone", u"/a"}));
  tree_.list_cloud_subtree(sp(u"/z"), &cloud);  // no key at or after it
  EXPECT_TRUE(cloud.empty());
}

TEST_F(JournalSubtree, HashLookupsSkipRecordsWithCloudChangesOrActions) {
  const std::string h(20, '\x07');
  struct {
    const char16_t* path;
    std::string updated_hash;
    uint8_t updated_dir;
    std::string action;
    int64_t ns;
  } rows[] = {
      {u"/1 with cloud hash", "u", 0, "", 1},
      {u"/2 cloud folder", "", 1, "", 1},
      {u"/3 with action", "", 0, "act", 1},
      {u"/4 plain ns 1", "", 0, "", 1},
      {u"/5 plain ns 2", "", 255, "", 2},
  };
  for (const auto& r : rows) {
    file_journal_entry e = record(r.path, 1);
    e.local.fj_hash = h;
    e.local.size = 4194305;
    e.local.ns = r.ns;
    e.local.action_id = r.action;
    block_base b0, b1;
    b0.set_index(0);
    b0.set_hash(std::string(20, '\x0a'));
    b1.set_index(1);
    b1.set_hash(std::string(20, '\x0b'));
    e.local.blocklist = {b0, b1};
    e.updated.fj_hash = r.updated_hash;
    e.updated.dir = r.updated_dir;
    put(e);
  }
  put(record(u"/6 other hash", 1));

  struct {
    int64_t ns;
    bool found;
    const char16_t* path;
  } lookups[] = {{-1, true, u"/5 plain ns 2"},
                 {1, true, u"/4 plain ns 1"},
                 {3, false, u""}};
  for (const auto& l : lookups) {
    server_path path;
    int64_t size = 0;
    std::string blocks;
    EXPECT_EQ(tree_.find_local_by_hash(h, l.ns, &path, &size, &blocks), l.found)
        << l.ns;
    if (l.found) {
      EXPECT_EQ(path, sp(l.path));
      EXPECT_EQ(size, 4194305);
      EXPECT_EQ(blocks,
                "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a;"
                "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
    }
  }
  server_path path;
  int64_t size;
  std::string blocks;
  EXPECT_FALSE(tree_.find_local_by_hash("", -1, &path, &size, &blocks));

  std::vector<server_path> found;
  EXPECT_TRUE(tree_.list_local_by_hash(h, &found));
  EXPECT_EQ(texts(found),
            (paths{u"/3 with action", u"/4 plain ns 1", u"/5 plain ns 2"}));
  EXPECT_FALSE(tree_.list_local_by_hash("", &found));
}

TEST_F(JournalSubtree, NamespaceBatches) {
  for (const char16_t* p : {u"/a", u"/a/x", u"/a/y", u"/a b"}) {
    file_journal_entry e = record(p, 1, 4);
    e.local.ns = e.updated.ns = 7;
    put(e);
  }
  file_journal_entry other = record(u"/a/z", 1, 4);
  other.local.ns = 8;
  other.updated.ns = 7;
  put(other);

  std::deque<server_path> cleared = {sp(u"/kept")};
  EXPECT_TRUE(tree_.clear_namespace_in_subtree(sp(u"/a"), 7, &cleared));
  EXPECT_EQ(texts(cleared), (paths{u"/a/y", u"/a/x", u"/a", u"/kept"}));
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/a/x"), &e));
  EXPECT_EQ(e.local.ns, 0);
  EXPECT_EQ(e.updated.ns, 0);
  ASSERT_TRUE(tree_.get_entry(sp(u"/a/z"), &e));  // another namespace
  EXPECT_EQ(e.updated.ns, 7);
  ASSERT_TRUE(tree_.get_entry(sp(u"/a b"), &e));  // a sibling, not below
  EXPECT_EQ(e.local.ns, 7);

  EXPECT_TRUE(tree_.set_namespace_ids({sp(u"/a"), sp(u"/a/x")}, 9, true));
  EXPECT_FALSE(tree_.set_namespace_ids({sp(u"/a"), sp(u"/missing")}, 10,
                                       /*local=*/false));
  ASSERT_TRUE(tree_.get_entry(sp(u"/a"), &e));
  EXPECT_EQ(e.local.ns, 9);
  EXPECT_EQ(e.updated.ns, 10);  // the paths that exist are still written
  EXPECT_FALSE(tree_.has_entry(sp(u"/missing")));
}

TEST_F(JournalSubtree, DeleteSubtree) {
  for (const char16_t* p : {u"/a", u"/a/x", u"/a/x/y", u"/a b", u"/b/c"})
    put(record(p, 1));
  EXPECT_FALSE(tree_.delete_subtree(sp(u"/nothing")));
  EXPECT_TRUE(tree_.delete_subtree(sp(u"/A")));
  for (const char16_t* p : {u"/a", u"/a/x", u"/a/x/y"})
    EXPECT_FALSE(tree_.has_entry(sp(p)));
  EXPECT_TRUE(tree_.has_entry(sp(u"/a b")));
  EXPECT_TRUE(links_.operation_items.empty());  // no cloud-operations root

  // A top-level item under the cloud operations' sync folder is announced.
  links_.root = local_path(wide(dir_ / "Sync"));
  EXPECT_TRUE(tree_.delete_subtree(sp(u"/a b")));
  EXPECT_TRUE(tree_.delete_subtree(sp(u"/b/c")));  // deeper: not announced
  ASSERT_EQ(links_.operation_items.size(), 1u);
  EXPECT_EQ(links_.operation_items[0].first, sp(u"/a b"));
  EXPECT_EQ(links_.operation_items[0].second, 9u);
}

// The changed records (local state pending, failed or removed) in key
// order, as each kind of write leaves them and as a reopened journal finds
// them.
TEST_F(JournalSubtree, ChangedEntriesFollowEveryWrite) {
  auto changed = [this] {
    std::vector<file_journal_entry> list;
    tree_.list_changed_entries(&list);
    return entry_paths(list);
  };
  put(record(u"/b", kLocalStatePending));
  put(record(u"/a", kLocalStateFailed));
  put(record(u"/a/x", kLocalStateDeleted));
  put(record(u"/a b", kLocalStateCommitted));
  put(record(u"/c", kLocalStateNone, 4));
  put(record(u"/d", kLocalStatePending));
  put(record(u"/d/e", kLocalStatePending));
  EXPECT_EQ(changed(), (paths{u"/a", u"/a/x", u"/b", u"/d", u"/d/e"}));

  // Settled by a write of the record, by a change through update_entry,
  // by a removal of the subtree; and a settled one changes again.
  put(record(u"/b", kLocalStateCommitted));
  EXPECT_TRUE(
      tree_.update_entry(sp(u"/A"), [](file_journal_entry& e, bool found) {
        e.local.state = kLocalStateCommitted;
        return found;
      }));
  EXPECT_TRUE(tree_.delete_subtree(sp(u"/d")));
  put(record(u"/c", kLocalStatePending, 4));
  EXPECT_EQ(changed(), (paths{u"/a/x", u"/c"}));

  tree_.close();
  comp_tree reopened;
  reopened.set_links(&links_);
  ASSERT_TRUE(reopened.open(config()));
  std::vector<file_journal_entry> list;
  reopened.list_changed_entries(&list);
  EXPECT_EQ(entry_paths(list), (paths{u"/a/x", u"/c"}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].local.state, kLocalStateDeleted);
  EXPECT_EQ(list[1].updated.state, 4);
}

// The changed records handed over one at a time, over more than one slice
// of the index: the visitor may read and write the journal, and a record
// written during the read is seen as it stands when its turn comes (one
// settled meanwhile not at all, one added further on once).
TEST_F(JournalSubtree, ChangedEntriesReadOneAtATimeSeeWritesDuringTheRead) {
  constexpr int kFiles = 1200;
  auto name = [](int i) {
    char16_t buf[8] = u"/f0000";
    for (int d = 5; d >= 2; --d, i /= 10)
      buf[d] = static_cast<char16_t>(u'0' + i % 10);
    return std::u16string(buf);
  };
  for (int i = 0; i < kFiles; ++i)
    put(record(name(i).c_str(), kLocalStatePending));
  put(record(u"/settled", kLocalStateCommitted));

  std::vector<file_journal_entry> seen;
  tree_.for_each_changed_entry([&](const file_journal_entry& e) {
    if (seen.empty()) {
      file_journal_entry again;
      EXPECT_TRUE(tree_.get_entry(e.path, &again));
      put(record(name(900).c_str(), kLocalStateCommitted));
      file_journal_entry rewritten = record(name(100).c_str(),
                                            kLocalStatePending);
      rewritten.local.fj_hash = std::string(20, '\x07');
      put(rewritten);
      put(record(u"/g", kLocalStateDeleted));
    }
    seen.push_back(e);
  });

  paths want;
  for (int i = 0; i < kFiles; ++i)
    if (i != 900)
      want.push_back(name(i));
  want.push_back(u"/g");
  EXPECT_EQ(entry_paths(seen), want);
  ASSERT_EQ(seen.size(), want.size());
  EXPECT_EQ(seen[100].local.fj_hash, std::string(20, '\x07'));
  EXPECT_EQ(seen.back().local.state, kLocalStateDeleted);
}

// Changed records far apart and side by side, among settled ones, half of
// them in the store's tables (written before a reopen) and half written
// after it, some of those over the first half's: each changed record is
// handed once, in key order, as last written, by the full read and by the
// read of what moved since a generation.
TEST_F(JournalSubtree, ChangedEntriesSpreadAmongSettledOnesReadAsWritten) {
  constexpr int kRecords = 3000;
  auto name = [](int i) {
    char16_t buf[8] = u"/r0000";
    for (int d = 5; d >= 2; --d, i /= 10)
      buf[d] = static_cast<char16_t>(u'0' + i % 10);
    return std::u16string(buf);
  };
  // Runs of changed records, and single ones 22 settled records apart.
  auto changed = [](int i) { return i % 97 < 30 || i % 23 == 0; };
  auto write = [&](int i, char mark) {
    file_journal_entry e = record(
        name(i).c_str(), changed(i) ? kLocalStatePending : kLocalStateCommitted);
    e.local.fj_hash = std::string(20, mark);
    put(e);
  };
  for (int i = 0; i < kRecords; i += 2)
    write(i, 'a');
  tree_.close();
  ASSERT_TRUE(tree_.open(config()));
  const uint64_t since = tree_.changed_generation();
  for (int i = 1; i < kRecords; i += 2)
    write(i, 'b');
  for (int i = 0; i < kRecords; i += 10)
    write(i, 'c');  // over a record of the tables

  paths want;
  std::vector<std::string> marks;
  paths moved;
  for (int i = 0; i < kRecords; ++i) {
    if (!changed(i))
      continue;
    want.push_back(name(i));
    marks.push_back(std::string(20, i % 10 == 0 ? 'c' : i % 2 ? 'b' : 'a'));
    if (i % 2 == 1 || i % 10 == 0)
      moved.push_back(name(i));
  }
  std::vector<file_journal_entry> seen;
  tree_.for_each_changed_entry(
      [&](const file_journal_entry& e) { seen.push_back(e); });
  EXPECT_EQ(entry_paths(seen), want);
  std::vector<std::string> seen_marks;
  for (const file_journal_entry& e : seen)
    seen_marks.push_back(e.local.fj_hash);
  EXPECT_EQ(seen_marks, marks);

  std::vector<file_journal_entry> since_seen;
  uint64_t generation = 0;
  ASSERT_TRUE(tree_.changed_entries_since(
      since, &generation,
      [&](const std::string&, const file_journal_entry* e) {
        ASSERT_NE(e, nullptr);
        since_seen.push_back(*e);
      }));
  EXPECT_EQ(entry_paths(since_seen), moved);
}

// The figure the commit scan compares to skip a scan that would read the
// same: it moves with every write that adds, changes or drops a changed
// record, whatever the writer, and stands for the others.
TEST_F(JournalSubtree, TheChangedGenerationMovesWithEveryChangedRecordWrite) {
  put(record(u"/waiting", kLocalStatePending));
  put(record(u"/settled", kLocalStateCommitted));
  put(record(u"/d", kLocalStatePending, 0, 1));
  put(record(u"/d/e", kLocalStateDeleted));
  struct step {
    const char* what;
    std::function<void()> write;
    bool moves;
  };
  const std::vector<step> steps = {
      {"a settled record written again", [&] {
         put(record(u"/settled", kLocalStateCommitted, 4));
       }, false},
      {"a new settled record", [&] { put(record(u"/other", 0, 4)); }, false},
      {"a changed record gets its hash", [&] {
         file_journal_entry e = record(u"/waiting", kLocalStatePending);
         e.local.fj_hash = std::string(20, '\x01');
         put(e);
       }, true},
      {"a new changed record", [&] {
         put(record(u"/new", kLocalStateFailed));
       }, true},
      {"a changed record settled through update_entry", [&] {
         EXPECT_TRUE(tree_.update_entry(
             sp(u"/NEW"), [](file_journal_entry& e, bool found) {
               e.local.state = kLocalStateCommitted;
               return found;
             }));
       }, true},
      {"a settled record changed in a batch", [&] {
         EXPECT_TRUE(tree_.put_new_entries(
             {record(u"/settled", kLocalStatePending)}));
       }, true},
      {"a subtree with changed records removed", [&] {
         EXPECT_TRUE(tree_.delete_subtree(sp(u"/d")));
       }, true},
      {"a subtree of settled records removed", [&] {
         EXPECT_TRUE(tree_.delete_subtree(sp(u"/other")));
       }, false},
      {"the journal closed", [&] { tree_.close(); }, true},
      {"the journal opened", [&] { ASSERT_TRUE(tree_.open(config())); }, true},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    const uint64_t before = tree_.changed_generation();
    s.write();
    EXPECT_EQ(s.moves, tree_.changed_generation() != before);
  }
  std::vector<file_journal_entry> list;
  tree_.list_changed_entries(&list);
  EXPECT_EQ(entry_paths(list), (paths{u"/settled", u"/waiting"}));
}

// What the commit scan reads between two scans instead of every changed
// record: each changed record written since a generation, once and as it
// stands, each one that left the list; and "cannot tell" wherever a reader
// could otherwise miss a write.
TEST_F(JournalSubtree, TheChangesSinceAGenerationNameEveryChangedRecordMoved) {
  put(record(u"/waiting", kLocalStatePending));
  put(record(u"/settled", kLocalStateCommitted));
  put(record(u"/d", kLocalStatePending, 0, 1));
  put(record(u"/d/e", kLocalStateDeleted));
  auto hashed = [&](const char16_t* path, char byte) {
    file_journal_entry e = record(path, kLocalStatePending);
    e.local.fj_hash = std::string(20, byte);
    put(e);
  };
  struct step {
    const char* what;
    std::function<void()> write;
    paths written;  // as the records spell them
    paths dropped;  // as their keys read back
  };
  const std::vector<step> steps = {
      {"nothing", [] {}, {}, {}},
      {"a settled record written again",
       [&] { put(record(u"/settled", kLocalStateCommitted, 4)); },
       {},
       {}},
      {"a changed record written twice, read once as it stands",
       [&] {
         hashed(u"/waiting", '\x01');
         hashed(u"/waiting", '\x02');
       },
       {u"/waiting"},
       {}},
      {"a new changed record beside a new settled one",
       [&] {
         put(record(u"/other", 0, 4));
         put(record(u"/new", kLocalStateFailed));
       },
       {u"/new"},
       {}},
      {"settled and changed again before the reader came",
       [&] {
         put(record(u"/new", kLocalStateCommitted));
         put(record(u"/new", kLocalStateDeleted));
       },
       {u"/new"},
       {}},
      {"settled through update_entry",
       [&] {
         EXPECT_TRUE(tree_.update_entry(sp(u"/NEW"),
                                        [](file_journal_entry& e, bool found) {
                                          e.local.state = kLocalStateCommitted;
                                          return found;
                                        }));
       },
       {},
       {u"/NEW"}},
      {"one batch changing one and settling another",
       [&] {
         EXPECT_TRUE(tree_.put_new_entries(
             {record(u"/settled", kLocalStatePending),
              record(u"/waiting", kLocalStateCommitted)}));
       },
       {u"/settled"},
       {u"/WAITING"}},
      {"a subtree of changed records removed",
       [&] { EXPECT_TRUE(tree_.delete_subtree(sp(u"/d"))); },
       {},
       {u"/D", u"/D/E"}},
  };
  // What one read visits: the records written (as they stand) and the
  // keys dropped.
  struct delta {
    uint64_t generation = 0;
    std::vector<std::pair<std::string, file_journal_entry>> written;
    std::vector<std::string> dropped;
  };
  auto since = [&](uint64_t at, delta* d) {
    *d = delta();
    return tree_.changed_entries_since(
        at, &d->generation,
        [d](const std::string& key, const file_journal_entry* e) {
          if (e)
            d->written.emplace_back(key, *e);
          else
            d->dropped.push_back(key);
        });
  };
  delta d;
  const uint64_t first = tree_.changed_generation();
  uint64_t at = first;
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    s.write();
    ASSERT_TRUE(since(at, &d));
    EXPECT_EQ(d.generation, tree_.changed_generation());
    paths written, dropped;
    for (const auto& [key, e] : d.written) {
      written.push_back(e.path.str());
      EXPECT_EQ(key, journal_key(e.path));
    }
    for (const std::string& key : d.dropped)
      dropped.push_back(journal_key_path(key).str());
    EXPECT_EQ(written, s.written);
    EXPECT_EQ(dropped, s.dropped);
    at = d.generation;
  }
  ASSERT_EQ(d.written.size(), 0u);
  hashed(u"/waiting", '\x03');
  ASSERT_TRUE(since(at, &d));
  ASSERT_EQ(d.written.size(), 1u);
  EXPECT_EQ(d.written[0].second.local.fj_hash, std::string(20, '\x03'));
  at = d.generation;

  // A reader from before what was read already (its writes forgotten).
  EXPECT_FALSE(since(first, &d));
  // Closed and opened again: whatever happened meanwhile is not logged.
  tree_.close();
  EXPECT_FALSE(since(at, &d));
  ASSERT_TRUE(tree_.open(config()));
  EXPECT_FALSE(since(at, &d));
  at = tree_.changed_generation();
  ASSERT_TRUE(since(at, &d));
  EXPECT_TRUE(d.written.empty() && d.dropped.empty());
  // A reader that did not come for so long that the log would outgrow
  // the list: it reads the list whole instead.
  for (int i = 0; i < 5000; ++i)
    hashed(u"/waiting", static_cast<char>(i));
  EXPECT_FALSE(since(at, &d));
  EXPECT_TRUE(d.written.empty() && d.dropped.empty()) << "nothing visited";
  at = tree_.changed_generation();
  hashed(u"/settled", '\x04');
  ASSERT_TRUE(since(at, &d));
  ASSERT_EQ(d.written.size(), 1u);
  EXPECT_EQ(d.written[0].second.path.str(), u"/settled");
}

// The log names its keys by address: a key that leaves the list and comes
// back, or leaves while older entries still name it, and a reader that
// comes after many such moves or after every one, all read what a plain
// model of the list says (each key moved since the last read, once, in key
// order, with its record when it is in the list now).
TEST_F(JournalSubtree, TheChangesSinceAGenerationFollowKeysLeavingAndComingBack) {
  const std::vector<std::u16string> names = {u"/a", u"/b", u"/c", u"/d", u"/e"};
  std::set<std::u16string> listed;  // the model: changed records now
  std::set<std::u16string> moved;   // keys moved since the last read
  uint64_t at = tree_.changed_generation();
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 400; ++round) {
    // One to a dozen writes between two reads.
    const uint32_t writes = 1 + next() % (round % 3 == 0 ? 12 : 3);
    for (uint32_t w = 0; w < writes; ++w) {
      const std::u16string& name = names[next() % names.size()];
      const bool changed = next() % 2 == 0;
      put(record(name.c_str(),
                 changed ? kLocalStatePending : kLocalStateCommitted));
      if (changed) {
        listed.insert(name);
        moved.insert(name);
      } else if (listed.erase(name)) {
        moved.insert(name);
      }
    }
    if (next() % 4 == 0)
      continue;  // the reader comes later, after more moves
    std::vector<std::pair<std::u16string, bool>> read;
    uint64_t generation = 0;
    ASSERT_TRUE(tree_.changed_entries_since(
        at, &generation,
        [&](const std::string& key, const file_journal_entry* e) {
          read.emplace_back(journal_key_path(key).str(), e != nullptr);
        }))
        << "round " << round;
    std::vector<std::pair<std::u16string, bool>> expected;
    for (const std::u16string& name : moved) {
      std::u16string upper = name;
      for (char16_t& c : upper)
        c = static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
      expected.emplace_back(upper, listed.count(name) != 0);
    }
    EXPECT_EQ(read, expected) << "round " << round;
    moved.clear();
    at = generation;
  }
  std::vector<file_journal_entry> list;
  tree_.list_changed_entries(&list);
  EXPECT_EQ(list.size(), listed.size());
}

// What a read of the changes since a generation hands over is what the
// store holds for each key when the visitor gets it, with its block lists or
// without them as asked: after each kind of write, after a write of one key
// over another writer's, over many records, and with the visitor writing a
// later key of the same read. A whole read of the changed records without
// blocks is the store's records less their blocks.
TEST_F(JournalSubtree, TheChangesSinceAGenerationAreTheRecordsAsStored) {
  auto hashed = [&](const char16_t* path, char byte, size_t blocks = 1) {
    file_journal_entry e = record(path, kLocalStatePending);
    e.local.size = 100;
    e.local.fj_hash = std::string(20, byte);
    for (size_t b = 0; b < blocks; ++b) {
      block_base block;
      block.set_index(static_cast<uint32_t>(b));
      block.set_hash(std::string(20, static_cast<char>(byte + b)));
      e.local.blocklist.push_back(block);
    }
    return e;
  };
  // A list update as the hand-over of hashed files makes it.
  auto hand_over = [&](const std::vector<std::u16string>& names, char byte) {
    std::vector<server_path> list;
    for (const std::u16string& n : names)
      list.emplace_back(n);
    std::vector<bool> written;
    EXPECT_TRUE(tree_.update_entries(
        list,
        [&](size_t i, file_journal_entry& e, bool) {
          e.local.fj_hash = std::string(20, static_cast<char>(byte + i));
          e.local.blocklist = hashed(u"/x", byte, 2).local.blocklist;
          return true;
        },
        &written));
  };
  auto big = [&](int i) {
    file_journal_entry e = record(
        (u"/big/" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
         std::u16string(i / 26 + 1, u'x'))
            .c_str(),
        kLocalStatePending);
    e.local.pending_details = std::string(2000, 'd');
    return e;
  };
  struct step {
    const char* what;
    std::function<void()> write;
    bool with_blocks;
    size_t visited;  // keys the read visits
    // Written by the visitor on its first key, if set.
    std::function<void()> during = nullptr;
  };
  const std::vector<step> steps = {
      {"records made in one batch",
       [&] {
         EXPECT_TRUE(tree_.put_new_entries(
             {record(u"/a", kLocalStatePending),
              record(u"/b", kLocalStatePending),
              record(u"/c", kLocalStateDeleted)}));
       },
       true, 3},
      {"their hashes written by a list update, read without blocks",
       [&] { hand_over({u"/a", u"/b"}, '\x10'); }, false, 2},
      {"the same with blocks", [&] { hand_over({u"/a", u"/b"}, '\x20'); },
       true, 2},
      {"a list update, then another writer over one of its records",
       [&] {
         hand_over({u"/a", u"/b"}, '\x30');
         put(hashed(u"/b", '\x40', 3));
       },
       true, 2},
      {"a record settled, one removed, one changed again",
       [&] {
         put(record(u"/a", kLocalStateCommitted));
         EXPECT_TRUE(tree_.delete_subtree(sp(u"/c")));
         put(record(u"/c", kLocalStateFailed));
       },
       false, 2},
      {"many records, some with long details",
       [&] {
         std::vector<file_journal_entry> many;
         for (int i = 0; i < 700; ++i)
           many.push_back(big(i));
         EXPECT_TRUE(tree_.put_new_entries(many));
         put(hashed(u"/b", '\x50'));
       },
       true, 701},
      {"the visitor writes a later record of the read",
       [&] {
         put(hashed(u"/a", '\x60'));
         put(hashed(u"/b", '\x61'));
       },
       false, 2,
       [&] { put(hashed(u"/b", '\x62', 2)); }},
  };
  uint64_t at = tree_.changed_generation();
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    s.write();
    size_t visited = 0;
    uint64_t generation = 0;
    ASSERT_TRUE(tree_.changed_entries_since(
        at, &generation,
        [&](const std::string& key, const file_journal_entry* e) {
          if (visited++ == 0 && s.during)
            s.during();
          std::vector<std::pair<std::string, std::string>> stored;
          tree_.read_records(key, 1, &stored);
          const bool here = !stored.empty() && stored[0].first == key;
          file_journal_entry want;
          if (here && s.with_blocks)
            decode_journal_entry(stored[0].second, &want);
          else if (here)
            decode_journal_entry_without_blocks(stored[0].second, &want);
          if (!e) {
            EXPECT_FALSE(here && is_local_change_state(want.local.state));
            return;
          }
          ASSERT_TRUE(here);
          EXPECT_EQ(key, journal_key(e->path));
          std::string a, b;
          encode_journal_entry(want, &a);
          encode_journal_entry(*e, &b);
          EXPECT_EQ(a, b) << platform::utf16_to_utf8(e->path.str());
          if (!s.with_blocks) {
            EXPECT_TRUE(e->local.blocklist.empty());
          }
        },
        s.with_blocks));
    EXPECT_EQ(visited, s.visited);
    at = generation;
  }
  size_t whole = 0;
  tree_.for_each_changed_entry(
      [&](const file_journal_entry& e) {
        ++whole;
        file_journal_entry want;
        ASSERT_TRUE(tree_.get_entry(e.path, &want));
        EXPECT_FALSE(want.local.blocklist.empty() &&
                     want.path.str() == u"/b");
        want.local.blocklist.clear();
        want.updated.blocklist.clear();
        EXPECT_TRUE(e.local.blocklist.empty());
        std::string a, b;
        encode_journal_entry(want, &a);
        encode_journal_entry(e, &b);
        EXPECT_EQ(a, b) << platform::utf16_to_utf8(e.path.str());
      },
      /*with_blocks=*/false);
  EXPECT_EQ(whole, 703u);  // /b, /c and the 700 under /big, and /a
}

// A list update names each write it made by its generation; a reader that
// holds a write (the `held` answer) is not handed its key again while that
// write is the key's last, and is handed the record as stored once another
// write follows it.
TEST_F(JournalSubtree, AHeldWriteIsPassedOverWhileItIsTheKeysLast) {
  const std::vector<std::u16string> names = {u"/p", u"/q", u"/r", u"/s"};
  std::vector<file_journal_entry> fresh;
  for (const std::u16string& n : names)
    fresh.push_back(record(n.c_str(), kLocalStatePending));
  fresh.push_back(record(u"/settled", kLocalStateCommitted));
  ASSERT_TRUE(tree_.put_new_entries(fresh));
  uint64_t at = tree_.changed_generation();
  std::vector<server_path> list = {sp(u"/p"), sp(u"/q"), sp(u"/r"),
                                   sp(u"/s"), sp(u"/settled"), sp(u"/none")};
  std::vector<bool> written;
  std::vector<file_journal_entry> records;
  std::vector<uint64_t> generations;
  ASSERT_TRUE(tree_.update_entries(
      list,
      [](size_t i, file_journal_entry& e, bool found) {
        e.local.fj_hash = std::string(20, static_cast<char>('a' + i));
        return found;
      },
      &written, &records, &generations));
  // Each write of a changed record brings a generation of its own; a
  // settled record's write and a missing one bring none.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_GT(generations[i], at);
    if (i > 0) {
      EXPECT_GT(generations[i], generations[i - 1]);
    }
  }
  EXPECT_EQ(generations[4], 0u);
  EXPECT_EQ(generations[5], 0u);
  EXPECT_EQ(tree_.changed_generation(), generations[3]);
  // After the list: /q written again, /r settled.
  file_journal_entry again = record(u"/q", kLocalStatePending);
  again.local.fj_hash = std::string(20, 'z');
  put(again);
  put(record(u"/r", kLocalStateCommitted));
  // The reader holds the list's writes of /p, /q and /r, not that of /s.
  const std::vector<uint64_t> holds = {generations[0], generations[1],
                                       generations[2]};
  std::vector<std::pair<std::string, uint64_t>> asked;
  const comp_tree::changed_held held = [&](const std::string& key,
                                           uint64_t g) {
    asked.emplace_back(key, g);
    return std::find(holds.begin(), holds.end(), g) != holds.end();
  };
  std::map<std::u16string, std::string> visited;  // path -> fj_hash, or "-"
  uint64_t generation = 0;
  ASSERT_TRUE(tree_.changed_entries_since(
      at, &generation,
      [&](const std::string& key, const file_journal_entry* e) {
        visited[journal_key_path(key).str()] = e ? e->local.fj_hash : "-";
      },
      true, &held));
  // Each key asked once, with its last write.
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].second, generations[0]);
  EXPECT_NE(asked[1].second, generations[1]);
  EXPECT_NE(asked[2].second, generations[2]);
  EXPECT_EQ(asked[3].second, generations[3]);
  const std::map<std::u16string, std::string> want = {
      {u"/Q", std::string(20, 'z')},
      {u"/R", "-"},
      {u"/S", std::string(20, 'd')},
  };
  EXPECT_EQ(visited, want);
}

// A list update takes a record the caller holds from a write in place of
// reading it while that write is the key's last; once anything wrote the
// key since (or the journal reopened), the record is read as stored. The
// held copies carry a mark the stored records lack, which tells where each
// record the update saw came from.
TEST_F(JournalSubtree, AHeldRecordIsTakenOnlyWhileItsWriteIsTheKeysLast) {
  struct {
    const char* name;
    // What happens to /k between its write and the update.
    std::function<void(comp_tree&, const std::u16string& config)> between;
    bool held_generation_of_other_key;
    bool taken;
    int64_t stored_mtime;  // what a read of the store finds
  } cases[] = {
      {"nothing wrote it since", [](comp_tree&, const std::u16string&) {}, false, true, 10},
      {"written again since",
       [](comp_tree& t, const std::u16string&) {
         ASSERT_TRUE(t.update_entry(
             server_path(u"/k"), [](file_journal_entry& e, bool) {
               e.local.mtime = 20;
               return true;
             }));
       },
       false, false, 20},
      {"settled since, so no longer a changed record",
       [](comp_tree& t, const std::u16string&) {
         ASSERT_TRUE(t.update_entry(
             server_path(u"/k"), [](file_journal_entry& e, bool) {
               e.local.state = kLocalStateCommitted;
               e.local.mtime = 30;
               return true;
             }));
       },
       false, false, 30},
      {"settled and changed again since",
       [](comp_tree& t, const std::u16string&) {
         for (const uint8_t state : {kLocalStateCommitted, kLocalStatePending})
           ASSERT_TRUE(t.update_entry(
               server_path(u"/k"), [state](file_journal_entry& e, bool) {
                 e.local.state = state;
                 e.local.mtime = 40;
                 return true;
               }));
       },
       false, false, 40},
      {"the generation held is another key's write",
       [](comp_tree&, const std::u16string&) {}, true, false, 10},
      {"the journal reopened since",
       [](comp_tree& t, const std::u16string& config) {
         t.close();
         ASSERT_TRUE(t.open(config));
       },
       false, false, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<file_journal_entry> fresh = {
        record(u"/j", kLocalStatePending), record(u"/k", kLocalStatePending)};
    fresh[1].local.mtime = 10;
    std::vector<uint64_t> written_at;
    ASSERT_TRUE(tree_.put_new_entries(fresh, &written_at));
    ASSERT_EQ(written_at.size(), 2u);
    ASSERT_NE(written_at[0], 0u);
    ASSERT_GT(written_at[1], written_at[0]);
    c.between(tree_, config());
    file_journal_entry held_copy = fresh[1];
    held_copy.local.django_id = "held";
    const std::vector<comp_tree::held_record> held = {
        {}, {&held_copy, written_at[c.held_generation_of_other_key ? 0 : 1]}};
    std::vector<file_journal_entry> seen(2);
    std::vector<bool> written;
    std::vector<file_journal_entry> records;
    std::vector<uint64_t> generations;
    ASSERT_TRUE(tree_.update_entries(
        {sp(u"/j"), sp(u"/k")},
        [&](size_t i, file_journal_entry& e, bool found) {
          EXPECT_TRUE(found);
          seen[i] = e;
          e.local.fj_hash = std::string(20, 'h');
          return true;
        },
        &written, &records, &generations, &held));
    EXPECT_EQ(seen[1].local.django_id, c.taken ? "held" : "");
    EXPECT_EQ(seen[1].local.mtime, c.taken ? 10 : c.stored_mtime);
    EXPECT_EQ(seen[0].local.django_id, "");
    ASSERT_EQ(written, (std::vector<bool>{true, true}));
    // What was written is what the update saw, with its change.
    const file_journal_entry after = [&] {
      file_journal_entry e;
      EXPECT_TRUE(tree_.get_entry(sp(u"/k"), &e));
      return e;
    }();
    EXPECT_EQ(after.local.mtime, seen[1].local.mtime);
    EXPECT_EQ(after.local.state, seen[1].local.state);
    EXPECT_EQ(after.local.fj_hash, std::string(20, 'h'));
    EXPECT_EQ(records[1].local.django_id, after.local.django_id);
    ASSERT_TRUE(tree_.delete_subtree(sp(u"/j")));
    ASSERT_TRUE(tree_.delete_subtree(sp(u"/k")));
  }
}

// A path twice in one list: the first write may take the held record, the
// second reads what the first wrote.
TEST_F(JournalSubtree, AHeldRecordOfAPathListedTwiceServesItsFirstWriteOnly) {
  std::vector<file_journal_entry> fresh = {record(u"/k", kLocalStatePending)};
  std::vector<uint64_t> written_at;
  ASSERT_TRUE(tree_.put_new_entries(fresh, &written_at));
  file_journal_entry first = fresh[0];
  first.local.django_id = "held";
  file_journal_entry second = fresh[0];
  second.local.django_id = "held again";
  const std::vector<comp_tree::held_record> held = {{&first, written_at[0]},
                                                    {&second, written_at[0]}};
  std::vector<std::string> seen;
  std::vector<bool> written;
  ASSERT_TRUE(tree_.update_entries(
      {sp(u"/k"), sp(u"/k")},
      [&](size_t i, file_journal_entry& e, bool) {
        seen.push_back(e.local.django_id);
        e.local.django_id += "+" + std::to_string(i);
        return true;
      },
      &written, nullptr, nullptr, &held));
  EXPECT_EQ(seen, (std::vector<std::string>{"held", "held+0"}));
  file_journal_entry after;
  ASSERT_TRUE(tree_.get_entry(sp(u"/k"), &after));
  EXPECT_EQ(after.local.django_id, "held+0+1");
}

// has_entry answers whether the store holds the key of the path asked,
// whatever the spelling, in the process that wrote the record and in the
// next one (which finds it through the presence filter's fill at open).
TEST_F(JournalSubtree, HasEntryAnswersWhetherTheStoreHoldsThePathsKey) {
  const std::vector<std::u16string> stored = {
      u"/Docs", u"/Docs/a.txt", u"/lone\xD800", u"/pair\xD83D\xDE00"};
  for (const std::u16string& p : stored)
    put(record(p.c_str(), kLocalStatePending));
  const std::vector<std::u16string> asked = {
      u"/Docs",      u"/docs",       u"/DOCS/A.TXT", u"/Docs/a.txt/",
      u"/Docs/b",    u"/nothing",    u"/lone\xD800", u"/lone\xDBFF",
      u"/lone\xDC00", u"/pair\xD83D\xDE00", u"/pair\xD83D\xDE01", u"/",
      u"/Docs\\a.txt"};
  auto check = [&](const comp_tree& tree) {
    std::set<std::string> keys;
    std::vector<std::pair<std::string, std::string>> records;
    std::string from;
    while (tree.read_records(from, 100, &records)) {
      for (const auto& r : records)
        keys.insert(r.first);
      from = records.back().first + '\0';
    }
    for (const std::u16string& p : asked) {
      SCOPED_TRACE(platform::utf16_to_utf8(p));
      EXPECT_EQ(keys.count(journal_key(server_path(p))) != 0,
                tree.has_entry(server_path(p)));
    }
  };
  check(tree_);
  EXPECT_TRUE(tree_.has_entry(sp(u"/docs/A.txt")));
  EXPECT_FALSE(tree_.has_entry(sp(u"/nothing")));
  tree_.close();
  comp_tree reopened;
  reopened.set_links(&links_);
  ASSERT_TRUE(reopened.open(config()));
  check(reopened);
  EXPECT_TRUE(reopened.has_entry(sp(u"/docs/A.txt")));
}

TEST_F(JournalSubtree, HalfWrites) {
  // A local file whose folders have no records yet: the chain is made.
  file_journal_side local_half;
  local_half.state = kLocalStatePending;
  local_half.dir = 0;
  local_half.size = 3;
  file_journal_entry out;
  ASSERT_TRUE(
      tree_.set_local_half_of_path(local("d1/d2/f.txt"), local_half, &out));
  EXPECT_EQ(out.path, sp(u"/d1/d2/f.txt"));
  EXPECT_EQ(out.local.size, 3);
  file_journal_entry e;
  for (const char16_t* p : {u"/d1", u"/d1/d2"}) {
    ASSERT_TRUE(tree_.get_entry(sp(p), &e));
    EXPECT_EQ(e.local.state, 0);
  }
  EXPECT_FALSE(
      tree_.ensure_record_chain(local_path(wide(dir_ / "Sync2" / "x")), &out));

  // Pending details already stored survive a new local half without them.
  ASSERT_TRUE(
      tree_.update_entry(sp(u"/d1/d2/f.txt"), [](file_journal_entry& r, bool) {
        r.local.pending_details = "old version";
        return true;
      }));
  local_half.size = 4;
  ASSERT_TRUE(
      tree_.set_local_half_of_path(local("d1/d2/f.txt"), local_half, &out));
  ASSERT_TRUE(tree_.get_entry(sp(u"/d1/d2/f.txt"), &e));
  EXPECT_EQ(e.local.size, 4);
  EXPECT_EQ(e.local.pending_details, "old version");

  file_journal_side cloud_half;
  cloud_half.state = kUpdatedStatePending;
  cloud_half.dir = 0;
  cloud_half.size = 9;
  ASSERT_TRUE(
      tree_.set_updated_half_of_path(local("n/g.txt"), cloud_half, &out));
  ASSERT_TRUE(tree_.get_entry(sp(u"/n/g.txt"), &e));
  EXPECT_EQ(e.updated.size, 9);
  EXPECT_TRUE(tree_.has_entry(sp(u"/n")));

  cloud_half.size = 10;
  tree_.replace_updated_half(sp(u"/n/g.txt"), cloud_half, &out);
  EXPECT_EQ(out.updated.size, 10);
  tree_.replace_updated_half(sp(u"/n/none"), cloud_half, &out);
  EXPECT_TRUE(out.path.empty());
  EXPECT_FALSE(tree_.has_entry(sp(u"/n/none")));

  std::string old_gcid;
  uint8_t is_dir = 7;
  EXPECT_FALSE(tree_.get_pending_old_gcid(sp(u"/d1/d2/f.txt"), &old_gcid,
                                          &is_dir));  // "old version"
  ASSERT_TRUE(
      tree_.update_entry(sp(u"/d1/d2/f.txt"), [](file_journal_entry& r, bool) {
        r.local.pending_details = R"({"is_dir":"0","old_gcid":"abcd"})";
        return true;
      }));
  EXPECT_TRUE(
      tree_.get_pending_old_gcid(sp(u"/d1/d2/f.txt"), &old_gcid, &is_dir));
  EXPECT_EQ(old_gcid, "\xab\xcd");
  EXPECT_EQ(is_dir, 0);
}

TEST_F(JournalSubtree, ApplyCloudEntriesWritesPlaceholdersForMissingFolders) {
  file_journal_entry file = record(u"/a/b/c.txt", 0, kUpdatedStatePending);
  file.updated.fj_hash = std::string(20, '\x01');
  file.updated.size = 12;
  file_journal_entry invalid = record(u"/a/../x", 0, kUpdatedStatePending);
  std::vector<file_journal_entry> entries = {file, invalid};
  tree_.apply_cloud_entries(&entries);
  EXPECT_TRUE(entries.empty());

  EXPECT_EQ(texts(links_.queued), (paths{u"/a/b", u"/a"}));
  EXPECT_EQ(entry_paths(links_.new_entries),
            (paths{u"/a/b/c.txt", u"/a/b", u"/a"}));
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/a/b/c.txt"), &e));
  EXPECT_EQ(e.updated.size, 12);
  ASSERT_TRUE(tree_.get_entry(sp(u"/a"), &e));
  EXPECT_EQ(e.local.state, 0);
  EXPECT_EQ(e.local.dir, 255);
  EXPECT_EQ(e.updated.state, kUpdatedStatePending);
  EXPECT_EQ(e.updated.dir, 1);
  EXPECT_EQ(e.updated.size, 0);
  EXPECT_EQ(e.updated.ns, 0);
  EXPECT_EQ(e.updated.fj_hash, std::string(20, '\xff'));
  EXPECT_FALSE(tree_.has_entry(sp(u"/x")));
}

TEST_F(JournalSubtree, CloudEntriesMeetRecordsOfAnEarlierRun) {
  // Written by an earlier run: a folder with a local version and a file.
  file_journal_entry folder = record(u"/Docs", 1, 0, 1);
  folder.local.ns = 3;
  put(folder);
  file_journal_entry kept = record(u"/Docs/kept.txt", 1);
  kept.local.size = 77;
  put(kept);
  file_journal_entry old = record(u"/Share/old", 1);
  old.local.ns = 0;
  put(old);
  tree_.close();
  comp_tree later;
  later.set_links(&links_);
  ASSERT_TRUE(later.open(config()));

  // The cloud changes the file: its local half stays, and the stored folder
  // is not replaced by a placeholder.
  file_journal_entry update =
      record(u"/docs/kept.txt", 0, kUpdatedStatePending);
  update.updated.size = 80;
  file_journal_entry share = record(u"/Share", 1, 0, 1);
  share.local.ns = 4;
  file_journal_entry inside = record(u"/Share/in", 1);
  inside.local.ns = 0;
  std::vector<file_journal_entry> entries = {update, inside, share};
  later.apply_cloud_entries(&entries);

  file_journal_entry e;
  ASSERT_TRUE(later.get_entry(sp(u"/Docs/kept.txt"), &e));
  EXPECT_EQ(e.path, sp(u"/Docs/kept.txt"));  // the local spelling stays
  EXPECT_EQ(e.local.size, 77);
  EXPECT_EQ(e.updated.size, 80);
  ASSERT_TRUE(later.get_entry(sp(u"/Docs"), &e));
  EXPECT_EQ(e.local.state, 1);
  EXPECT_EQ(e.local.ns, 3);
  EXPECT_TRUE(links_.queued.empty());
  EXPECT_EQ(entry_paths(links_.new_entries), (paths{u"/Share", u"/Share/in"}));

  // A local folder from the cloud cancels downloads below it and hands its
  // namespace to the records already below it; the child entry, applied
  // after its folder, keeps its own.
  EXPECT_EQ(texts(links_.cancelled), (paths{u"/Share"}));
  ASSERT_TRUE(later.get_entry(sp(u"/Share/old"), &e));
  EXPECT_EQ(e.local.ns, 4);
  ASSERT_TRUE(later.get_entry(sp(u"/Share/in"), &e));
  EXPECT_EQ(e.local.ns, 0);

  // A local half from the cloud replaces the record's updated half.
  file_journal_entry settle = record(u"/Docs/kept.txt", 1);
  settle.local.size = 80;
  later.merge_cloud_entry(settle, &e);
  EXPECT_EQ(e.local.size, 80);
  EXPECT_EQ(e.updated.state, 0);
  EXPECT_EQ(e.updated.size, -1);
}

TEST_F(JournalSubtree, CloudVersionAdoptedUnderExcludedFolders) {
  links_.excluded = {u"/Off"};
  put(record(u"/Off", 0, kUpdatedStatePending, 1));
  file_journal_entry cloud = record(u"/Off/f", 0, kUpdatedStatePending);
  cloud.updated.fj_hash = "hash";
  cloud.updated.size = 5;
  cloud.updated.mtime = 1234;
  cloud.updated.ns = 2;
  cloud.updated.django_id = "dj";
  file_journal_entry e;
  tree_.merge_cloud_entry(cloud, &e);
  ASSERT_TRUE(tree_.get_entry(sp(u"/Off/f"), &e));
  EXPECT_EQ(e.local.state, kLocalStateCommitted);
  EXPECT_EQ(e.local.fj_hash, "hash");
  EXPECT_EQ(e.local.size, 5);
  EXPECT_EQ(e.local.dir, 0);
  EXPECT_EQ(e.local.mtime, 1234);
  EXPECT_EQ(e.local.ctime, 1234);
  EXPECT_EQ(e.local.ns, 2);
  EXPECT_EQ(e.local.django_id, "dj");
  EXPECT_EQ(e.updated.state, 0);

  // Outside the excluded folder the cloud version waits in the updated half.
  tree_.merge_cloud_entry(record(u"/On", 0, kUpdatedStatePending), &e);
  EXPECT_EQ(e.local.state, 0);
  EXPECT_EQ(e.updated.state, kUpdatedStatePending);
}

TEST_F(JournalSubtree, ChildrenSettledAndRemoved) {
  put(record(u"/f", 1, 0, 1));
  put(record(u"/f/a", 0, kUpdatedStateDeleted));
  put(record(u"/f/b", 1, kUpdatedStateDeleted));
  put(record(u"/f/b/deep", 2, 0));  // two levels down: not looked at
  const file_journal_entry folder = record(u"/f", 1, 0, 1);
  EXPECT_TRUE(folder.children_settled_removed(tree_));
  EXPECT_TRUE(folder.folder_gone_and_children_removed(tree_));
  fs::create_directories(dir_ / "Sync" / "f");
  EXPECT_FALSE(folder.folder_gone_and_children_removed(tree_));
  put(record(u"/f/c", 2, kUpdatedStateDeleted));
  EXPECT_FALSE(folder.children_settled_removed(tree_));
  EXPECT_TRUE(record(u"/empty", 1, 0, 1).children_settled_removed(tree_));
}

// --- Migration of the older SQLite table ---

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
}

std::string row_name(int i) {
  char name[16];
  snprintf(name, sizeof(name), "/f%02d", i);
  return name;
}

// A file-cache database whose old journal table holds `rows` files
// "/f00".."/fNN" with a local hash, one row whose states both come out 0,
// and a root version still to be carried over.
std::string old_database(const fs::path& dir, int rows) {
  const std::string path = (dir / "filecache.db").string();
  {
    FileCacheSqlite store;
    store.set_path(wide(path), false);
    EXPECT_TRUE(store.open());
    EXPECT_TRUE(store.set_value(kOldRootVersionKey, "42"));
  }
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (int i = 0; i < rows; ++i) {
    exec(db,
         "INSERT INTO file_journal (server_path, path_hash, "
         "pending_details, action_id, local_fj_hash, local_blocklist, "
         "local_url, local_size, local_mtime, local_ctime, local_dir, "
         "updated_fj_hash, updated_blocklist, updated_url, updated_size, "
         "updated_dir, local_ns, updated_ns, updated_mtime, local_django_id, "
         "updated_django_id, file_md5, md5_blocklist) VALUES ('" +
             row_name(i) + "', '" + row_name(i) +
             "', '', 'A1B2', 'aabb', 'cc;dd', 2, 4194310, 11, 12, 0, "
             "'ee', 'ff', 3, 7, 0, 5, 6, 13, 'ldj', 'udj', 'zz', '01;02')");
  }
  exec(db,
       "INSERT INTO file_journal (server_path, path_hash, local_dir, "
       "updated_dir) VALUES ('/empty', 'e', 0, 0)");
  sqlite3_close(db);
  return path;
}

TEST_F(JournalSubtree, MigrationWritesTenthsWithProgress) {
  FileCacheSqlite store;
  store.set_path(wide(old_database(dir_, 25)), false);
  ASSERT_TRUE(store.open());
  ASSERT_TRUE(store.move_root_version());
  file_cache_journal_rows rows(&store);
  put(record(u"/before", 1));  // the journal is replaced whole

  // At each progress step, how many migrated records are in the journal.
  std::vector<int> stored_at_step;
  links_.on_progress = [&](uint32_t) {
    int stored = 0;
    for (int i = 0; i < 25; ++i)
      stored +=
          tree_.has_entry(server_path(platform::utf8_to_utf16(row_name(i))));
    stored_at_step.push_back(stored);
  };
  // The file cache runs the migration and empties its old table after it.
  ASSERT_TRUE(store.finish_journal_migration(
      [&] { return tree_.migrate_file_journal(rows); }));
  EXPECT_EQ(links_.progress,
            (std::vector<uint32_t>{0, 10, 20, 30, 40, 50, 60, 100}));
  EXPECT_EQ(stored_at_step, (std::vector<int>{0, 5, 9, 13, 17, 21, 25, 25}));
  std::vector<file_journal_entry> left;
  ASSERT_TRUE(store.read_journal_page(&left, 0, -1));
  EXPECT_TRUE(left.empty());
  EXPECT_FALSE(tree_.has_entry(sp(u"/before")));
  EXPECT_FALSE(tree_.has_entry(sp(u"/empty")));  // both states 0: dropped
  EXPECT_EQ(tree_.version(), "0.0.0");

  // The migrated records are found at once, with the store's fields.
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/f24"), &e));
  EXPECT_EQ(e.local.state, kLocalStateCommitted);
  EXPECT_EQ(e.local.fj_hash, "\xaa\xbb");
  EXPECT_EQ(e.local.action_id, "\xa1\xb2");
  EXPECT_EQ(e.local.size, 4194310);
  EXPECT_EQ(e.local.ns, 5);
  EXPECT_EQ(e.local.django_id, "ldj");
  ASSERT_EQ(e.local.blocklist.size(), 2u);
  EXPECT_EQ(e.local.blocklist[1].get_hash(), "\xdd");
  EXPECT_EQ(e.local.blocklist[1].get_md5(), "\x02");
  EXPECT_EQ(e.updated.state, kUpdatedStatePending);
  EXPECT_EQ(e.updated.fj_hash, "\xee");
  EXPECT_EQ(e.updated.mtime, 13);
  ASSERT_EQ(e.updated.blocklist.size(), 1u);
  ASSERT_TRUE(tree_.get_entry(sp(u"/"), &e));  // open's root record

  // A source that cannot be read leaves the journal as it is.
  file_cache_journal_rows none(nullptr);
  EXPECT_FALSE(tree_.migrate_file_journal(none));
  EXPECT_TRUE(tree_.has_entry(sp(u"/f00")));
}

}  // namespace

}  // namespace engine
