// The journal entry operations, the shared-folder marks and the journal
// batches, on a real journal (leveldb) and a real engine database (SQLite)
// in the test's folder, with a sync folder beside them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/content_manager/journal_batches.h"
#include "engine/content_manager/journal_operations.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_record.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/content_manager/local_change_journal.h"
#include "engine/content_manager/shared_folder_marks.h"
#include "engine/database/database_sync.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/database/store_test_util.h"
#include "engine/test/neutral_file_change_links.h"
#include "platform/text/utf.h"

namespace engine {
namespace {

using journal_test::sp;
using journal_test::wide;
namespace fs = std::filesystem;

// Stands in for the engine around the journal. Calls that would reach icons, uploads or downloads
// are appended to a list, so a test can compare both which paths were touched and in what order.
// Questions (paused, excluded paths, sync root) are answered from public fields the test sets
// beforehand. The lists are never cleared, so a test of several steps sees the calls of all steps
// so far.
class recording_ops_links : public journal_ops_links {
 public:
  void update_icon_state(const file_journal_entry& e, uint32_t) override {
    icon_entries.push_back(e.path);
  }
  // Kept apart from refresh_entry_icons: the commit tests rely on telling records that were
  // written (refreshed) from paths whose record is gone (icon_paths).
  void update_icon_states(const std::vector<server_path>& paths) override {
    icon_paths.insert(icon_paths.end(), paths.begin(), paths.end());
  }
  void refresh_entry_icons(
      const std::vector<file_journal_entry>& entries) override {
    for (const file_journal_entry& e : entries)
      refreshed.push_back(e.path);
  }
  void notify_operation_items(const std::vector<file_journal_entry>& entries,
                              uint32_t kind) override {
    for (const file_journal_entry& e : entries)
      items.push_back({e.path, kind});
  }
  void notify_rebuild_sharing_icon(const local_path& folder) override {
    rebuilt.push_back(folder);
  }
  bool paused() override { return is_paused; }
  // An excluded folder covers itself and what lies below it. With "/Off" excluded, "/Off" and
  // "/Off/h.txt" match, but "/Offline" does not, since the character after the prefix must be a
  // slash. The length test comes first, so p[f.size()] stays inside the string.
  bool is_ignored_by_selective_sync(const server_path& path, bool) override {
    for (const std::u16string& f : excluded) {
      const std::u16string& p = path.str();
      if (p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 &&
                     p[f.size()] == u'/')) {
        return true;
      }
    }
    return false;
  }
  local_path get_root() override { return root; }
  void reupload_file(const server_path& path) override {
    reuploads.push_back(path);
  }
  void update_list_item(const server_path& path) override {
    list_items.push_back(path);
  }
  void cancel_path(const server_path& path) override {
    cancelled.push_back(path);
  }
  // Only notes the path and deletes nothing, so a test can tell a deletion put off until later
  // from one done at once.
  void delete_later(const local_path& path) override { later.push_back(path); }

  std::vector<server_path> icon_entries, icon_paths, refreshed, reuploads,
      list_items, cancelled;
  std::vector<std::pair<server_path, uint32_t>> items;
  std::vector<local_path> rebuilt, later;
  std::vector<std::u16string> excluded;
  // Empty until a test sets it; the batch test does so before it checks which new items are
  // reported as lying in the sync folder itself.
  local_path root;
  bool is_paused = false;
};

// A content id of the length used throughout these tests: 20 equal bytes, so bytes('a') is 0x61
// twenty times. One letter per version makes it easy to see which version a record ended up with.
std::string bytes(char c, size_t n = 20) {
  return std::string(n, c);
}

// A file that cannot be opened reads as an empty string, so a check for absence has to use
// fs::exists instead.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders first, so a test can name a file in a folder that is not there yet.
// Existing content is replaced. The stream is a temporary and closes at the end of its statement,
// so the text is on disk before the operation under test runs.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Adds a real engine database and the recording links to the journal of the base fixture, and
// joins the three in cx_, the context the operations take.
class JournalOpsTest : public journal_test::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    fs::create_directories(dir_ / "db");
    // A fatal failure here keeps the test body from running, so no operation works on a database
    // that did not open.
    ASSERT_TRUE(db_.open_sync_db(wide(dir_ / "db")));
  }
  // StateTransitions closes the database itself before it reads the file, so this can be a second
  // close and must stay harmless.
  void TearDown() override { db_.close_sync_db(); }

  // Returns a value, so it cannot use a fatal assertion: a missing record is reported as a failure
  // and the test goes on with a default entry.
  file_journal_entry get(const char16_t* path) {
    file_journal_entry e;
    EXPECT_TRUE(tree_.get_entry(sp(path), &e)) << "no record";
    return e;
  }
  bool has(const char16_t* path) { return tree_.has_entry(sp(path)); }
  fs::path disk(const std::string& relative) const {
    return dir_ / "Sync" / relative;
  }
  // Stores the path in both encodings, UTF-16 and UTF-8, which must name the same folder.
  bool add_namespace(uint64_t ns, const char16_t* path) {
    namespace_record r;
    r.ns = ns;
    r.server_path_w = path;
    r.server_path = platform::utf16_to_utf8(path);
    return db_.put_namespace(r);
  }
  // The answer for an unregistered id lacks a leading slash, so it cannot be mistaken for a server
  // path, and one comparison checks both presence and value.
  std::u16string namespace_path(uint64_t ns) {
    namespace_record r;
    return db_.find_namespace(ns, &r) ? r.server_path_w : u"<none>";
  }

  DatabaseSync db_;
  recording_ops_links ops_;
  // Declared last: members are built in declaration order and destroyed in reverse, so the
  // journal, database and links exist when the context is made from them and outlive it.
  journal_context cx_{tree_, &db_, ops_};
};

// A file version as the server lists it. The checks look for its values again: base 3 turns up as
// the URL index of a pending server change, extra as the storage id. An mtime of 0 stands for a
// time the server did not give.
server_change_record cloud_file(const char16_t* path,
                                char content,
                                int64_t mtime = 1000) {
  server_change_record r;
  r.path = sp(path);
  r.is_dir = 0;
  r.base = 3;
  r.size = 7;
  r.mtime = mtime;
  r.namespace_id = 0;
  r.hash = bytes(content);
  r.path_hash = make_path_hash(r.path);
  r.extra = "storage-id";
  return r;
}

// A local edit with fixed times and action id, which the checks compare. The size is a parameter
// so that two edits of one path can be told apart, such as 5 and then 11.
local_change_record file_change(const char16_t* path, int64_t size = 5) {
  local_change_record c;
  c.path = sp(path);
  c.path_hash = make_path_hash(c.path);
  c.action_id = "\x01\x02";
  c.is_dir = 0;
  c.size = size;
  c.mtime = 2000;
  c.ctime = 2001;
  c.url = 0;
  return c;
}

// The content id of the version that a pending change or removal replaces. It is read back through
// the parser rather than by text search, so the checks do not depend on how the details spell the
// id.
std::string old_gcid(const file_journal_entry& e) {
  std::string id;
  uint8_t is_dir = 0;
  parse_pending_old_gcid(e.local.pending_details, &id, &is_dir);
  return id;
}

// How each operation moves a record between states. `before` is stored
// first (nothing when its path is empty); after `op` the record of `path`
// is checked (or must be gone when `gone`).
TEST_F(JournalOpsTest, StateTransitions) {
  // A settled record with one block. The block matters: without it, the case about keeping old
  // blocks would have no block list to carry into the pending details.
  auto committed = [](const char16_t* path, char content) {
    file_journal_entry e;
    e.path = sp(path);
    e.local.state = kLocalStateCommitted;
    e.local.dir = 0;
    e.local.size = 7;
    e.local.fj_hash = bytes(content);
    block_base b;
    b.set_index(0);
    b.set_hash(bytes('\x0b'));
    e.local.blocklist = {b};
    return e;
  };
  // Puts a record into the given pair of states. A non-zero updated state also gets content 'u',
  // size 9 and time 3000, all different from the local half's 'a' and 7, so the checks can tell
  // which half survived. Zero leaves the updated half empty.
  auto with = [](file_journal_entry e, uint8_t local, uint8_t updated) {
    e.local.state = local;
    e.updated.state = updated;
    if (updated != 0) {
      e.updated.dir = 0;
      e.updated.fj_hash = bytes('u');
      e.updated.size = 9;
      e.updated.mtime = 3000;
    }
    return e;
  };
  // A local edit of the version whose content is `old` (hex of 20 bytes).
  auto edit_of = [](file_journal_entry e, char old) {
    // Two hex digits per byte, high half first: 'u' is 0x75, so the text is "75" twenty times.
    // That names the same version as bytes('u'), the content that the updated half gets above.
    std::string hex;
    for (int i = 0; i < 20; ++i) {
      static const char kDigits[] = "0123456789abcdef";
      hex += kDigits[(old >> 4) & 15];
      hex += kDigits[old & 15];
    }
    e.local.pending_details = R"({"is_dir":"0","old_gcid":")" + hex + R"("})";
    return e;
  };
  // One row of the table. All rows share one journal, so each uses a path of its own. The expected
  // states are not looked at when gone is true, and check may be null when the states say enough.
  struct Case {
    const char* name;
    file_journal_entry before;
    std::function<void(journal_context&)> op;
    const char16_t* path;
    bool gone;
    uint8_t local_state;
    uint8_t updated_state;
    std::function<void(const file_journal_entry&)> check;
  };
  // Counts icon updates for the marking and reset rows, which take their links as an argument
  // instead of using those of the context. One object serves all these rows, so each sets the
  // count to zero before it acts.
  struct counting_links : engine_test::neutral_file_change_links {
    void update_icon_state(const file_journal_entry&, uint32_t) override {
      ++icons;
    }
    int icons = 0;
  } notes;
  // Builds the operation of a marking row. With local true the local half goes to 3, otherwise the
  // updated half goes to 5. The path and flag are captured by value because the returned function
  // outlives this call; the counter is captured by reference and lives as long as the table.
  auto mark = [&notes](const char16_t* path, bool local) {
    return [&notes, path, local](journal_context& cx) {
      notes.icons = 0;
      EXPECT_TRUE(mark_entry_state(cx.tree, notes, sp(path), local));
    };
  };
  // Builds the check that goes with it: one notice when the state really changed, none when the
  // record was already in the failed state or was left alone.
  auto notices = [&notes](int expected) {
    return [&notes, expected](const file_journal_entry&) {
      EXPECT_EQ(notes.icons, expected);
    };
  };
  // The rows run in order. The upload and cancel lists compared after the loop collect the calls
  // of all rows, so a new row that causes such a call must also be entered there, at its place in
  // the order.
  const std::vector<Case> cases = {
      {"change marked as failed", with(committed(u"/f1.txt", 'a'), 2, 0),
       mark(u"/f1.txt", true), u"/f1.txt", false, 3, 0, notices(1)},
      {"failed change marked again: written, not announced",
       with(committed(u"/f2.txt", 'a'), 3, 0), mark(u"/f2.txt", true),
       u"/f2.txt", false, 3, 0, notices(0)},
      {"server change marked as failed", with(committed(u"/f3.txt", 'a'), 1, 4),
       mark(u"/f3.txt", false), u"/f3.txt", false, 1, 5, notices(1)},
      {"failed server change marked again",
       with(committed(u"/f4.txt", 'a'), 1, 5), mark(u"/f4.txt", false),
       u"/f4.txt", false, 1, 5, notices(0)},
      {"failed change reset", with(committed(u"/f5.txt", 'a'), 3, 0),
       [&notes](journal_context& cx) {
         notes.icons = 0;
         EXPECT_TRUE(reset_entry_state(cx.tree, notes, sp(u"/f5.txt")));
       },
       u"/f5.txt", false, 2, 0, notices(1)},
      {"reset leaves other states alone",
       with(committed(u"/f6.txt", 'a'), 1, 0),
       [&notes](journal_context& cx) {
         notes.icons = 0;
         // Only a failed change (state 3) goes back to pending. For a committed record the answer
         // is false and no icon is touched.
         EXPECT_FALSE(reset_entry_state(cx.tree, notes, sp(u"/f6.txt")));
       },
       u"/f6.txt", false, 1, 0, notices(0)},
      {"new local file change",
       {},
       [](journal_context& cx) {
         std::vector<local_change_record> c = {file_change(u"/n.txt")};
         record_local_changes(cx, &c);
       },
       u"/n.txt",
       false,
       2,
       0,
       [](const file_journal_entry& e) {
         EXPECT_EQ(e.local.size, 5);
         EXPECT_EQ(e.local.mtime, 2000);
         EXPECT_EQ(e.local.action_id, "\x01\x02");
         // An empty old id states that the change replaces no version, as is right for a file the
         // journal had no record of.
         EXPECT_NE(e.local.pending_details.find(R"("old_gcid":"")"),
                   std::string::npos);
       }},
      {"change of a committed file keeps its old blocks",
       committed(u"/c.txt", 'a'),
       [](journal_context& cx) {
         std::vector<local_change_record> c = {file_change(u"/c.txt")};
         record_local_changes(cx, &c);
       },
       u"/c.txt", false, 2, 0,
       [](const file_journal_entry& e) {
         // The committed id moves from the content field into the pending details, and the content
         // field is emptied, because the new content has not been hashed yet.
         EXPECT_EQ(old_gcid(e), bytes('a'));
         EXPECT_NE(e.local.pending_details.find("old_blocklist"),
                   std::string::npos);
         EXPECT_TRUE(e.local.fj_hash.empty());
       }},
      {"second change keeps the first change's old id",
       committed(u"/c2.txt", 'a'),
       [](journal_context& cx) {
         std::vector<local_change_record> c = {file_change(u"/c2.txt")};
         record_local_changes(cx, &c);
         // Acts as the hashing that finishes between two edits. Content 'b' never reached the
         // server, so the second edit must still name 'a' as the version it replaces; taking the
         // id from the record's content would wrongly give 'b'.
         set_local_content(cx, sp(u"/c2.txt"), bytes('b'), {}, "");
         c = {file_change(u"/c2.txt", 11)};
         record_local_changes(cx, &c);
       },
       u"/c2.txt", false, 2, 0,
       [](const file_journal_entry& e) {
         EXPECT_EQ(old_gcid(e), bytes('a'));
         EXPECT_EQ(e.local.size, 11);
       }},
      {"committed item on a pending change keeps state and action",
       [&] {
         file_journal_entry e = with(committed(u"/p.txt", 'a'), 2, 0);
         e.local.action_id = "act";
         return e;
       }(),
       [](journal_context& cx) {
         file_journal_entry e;
         record_committed_item(cx, cloud_file(u"/p.txt", 's', 0), &e);
       },
       u"/p.txt", false, 2, 0,
       [](const file_journal_entry& e) {
         EXPECT_EQ(e.local.action_id, "act");
         // Here the server's missing time is stored as 0, unlike in a record newly created from a
         // commit result, where the current time is put in.
         EXPECT_EQ(e.local.mtime, 0);
         EXPECT_EQ(e.local.fj_hash, bytes('s'));
       }},
      {"commit result on a pending file asks for the upload again",
       with(committed(u"/r2.txt", 'a'), 2, 0),
       [](journal_context& cx) {
         // The local edit is newer than the committed version, so the record stays pending and the
         // path must appear among the reuploads checked after the loop.
         record_commit_results(cx,
                               {{sp(u"/r2.txt"), cloud_file(u"/r2.txt", 's')}});
       },
       u"/r2.txt", false, 2, 0, nullptr},
      {"commit result on a failed file commits it",
       with(committed(u"/r3.txt", 'a'), 3, 0),
       [](journal_context& cx) {
         // A failed change takes the committed version and its state, yet the path is also
         // expected among the reuploads after the loop.
         record_commit_results(cx,
                               {{sp(u"/r3.txt"), cloud_file(u"/r3.txt", 's')}});
       },
       u"/r3.txt", false, 1, 0,
       [](const file_journal_entry& e) {
         EXPECT_EQ(e.local.fj_hash, bytes('s'));
         EXPECT_EQ(e.local.django_id, "storage-id");
       }},
      {"commit result for an unknown path creates a committed record",
       {},
       [](journal_context& cx) {
         record_commit_results(
             cx, {{sp(u"/new.txt"), cloud_file(u"/new.txt", 's', 0)}});
       },
       u"/new.txt",
       false,
       1,
       0,
       [](const file_journal_entry& e) {
         EXPECT_GT(e.local.mtime, 0);  // the current time for 0
         EXPECT_EQ(e.local.ctime, 0);
         EXPECT_EQ(e.local.url, 0);
       }},
      {"commit results with paths that leave their folder are skipped",
       {},
       [](journal_context& cx) {
         // Both spellings would lead to "/b" if the dots were resolved, the second one where a
         // backslash separates names. That is why the row looks for a record of "/b" and expects
         // none.
         record_commit_results(
             cx, {{sp(u"/a/../b"), cloud_file(u"/a/../b", 's')},
                  {sp(u"/a\\..\\b"), cloud_file(u"/a\\..\\b", 's')}});
         server_deletion_record d;
         d.path = sp(u"/Off/../../x");
         record_server_deletions(cx, {{d.path, d}}, false);
       },
       u"/b",
       true,
       0,
       0,
       nullptr},
      {"server change", committed(u"/s.txt", 'a'),
       [](journal_context& cx) {
         // Only the updated half changes. The local half stays committed, since the file on this
         // computer is still the old version until a download finishes.
         record_server_changes(cx,
                               {{sp(u"/s.txt"), cloud_file(u"/s.txt", 'z')}});
       },
       u"/s.txt", false, 1, 4,
       [](const file_journal_entry& e) {
         EXPECT_EQ(e.updated.fj_hash, bytes('z'));
         EXPECT_EQ(e.updated.url, 3);
         EXPECT_EQ(e.updated.django_id, "storage-id");
       }},
      {"server deletion of a known path", committed(u"/d.txt", 'a'),
       [](journal_context& cx) {
         server_deletion_record d;
         d.path = sp(u"/d.txt");
         d.hash = bytes('a');
         record_server_deletions(cx, {{d.path, d}}, false);
       },
       u"/d.txt", false, 1, 6, nullptr},
      {"server deletion of an unknown path makes a cloud-only record",
       {},
       [](journal_context& cx) {
         server_deletion_record d;
         d.path = sp(u"/u.txt");
         record_server_deletions(cx, {{d.path, d}}, false);
       },
       u"/u.txt",
       false,
       0,
       6,
       nullptr},
      {"local deletion", committed(u"/l.txt", 'a'),
       [](journal_context& cx) {
         record_local_deletions(cx, {{sp(u"/l.txt"), "", "del"}});
       },
       u"/l.txt", false, 6, 0,
       [](const file_journal_entry& e) {
         // A removal also keeps the id of the version it removes, so the pending details name it
         // after the local state has become 6.
         EXPECT_EQ(old_gcid(e), bytes('a'));
         EXPECT_EQ(e.local.action_id, "del");
       }},
      {"server deletion applied to a settled file",
       with(committed(u"/a.txt", 'a'), 1, 6),
       [](journal_context& cx) {
         // Nothing was written to disk for this path: a local item that is already missing does
         // not stop the record from going, and the answer is still true.
         EXPECT_TRUE(apply_server_deletions(cx, {sp(u"/a.txt")}, false));
       },
       u"/a.txt", true, 0, 0, nullptr},
      {"server deletion of a file with a local change keeps it",
       with(committed(u"/k.txt", 'a'), 2, 6),
       [](journal_context& cx) {
         // The user's edit wins over the deletion: only the cloud change is dropped (6 to 0),
         // while the pending state stays so the edit can still be uploaded.
         apply_server_deletions(cx, {sp(u"/k.txt")}, false);
       },
       u"/k.txt", false, 2, 0, nullptr},
      {"server deletion of a file the journal never took in keeps it and "
       "hands it on",
       [] {
         file_journal_entry e;
         e.path = sp(u"/own.txt");
         e.updated.state = kUpdatedStateDeleted;
         e.updated.dir = 0;
         return e;
       }(),
       [](journal_context& cx) {
         // The row captures nothing, so the fixture's disk() is out of reach and the path is found
         // the way the operations find it. A failed assertion leaves only this function, not the
         // test.
         local_path own;
         ASSERT_TRUE(server_to_local_path(sp(u"/own.txt"), &own));
         std::ofstream(platform::utf16_to_utf8(own.str())) << "the user's";
         apply_server_deletions(cx, {sp(u"/own.txt")}, false);
       },
       u"/own.txt", false, 0, 0,
       [](const file_journal_entry& e) {
         local_path own;
         ASSERT_TRUE(server_to_local_path(e.path, &own));
         EXPECT_TRUE(
             std::filesystem::exists(platform::utf16_to_utf8(own.str())));
       }},
      {"pending server change dropped",
       [] {
         file_journal_entry e;
         e.path = sp(u"/x.txt");
         e.updated.state = kUpdatedStatePending;
         e.updated.dir = 0;
         return e;
       }(),
       [](journal_context& cx) { drop_pending_updates(cx, {sp(u"/x.txt")}); },
       u"/x.txt", true, 0, 0, nullptr},
      {"updated half promoted", with(committed(u"/m.txt", 'a'), 1, 4),
       [](journal_context& cx) {
         file_journal_entry e;
         // Only the path is filled in: the operation works on the stored record and hands back
         // what it wrote, so the caller needs no current copy.
         e.path = sp(u"/m.txt");
         promote_updated_to_local(cx, &e);
       },
       u"/m.txt", false, 1, 0,
       [](const file_journal_entry& e) {
         EXPECT_EQ(e.local.fj_hash, bytes('u'));
         EXPECT_EQ(e.local.mtime, 3000);
         // The server gives just one time, so both local times are taken from the updated mtime,
         // 3000.
         EXPECT_EQ(e.local.ctime, 3000);
       }},
      {"download finished", with(committed(u"/g.txt", 'a'), 1, 4),
       [](journal_context& cx) {
         download_result_record r;
         r.path = sp(u"/g.txt");
         // These times differ from the 3000 in the updated half on purpose: after a download, the
         // times of the file as it was written to disk count, while content and size come from the
         // updated half.
         r.mtime = 4000;
         r.ctime = 4001;
         r.namespace_id = 0;
         EXPECT_TRUE(apply_download_result(cx, r));
       },
       u"/g.txt", false, 1, 0,
       [](const file_journal_entry& e) {
         EXPECT_EQ(e.local.fj_hash, bytes('u'));
         EXPECT_EQ(e.local.size, 9);
         EXPECT_EQ(e.local.mtime, 4000);
         EXPECT_EQ(e.local.ctime, 4001);
       }},
      {"download of a path kept off only drops the update",
       with(committed(u"/Off/h.txt", 'a'), 1, 4),
       [](journal_context& cx) {
         download_result_record r;
         // Lies below the excluded "/Off". The finished download counts as handled and the answer
         // is true, but the local half keeps 'a' and only the update goes.
         r.path = sp(u"/Off/h.txt");
         r.mtime = 4000;
         EXPECT_TRUE(apply_download_result(cx, r));
       },
       u"/Off/h.txt", false, 1, 0,
       [](const file_journal_entry& e) {
         EXPECT_EQ(e.local.fj_hash, bytes('a'));
       }},
      {"committed local change", with(committed(u"/cc.txt", 'a'), 3, 0),
       [](journal_context& cx) {
         EXPECT_TRUE(record_committed_changes(cx, {sp(u"/cc.txt")}));
       },
       u"/cc.txt", false, 1, 0, nullptr},
      {"committed edit drops the listed version it replaced",
       edit_of(with(committed(u"/ce.txt", 'a'), 2, 4), 'u'),
       [](journal_context& cx) {
         // The edit replaced version 'u', and the listed server change is that same 'u'. It is
         // therefore older than what was just committed, and keeping it would bring the replaced
         // version back.
         EXPECT_TRUE(record_committed_changes(cx, {sp(u"/ce.txt")}));
       },
       u"/ce.txt", false, 1, 0,
       [](const file_journal_entry& e) {
         EXPECT_EQ(e.local.fj_hash, bytes('a'));
         EXPECT_TRUE(e.updated.fj_hash.empty());
       }},
      {"committed edit keeps a newer listed version",
       edit_of(with(committed(u"/cn.txt", 'a'), 2, 4), 'o'),
       [](journal_context& cx) {
         // The edit replaced 'o' while the server lists 'u', a version the edit did not know of.
         // It stays pending so that it is still downloaded.
         EXPECT_TRUE(record_committed_changes(cx, {sp(u"/cn.txt")}));
       },
       u"/cn.txt", false, 1, 4,
       [](const file_journal_entry& e) {
         EXPECT_EQ(e.updated.fj_hash, bytes('u'));
       }},
      {"committed local deletion without a server change",
       with(committed(u"/cd.txt", 'a'), 6, 0),
       [](journal_context& cx) {
         record_committed_changes(cx, {sp(u"/cd.txt")});
       },
       u"/cd.txt", true, 0, 0, nullptr},
      {"committed local deletion crossing a server change",
       with(committed(u"/cx.txt", 'a'), 6, 4),
       [](journal_context& cx) {
         // The removal is done, but a server version is waiting. The local half is emptied instead
         // of dropping the record, because the record carries the update still to be fetched.
         record_committed_changes(cx, {sp(u"/cx.txt")});
       },
       u"/cx.txt", false, 0, 4,
       [](const file_journal_entry& e) {
         EXPECT_TRUE(e.local.fj_hash.empty());
       }},
      {"updated half cleared", with(committed(u"/q.txt", 'a'), 1, 5),
       [](journal_context& cx) {
         file_journal_entry e;
         clear_updated_half(cx, sp(u"/q.txt"), &e);
       },
       u"/q.txt", false, 1, 0, nullptr},
  };
  // Must be set before the loop; the row for "/Off/h.txt" depends on it, and no other row uses a
  // path below this folder except the deletion with an invalid path.
  ops_.excluded = {u"/Off"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty path in the row means that the operation starts with no record.
    if (!c.before.path.empty())
      put(c.before);
    c.op(cx_);
    file_journal_entry e;
    const bool found = tree_.get_entry(sp(c.path), &e);
    // Fatal, because the checks below would otherwise read a default entry. A failure here ends
    // the whole table, so later rows are not run.
    ASSERT_EQ(found, !c.gone);
    if (c.gone)
      continue;
    EXPECT_EQ(e.local.state, c.local_state);
    EXPECT_EQ(e.updated.state, c.updated_state);
    if (c.check)
      c.check(e);
  }
  // In row order. "/k.txt" is missing on purpose: its change is already pending in the journal, so
  // it needs no second hand-over.
  EXPECT_EQ(ops_.reuploads,
            (std::vector<server_path>{sp(u"/r2.txt"), sp(u"/r3.txt"),
                                      sp(u"/own.txt")}));
  EXPECT_EQ(ops_.cancelled, std::vector<server_path>{sp(u"/x.txt")});
  // Neither re-uploaded file got a cloud-info row; the new one did, under
  // its parent folder.
  db_.close_sync_db();
  store_test::raw_db raw((dir_ / "db" / "filecache.db").string());
  EXPECT_EQ(raw.query("SELECT server_path FROM cloud_info", {}),
            std::vector<std::vector<std::string>>{{"/"}});
}

// Children go before their parents; a folder that still holds a file the
// journal does not know keeps its record (without the cloud change) and
// its files.
TEST_F(JournalOpsTest, ServerDeletionsRemoveOnlyWhatIsSafe) {
  // A record that is settled on this computer and deleted on the server, with both halves agreeing
  // on whether it is a folder.
  auto cloud_removed = [](const char16_t* path, uint8_t dir) {
    file_journal_entry e;
    e.path = sp(path);
    e.local.state = kLocalStateCommitted;
    e.local.dir = dir;
    e.updated.state = kUpdatedStateDeleted;
    e.updated.dir = dir;
    return e;
  };
  put(cloud_removed(u"/A", 1));
  put(cloud_removed(u"/A/f.txt", 0));
  put(cloud_removed(u"/B", 1));
  put(cloud_removed(u"/B/g.txt", 0));
  write_file(disk("A/f.txt"), "f");
  write_file(disk("B/g.txt"), "g");
  // The journal has no record of this file. It is the only difference between the folders A and B,
  // and so the reason why one goes and the other stays.
  write_file(disk("B/mine.txt"), "not synced yet");

  // The parents are passed before their children, so the operation has to find the safe order
  // itself. The answer is false because B cannot be removed, although everything else was.
  EXPECT_FALSE(apply_server_deletions(
      cx_, {sp(u"/A"), sp(u"/A/f.txt"), sp(u"/B"), sp(u"/B/g.txt")}, true));

  EXPECT_FALSE(fs::exists(disk("A")));
  EXPECT_FALSE(has(u"/A"));
  EXPECT_FALSE(has(u"/A/f.txt"));
  // The tracked file goes even though its folder stays; one obstacle does not hold back the rest
  // of the batch.
  EXPECT_FALSE(fs::exists(disk("B/g.txt")));
  EXPECT_EQ(read_file(disk("B/mine.txt")), "not synced yet");
  const file_journal_entry b = get(u"/B");
  EXPECT_EQ(b.local.state, kLocalStateCommitted);
  // With the cloud change cleared, B is an ordinary committed folder again and later runs do not
  // try to delete it once more.
  EXPECT_EQ(b.updated.state, kUpdatedStateNone);

  // A folder of the sync folder that links elsewhere: nothing there is
  // deleted or marked.
  write_file(dir_ / "elsewhere" / "f.txt", "theirs");
  fs::create_directory_symlink(dir_ / "elsewhere", disk("Link"));
  put(cloud_removed(u"/Link/f.txt", 0));
  // The path is valid as text, but its folder is a link, so deleting would reach outside the sync
  // folder. The record stays too, since its item was not removed.
  EXPECT_FALSE(apply_server_deletions(cx_, {sp(u"/Link/f.txt")}, false));
  EXPECT_EQ(read_file(dir_ / "elsewhere" / "f.txt"), "theirs");
  EXPECT_TRUE(has(u"/Link/f.txt"));
  // The same rule for writing: following the link would put the marker file into the folder it
  // points to.
  write_share_marker(cx_, local("Link"), 5);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / ".zembra"));
}

// A path the cloud removed that the journal holds without a local version,
// where the user's file stands: the scan left it to the cloud's version,
// which is gone, so the file is handed to the change intake. Nothing else
// is: a file the journal tracks already, a folder, a link, a file that is
// not there.
TEST_F(JournalOpsTest, ServerDeletionsHandTheUsersUntrackedFilesOn) {
  // One path on which the server's deletion is applied: what the journal knows locally, what
  // really stands on disk, and whether the path must be passed on for upload.
  struct row {
    const char* name;
    const char16_t* path;
    uint8_t local_state;
    uint8_t dir;
    enum { none, file, folder, link } on_disk;
    bool handed_on;
  };
  const row rows[] = {
      {"a user's file where the cloud's removed", u"/u.bin",
       kLocalStateNone, 0, row::file, true},
      {"a user's file, the record's kind unknown", u"/k.bin",
       kLocalStateNone, kDirUnset, row::file, true},
      {"nothing on disk", u"/gone.bin", kLocalStateNone, 0, row::none, false},
      {"a local change the journal tracks", u"/p.bin", kLocalStatePending, 0,
       row::file, false},
      {"a folder the user made", u"/D", kLocalStateNone, 1, row::folder,
       false},
      {"a link", u"/l.bin", kLocalStateNone, 0, row::link, false},
  };
  write_file(dir_ / "outside.txt", "not in the sync folder");
  std::vector<server_path> paths;
  for (const row& r : rows) {
    file_journal_entry e;
    e.path = sp(r.path);
    e.local.state = r.local_state;
    // Without a local version the local half has no kind either, so only the updated half can say
    // whether the path was a file or a folder, and one row leaves that unknown too.
    e.local.dir = r.local_state == kLocalStateNone ? kDirUnset : r.dir;
    if (r.local_state != kLocalStateNone)
      e.local.fj_hash = bytes('p');
    e.updated.state = kUpdatedStateDeleted;
    e.updated.dir = r.dir;
    put(e);
    // Drops the leading slash. Joining a path with an absolute one would discard the sync folder
    // in front and give "/u.bin" at the root of the disk.
    const std::string name = platform::utf16_to_utf8(r.path).substr(1);
    if (r.on_disk == row::file)
      write_file(disk(name), "the user's");
    else if (r.on_disk == row::folder)
      write_file(disk(name + "/inside.txt"), "the user's");
    else if (r.on_disk == row::link)
      fs::create_symlink(dir_ / "outside.txt", disk(name));
    paths.push_back(e.path);
  }

  apply_server_deletions(cx_, paths, false);

  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const bool handed =
        std::count(ops_.reuploads.begin(), ops_.reuploads.end(), sp(r.path));
    EXPECT_EQ(handed, r.handed_on);
    if (r.on_disk != row::none) {
      // Looks at the item itself. A plain exists() would follow the link and report on its target
      // instead.
      EXPECT_TRUE(fs::exists(fs::symlink_status(
          disk(platform::utf16_to_utf8(r.path).substr(1)))));
      // Whatever stands at the path keeps its record, with the deletion cleared, also for the
      // folder and the link, which are left alone without being handed on.
      EXPECT_EQ(get(r.path).updated.state, kUpdatedStateNone);
    } else {
      EXPECT_FALSE(has(r.path));
    }
  }
}

// A committed local deletion drops the record only: a file made again at
// the path meanwhile stays on disk, and is handed to the change intake.
TEST_F(JournalOpsTest, CommittedDeletionLeavesANewFileAlone) {
  file_journal_entry e;
  e.path = sp(u"/again.txt");
  e.local.state = kLocalStateDeleted;
  put(e);
  write_file(disk("again.txt"), "new");
  // The false answer comes from "/missing.txt" alone; the path beside it is still handled in full.
  EXPECT_FALSE(
      record_committed_changes(cx_, {sp(u"/again.txt"), sp(u"/missing.txt")}));
  EXPECT_FALSE(has(u"/again.txt"));
  EXPECT_EQ(read_file(disk("again.txt")), "new");
  EXPECT_EQ(ops_.icon_paths, std::vector<server_path>{sp(u"/again.txt")});
  // Nothing else takes the new file in before the next start: it goes to
  // the change intake.
  EXPECT_EQ(ops_.reuploads, std::vector<server_path>{sp(u"/again.txt")});
}

// One commit's answer of several paths, each record read once and the
// changed ones written together: each takes its own way, a path named twice
// is committed once, and a path without a record makes the answer false.
TEST_F(JournalOpsTest, ACommitAnswerOfManyPathsTakesEachItsWay) {
  // A record's states before the commit answer and what must be left of it afterwards. local_after
  // has no meaning for a row whose record goes.
  struct row {
    const char16_t* path;
    uint8_t local, updated;  // before
    bool gone;
    uint8_t local_after;
  };
  const std::vector<row> rows = {
      {u"/p.txt", kLocalStatePending, kUpdatedStateNone, false,
       kLocalStateCommitted},
      {u"/f.txt", kLocalStateFailed, kUpdatedStateNone, false,
       kLocalStateCommitted},
      {u"/d.txt", kLocalStateDeleted, kUpdatedStateNone, true, 0},
      {u"/r.txt", kLocalStateDeleted, kUpdatedStatePending, false,
       kLocalStateNone},
      {u"/c.txt", kLocalStateCommitted, kUpdatedStateNone, false,
       kLocalStateCommitted},
  };
  for (const row& r : rows) {
    file_journal_entry e;
    e.path = sp(r.path);
    e.local.state = r.local;
    e.local.size = 7;
    e.local.fj_hash = std::string(20, 'a');
    // Set on each record so the test can see that committing clears it.
    e.local.action_id = "action";
    e.updated.state = r.updated;
    put(e);
  }
  // The unknown path stands in the middle to show that the paths after it are still handled, and
  // "/p.txt" comes first and last to test the repeat within one answer.
  const std::vector<server_path> paths = {
      sp(u"/p.txt"), sp(u"/f.txt"), sp(u"/d.txt"), sp(u"/missing.txt"),
      sp(u"/r.txt"), sp(u"/c.txt"), sp(u"/p.txt")};
  std::vector<file_journal_entry> written;
  EXPECT_FALSE(record_committed_changes(cx_, paths, &written));
  // Each path's record as written, where one was (the second /p.txt finds
  // it committed already and writes nothing).
  ASSERT_EQ(written.size(), paths.size());
  // The empty ones are a removed record, an unknown path, a record already committed and the
  // repeated path.
  const std::vector<bool> wrote = {true, true, false, false, true, false,
                                   false};
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(i);
    if (!wrote[i]) {
      EXPECT_TRUE(written[i].path.empty());
      continue;
    }
    const file_journal_entry stored = get(paths[i].str().c_str());
    EXPECT_EQ(written[i].path.str(), paths[i].str());
    EXPECT_EQ(written[i].local.state, stored.local.state);
    EXPECT_EQ(written[i].local.fj_hash, stored.local.fj_hash);
    EXPECT_EQ(written[i].local.action_id, stored.local.action_id);
  }
  for (const row& r : rows) {
    SCOPED_TRACE(platform::utf16_to_utf8(r.path));
    ASSERT_EQ(has(r.path), !r.gone);
    if (r.gone)
      continue;
    const file_journal_entry e = get(r.path);
    EXPECT_EQ(e.local.state, r.local_after);
    // "/c.txt" is left out: it was committed before, nothing is written for it, and so it keeps
    // its action id.
    if (r.local != kLocalStateCommitted &&
        r.local_after == kLocalStateCommitted) {
      EXPECT_TRUE(e.local.action_id.empty());
    }
    // Only "/r.txt" loses its content id, as its local half is emptied to make way for the waiting
    // server change.
    EXPECT_EQ(e.local.fj_hash.empty(), r.local_after == kLocalStateNone);
  }
  EXPECT_EQ(ops_.refreshed, (std::vector<server_path>{sp(u"/p.txt"),
                                                      sp(u"/f.txt"),
                                                      sp(u"/r.txt")}));
  EXPECT_EQ(ops_.icon_paths, std::vector<server_path>{sp(u"/d.txt")});
  // A record that is already committed is no failure, so the same answer arriving again gives
  // true.
  EXPECT_TRUE(record_committed_changes(cx_, {sp(u"/c.txt")}));
}

TEST_F(JournalOpsTest, ShareMarkerWrittenReadAndRemoved) {
  const local_path folder = local("Shared");
  fs::create_directories(disk("Shared"));
  write_share_marker(cx_, folder, 12345);
  EXPECT_EQ(read_file(disk("Shared/.zembra")), "12345");
  write_share_marker(cx_, folder, 7);
  // Exactly the new number: digits of the longer "12345" must not remain behind it.
  EXPECT_EQ(read_file(disk("Shared/.zembra")), "7");
  // Each write asks for the folder's icon to be rebuilt, also when a marker was already there.
  EXPECT_EQ(ops_.rebuilt, (std::vector<local_path>{folder, folder}));

  // A marker holding 0 on a record without a namespace goes, with
  // Desktop.ini; Desktop.ini did exist, so nothing waits for it.
  write_file(disk("Shared/.zembra"), "0");
  write_file(disk("Shared/Desktop.ini"), "[x]");
  file_journal_entry entry;
  // This entry exists only in the test; the check works from the one passed in and from the files
  // in the folder.
  entry.path = sp(u"/Shared");
  entry.local.ns = 0;
  check_marker_of_entry(cx_, folder, entry);
  EXPECT_FALSE(fs::exists(disk("Shared/.zembra")));
  EXPECT_FALSE(fs::exists(disk("Shared/Desktop.ini")));
  // Desktop.ini was there and could be deleted at once. The next step has none on disk, and there
  // the same path is put on the list for later deletion.
  EXPECT_TRUE(ops_.later.empty());

  // Marker present, Desktop.ini not yet: Desktop.ini waits for deletion.
  write_file(disk("Shared/.zembra"), "junk");
  check_marker_of_entry(cx_, folder, entry);
  EXPECT_FALSE(fs::exists(disk("Shared/.zembra")));
  EXPECT_EQ(ops_.later, std::vector<local_path>{local("Shared/Desktop.ini")});

  // A good marker on a folder without namespace registers it and spreads
  // the id over the folder's records.
  put(record(u"/Shared", 1, 0, 1));
  put(record(u"/Shared/in.txt", 1));
  write_file(disk("Shared/.zembra"), "4242");
  entry = get(u"/Shared");
  // Makes the copy passed in look like a folder that has no namespace, so the id can come only
  // from the marker.
  entry.local.ns = 0;
  check_marker_of_entry(cx_, folder, entry);
  EXPECT_TRUE(fs::exists(disk("Shared/.zembra")));
  EXPECT_EQ(namespace_path(4242), u"/Shared");
  EXPECT_EQ(get(u"/Shared/in.txt").local.ns, 4242);
  int64_t ns = 0;
  ASSERT_TRUE(find_namespace_of_path(cx_, local("Shared/in.txt"), &ns));
  EXPECT_EQ(ns, 4242);
  // "Sharedx" begins with the same letters as the registered folder but is a different one, so the
  // lookup has to compare whole names.
  EXPECT_FALSE(find_namespace_of_path(cx_, local("Sharedx/in.txt"), &ns));

  // A marker that agrees with the namespace already registered for its
  // folder stays, also on a record that has lost the id.
  entry.local.ns = 0;
  check_marker_of_entry(cx_, folder, entry);
  EXPECT_TRUE(fs::exists(disk("Shared/.zembra")));
  // The variant without a record must come to the same result by way of the registered namespace.
  check_marker_of_folder(cx_, folder);
  EXPECT_TRUE(fs::exists(disk("Shared/.zembra")));

  // A link in the marker's place is neither followed nor written through.
  fs::create_directories(disk("L"));
  write_file(dir_ / "outside.txt", "keep");
  fs::create_symlink(dir_ / "outside.txt", disk("L/.zembra"));
  // Nothing tells the caller that the marker was not written; the unchanged target below is the
  // proof.
  write_share_marker(cx_, local("L"), 99);
  EXPECT_EQ(read_file(dir_ / "outside.txt"), "keep");
}

// Registration of a namespace: only valid paths, an id held by a folder on
// disk stays with it, a stale one moves; never more than one retry.
TEST_F(JournalOpsTest, NamespaceRegistration) {
  struct Case {
    const char16_t* path;
    int64_t ns;
    bool registered;
  };
  // The length is given because the text would otherwise end at the zero character: slash, a,
  // zero, b are four units. The table holds plain pointers and cannot carry it, so this path is
  // tried on its own.
  const std::u16string nul(u"/a\0b", 4);
  // Besides one good path: empty, no leading slash, climbing out, an empty name, a dot name,
  // backslashes, and a good path with id 0.
  const std::vector<Case> cases = {
      {u"/Team", 10, true},      {u"", 11, false},      {u"Team", 12, false},
      {u"/a/../..", 13, false},  {u"/a//b", 14, false}, {u"/.", 15, false},
      {u"/a\\..\\b", 16, false}, {u"/Team2", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::u16string(c.path).size()));
    EXPECT_EQ(ensure_namespace(cx_, sp(c.path), c.ns, 3), c.registered);
    namespace_record r;
    // The answer and the table must agree: a refusal that still left a row behind would fail here.
    EXPECT_EQ(db_.find_namespace(static_cast<uint64_t>(c.ns), &r),
              c.registered);
  }
  EXPECT_FALSE(ensure_namespace(cx_, server_path(nul), 17, 0));

  // The id belongs to a folder on disk: refused.
  fs::create_directories(disk("Team"));
  // Id 10 belongs to "/Team", whose folder now exists, so a second folder cannot take it over.
  EXPECT_FALSE(ensure_namespace(cx_, sp(u"/Other"), 10, 0));
  EXPECT_EQ(namespace_path(10), u"/Team");
  // The folder is gone: the id moves, the old records lose it.
  fs::remove_all(disk("Team"));
  file_journal_entry old = record(u"/Team/x.txt", 1);
  old.local.ns = 10;
  put(old);
  // With the folder gone the old row is stale. The id moves, and records below the old path drop
  // it, so they no longer count as part of the share.
  EXPECT_TRUE(ensure_namespace(cx_, sp(u"/Other"), 10, 0));
  EXPECT_EQ(namespace_path(10), u"/Other");
  EXPECT_EQ(get(u"/Team/x.txt").local.ns, 0);

  // A stale row that cannot be dropped: one try, then a plain refusal.
  ASSERT_TRUE(add_namespace(9, u"/Gone"));
  // Closed so that the raw connection can change the file, and that connection is scoped so that
  // it is gone before the database is opened again.
  db_.close_sync_db();
  {
    store_test::raw_db raw((dir_ / "db" / "filecache.db").string());
    // Makes each delete from the table fail. "/Gone" has no folder on disk, so its row is stale
    // and the operation will try to drop it, cannot, and has to give up rather than loop.
    raw.exec(
        "CREATE TRIGGER keep BEFORE DELETE ON namespace_map_ldb "
        "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  }
  ASSERT_TRUE(db_.open_sync_db(wide(dir_ / "db")));
  EXPECT_FALSE(ensure_namespace(cx_, sp(u"/Fresh"), 9, 0));
  EXPECT_EQ(namespace_path(9), u"/Gone");

  // A namespace path from the server that would leave the sync folder
  // makes no folder and no row.
  adopt_shared_folder(cx_, sp(u"/../escape"), 77, true, true);
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
  EXPECT_EQ(namespace_path(77), u"<none>");
  adopt_shared_folder(cx_, sp(u"/Made/Here"), 78, false, true);
  // For a valid path, the missing folders are made on the way, and the marker and the row carry
  // the same id.
  EXPECT_EQ(read_file(disk("Made/Here/.zembra")), "78");
  EXPECT_EQ(namespace_path(78), u"/Made/Here");
}

// Two folders whose markers carry the same id.
TEST_F(JournalOpsTest, MarkerIdTakenByAnotherFolder) {
  write_file(disk("One/.zembra"), "500");
  write_file(disk("Two/.zembra"), "500");
  check_marker_of_folder(cx_, local("One"));
  // The first folder has registered 500 and exists on disk, so the second loses its marker, as a
  // copied folder would.
  check_marker_of_folder(cx_, local("Two"));
  EXPECT_TRUE(fs::exists(disk("One/.zembra")));
  EXPECT_FALSE(fs::exists(disk("Two/.zembra")));
  EXPECT_EQ(namespace_path(500), u"/One");
  // The root of a known namespace without a record is not checked.
  write_file(disk("One/.zembra"), "garbage");
  // "One" is the registered root of 500, but the entry is empty, so the unreadable marker is left
  // as it is instead of being removed.
  process_journal_entry(cx_, file_journal_entry(), local("One"));
  EXPECT_TRUE(fs::exists(disk("One/.zembra")));
  // Once the first folder is gone the id moves to the second.
  fs::remove_all(disk("One"));
  // Written again because the earlier check removed it. With "One" gone from disk nothing holds
  // the id any more, so this time the marker is accepted.
  write_file(disk("Two/.zembra"), "500");
  process_journal_entry(cx_, file_journal_entry(), local("Two"));
  EXPECT_TRUE(fs::exists(disk("Two/.zembra")));
  EXPECT_EQ(namespace_path(500), u"/Two");
}

// The batches on a real journal: namespace of a shared folder, new and
// stored records, the report of new items under the sync folder.
TEST_F(JournalOpsTest, BatchesOnARealJournal) {
  // Needed for the report at the end, which covers only items lying directly in this folder.
  ops_.root = local_path(sync_root_path());
  ASSERT_TRUE(add_namespace(31, u"/Share"));
  file_journal_entry share = record(u"/Share", 1, 0, 1);
  share.local.ns = 31;
  put(share);
  put(record(u"/Known.txt", 1));

  std::vector<local_change_record> changes = {file_change(u""),
                                              file_change(u"/Known.txt")};
  // This change comes with a local path only, as a change found on disk may; the server path and
  // the namespace have to be worked out from it.
  changes[0].path = server_path();
  changes[0].local = local("Share/doc.txt");
  changes.push_back(file_change(u"/bad/../x"));
  std::vector<file_journal_entry> written;
  // The invalid third path is skipped without turning the answer false.
  EXPECT_TRUE(record_local_changes(cx_, &changes, &written));
  // The records handed back are those stored, byte for byte, one per path
  // written (the new one and the changed one; not the invalid path).
  std::set<server_path> written_paths;
  for (const file_journal_entry& w : written) {
    written_paths.insert(w.path);
    std::string handed, stored;
    encode_journal_entry(w, &handed);
    // Comparing the encoded form covers the fields that are stored, so a record handed back before
    // its last change would show up.
    encode_journal_entry(get(w.path.str().c_str()), &stored);
    EXPECT_EQ(handed, stored) << platform::utf16_to_utf8(w.path.str());
  }
  EXPECT_EQ(written_paths,
            (std::set<server_path>{sp(u"/Share/doc.txt"), sp(u"/Known.txt")}));
  EXPECT_EQ(written.size(), 2u);
  // The id is also written back into the caller's change, taken from "/Share", the nearest
  // registered folder above the file.
  EXPECT_EQ(changes[0].namespace_id, 31);
  EXPECT_EQ(get(u"/Share/doc.txt").local.ns, 31);
  EXPECT_EQ(get(u"/Share/doc.txt").local.state, kLocalStatePending);
  EXPECT_EQ(get(u"/Known.txt").local.state, kLocalStatePending);
  // Only the record that existed before is refreshed; "/Share/doc.txt" is new.
  EXPECT_EQ(ops_.refreshed, std::vector<server_path>{sp(u"/Known.txt")});

  std::map<server_path, server_change_record> batch;
  for (const char16_t* p :
       {u"/Known.txt", u"/Top.txt", u"/Share/deep.txt", u"/x/../../etc"}) {
    batch[sp(p)] = cloud_file(p, 'c');
  }
  EXPECT_TRUE(record_server_change_batch(cx_, batch));
  EXPECT_EQ(get(u"/Top.txt").updated.state, kUpdatedStatePending);
  EXPECT_EQ(get(u"/Top.txt").local.state, kLocalStateNone);
  EXPECT_EQ(get(u"/Share/deep.txt").updated.fj_hash, bytes('c'));
  // A server change does not disturb the local edit waiting on the same path; both halves are
  // pending side by side.
  EXPECT_EQ(get(u"/Known.txt").local.state, kLocalStatePending);
  EXPECT_FALSE(has(u"/etc"));
  using item = std::pair<server_path, uint32_t>;
  // "/Share/deep.txt" was recorded but lies one level down, so it is not reported. The order is
  // that of the map's paths.
  EXPECT_EQ(ops_.items,
            (std::vector<item>{{sp(u"/Known.txt"), 5}, {sp(u"/Top.txt"), 5}}));

  // The shared folder removed here, its folder gone: the namespace goes,
  // and the records that carried it lose it.
  EXPECT_TRUE(record_local_deletions(cx_, {{sp(u"/Share"), "", "rm"}}));
  EXPECT_EQ(get(u"/Share").local.state, kLocalStateDeleted);
  EXPECT_EQ(namespace_path(31), u"<none>");
  EXPECT_EQ(get(u"/Share/doc.txt").local.ns, 0);
}

}  // namespace
}  // namespace engine
