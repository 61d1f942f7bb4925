#include "engine/content_manager/file_change_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/dll_factory/locale_resources.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/file_change_links.h"
#include "engine/content_manager/hashing_test_util.h"
#include "engine/content_manager/journal_record.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/content_manager/local_change_journal.h"
#include "engine/database/engine_constants.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/test/neutral_file_change_links.h"

namespace engine {
namespace {

using namespace hashing_test;
using journal_test::sp;

class recording_change_links
    : public engine_test::neutral_file_change_links {
 public:
  void note_free_space() override {
    std::lock_guard<std::mutex> l(lock);
    ++free_space_notes;
  }
  void take_local_change(const local_change_record& r) override {
    std::lock_guard<std::mutex> l(lock);
    changes.push_back(r);
  }
  void build_status_json() override {
    std::lock_guard<std::mutex> l(lock);
    ++status_builds;
  }
  void update_icon_state(const file_journal_entry& e, uint32_t bits) override {
    std::lock_guard<std::mutex> l(lock);
    icons.push_back({e.path, e.local.state});
    EXPECT_EQ(4u, bits);
  }
  void local_changes_settled(const std::vector<file_journal_entry>& saved,
                             const std::vector<server_path>& gone) override {
    std::lock_guard<std::mutex> l(lock);
    for (const file_journal_entry& e : saved)
      settled.push_back(e.path);
    removed.insert(removed.end(), gone.begin(), gone.end());
  }
  void show_tip(const std::u16string& title,
                const std::u16string& text,
                uint32_t ms,
                uint32_t type) override {
    std::lock_guard<std::mutex> l(lock);
    tips.push_back({title, text});
    EXPECT_EQ(5000u, ms);
    EXPECT_EQ(17u, type);
  }
  void take_changed_paths(const std::vector<server_path>& paths) override {
    std::lock_guard<std::mutex> l(lock);
    uploads.insert(uploads.end(), paths.begin(), paths.end());
  }
  // Freshly hashed files come with their records as written: each is kept
  // (encoded; empty when none was handed over) beside its path.
  void take_hashed_paths(std::vector<server_path> paths,
                         std::vector<const file_journal_entry*> records,
                         std::vector<uint64_t> generations) override {
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(paths.size(), records.size());
    EXPECT_EQ(paths.size(), generations.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      uploads.push_back(paths[i]);
      std::string bytes;
      if (i < records.size() && records[i])
        encode_journal_entry(*records[i], &bytes);
      handed_records[paths[i]] = bytes;
    }
  }
  // The records handed to the commit scan's index, encoded, with their
  // write's generation, in the order handed.
  void take_written_changes(const std::vector<file_journal_entry>& records,
                            const std::vector<uint64_t>& generations) override {
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(records.size(), generations.size());
    for (size_t i = 0; i < records.size() && i < generations.size(); ++i) {
      std::string bytes;
      encode_journal_entry(records[i], &bytes);
      written_changes.push_back({records[i].path, bytes, generations[i]});
    }
  }
  void release_download(const server_path& path) override {
    std::lock_guard<std::mutex> l(lock);
    released.push_back(path);
  }
  bool settle_with_local(const server_path& path) override {
    std::lock_guard<std::mutex> l(lock);
    return !settled_by_download.count(path);
  }
  bool settle_with_written(const server_path& path,
                           const file_journal_entry& record) override {
    {
      std::lock_guard<std::mutex> l(lock);
      encode_journal_entry(record, &settle_records[path]);
    }
    return settle_with_local(path);
  }
  bool store_signatures(const std::string& path_hash,
                        const file_signature_record& record,
                        bool had_old_blocklist) override {
    std::lock_guard<std::mutex> l(lock);
    signatures.push_back({path_hash, record, had_old_blocklist});
    return true;
  }
  void add_removal_request(const server_path& path) override {
    std::lock_guard<std::mutex> l(lock);
    removal_requests.push_back(path);
  }
  void report_unreadable(const server_path& path, const local_path&) override {
    std::lock_guard<std::mutex> l(lock);
    unreadable.push_back(path);
  }
  void remove_stored_local_path(const server_path& path) override {
    std::lock_guard<std::mutex> l(lock);
    forgotten_local_paths.push_back(path);
  }

  struct signature_call {
    std::string path_hash;
    file_signature_record record;
    bool had_old_blocklist;
  };

  std::mutex lock;
  struct written_change {
    server_path path;
    std::string bytes;
    uint64_t generation;
  };
  std::vector<written_change> written_changes;
  int free_space_notes = 0;
  int status_builds = 0;
  std::vector<local_change_record> changes;
  std::vector<std::pair<server_path, uint8_t>> icons;
  std::vector<server_path> settled, removed;
  std::vector<std::pair<std::u16string, std::u16string>> tips;
  std::vector<server_path> uploads, released, removal_requests,
      forgotten_local_paths, unreadable;
  std::set<server_path> settled_by_download;
  std::map<server_path, std::string> handed_records, settle_records;
  std::vector<signature_call> signatures;
};

// A journal and a sync folder in the test's folder, the pool and the
// manager on a thread of their own standing in for the sync thread.
class FileChanges : public HashingFixture {
 protected:
  void SetUp() override {
    HashingFixture::SetUp();
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "Sync");
    ASSERT_TRUE(set_sync_root_path(local_path(wide(dir_ / "Sync"))));
    tree_.set_links(&journal_links_);
    ASSERT_TRUE(tree_.open(wide(dir_ / "config")));
    thread_ = std::make_unique<pool_thread>();
    thread_->run([this] {
      pool_ = std::make_unique<hash_pool>();
      manager_ = std::make_unique<file_change_manager>(&tree_, pool_.get());
      pool_->set_local_owner(manager_.get());
      pool_->set_links(&links_);
      manager_->set_links(&links_);
      pool_->start(sync_root_path());
      manager_->start();
    });
  }
  void TearDown() override {
    gate_.release_all();
    thread_->run([this] {
      pool_->stop();
      manager_.reset();
      pool_.reset();
    });
    thread_.reset();
    tree_.close();
    HashingFixture::TearDown();
  }

  static std::u16string wide(const std::filesystem::path& p) {
    return platform::utf8_to_utf16(p.string());
  }
  std::string file(const std::string& relative) const {
    return utf8(dir_ / "Sync" / relative);
  }

  // A file on disk and its record, a pending local change (state 2).
  void changed_file(const char16_t* path,
                    const std::string& content,
                    const std::string& action = "act1") {
    write_file(file(platform::utf16_to_utf8(path).substr(1)), content);
    file_journal_entry e;
    e.path = sp(path);
    e.local.state = kLocalStatePending;
    e.local.dir = 0;
    e.local.size = static_cast<int64_t>(content.size());
    e.local.action_id = action;
    ASSERT_TRUE(tree_.put_entry(e));
  }
  // "/f" changed to `content`, its job running and held inside its first
  // read.
  void start_held_job(const std::string& content) {
    changed_file(u"/f", content);
    gate_.hold(fs_, file("f"));
    check({sp(u"/f")});
    tick();
    ASSERT_TRUE(gate_.wait_inside(file("f")));
  }
  file_journal_entry entry(const char16_t* path) {
    file_journal_entry e;
    EXPECT_TRUE(tree_.get_entry(sp(path), &e));
    return e;
  }
  void check(std::vector<server_path> paths, bool force = false) {
    thread_->run([&] { manager_->check_paths(paths, force); });
  }
  size_t pending() {
    size_t n = 0;
    thread_->run([&] { n = manager_->pending().size(); });
    return n;
  }
  void retry() {
    thread_->run([this] { manager_->retry_pending(); });
  }
  void tick() {
    thread_->run([this] { pool_->on_tick(); });
  }
  // Ticks the pool until it has nothing queued and nothing running (its own
  // timer never fires here: the thread's clock stands still).
  bool settled_pool() {
    return test_kit::eventually([this] {
      bool idle = false;
      thread_->run([&] {
        pool_->on_tick();
        idle = pool_->is_idle(kHashLocalChange) && pool_->running_count() == 0;
      });
      return idle;
    });
  }
  template <class T>
  T locked(std::function<T()> read) {
    std::lock_guard<std::mutex> l(links_.lock);
    return read();
  }

  journal_test::recording_links journal_links_;
  comp_tree tree_;
  recording_change_links links_;
  std::unique_ptr<pool_thread> thread_;
  std::unique_ptr<hash_pool> pool_;               // lives on thread_
  std::unique_ptr<file_change_manager> manager_;  // lives on thread_
};

TEST_F(FileChanges, IntakeSortsPathsByLocalState) {
  changed_file(u"/to_hash", random_bytes(10000, 1));
  changed_file(u"/known", "abc");
  {
    file_journal_entry e = entry(u"/known");
    e.local.fj_hash = std::string(20, 'k');
    ASSERT_TRUE(tree_.put_entry(e));
  }
  changed_file(u"/empty", "");
  auto put = [this](const char16_t* path, uint8_t state, uint8_t dir,
                    int64_t ns = 0) {
    file_journal_entry e;
    e.path = sp(path);
    e.local.state = state;
    e.local.dir = dir;
    e.local.size = 0;
    e.local.ns = ns;
    e.local.action_id = "act";
    ASSERT_TRUE(tree_.put_entry(e));
  };
  put(u"/folder", kLocalStatePending, 1);
  put(u"/shared", kLocalStateFailed, 1, 7);
  journal_links_.namespaces[7] = {sp(u"/shared"), false};
  put(u"/gone", kLocalStateDeleted, 0);
  put(u"/settled", kLocalStateCommitted, 0);

  check({sp(u"/to_hash"), sp(u"/known"), sp(u"/empty"), sp(u"/folder"),
         sp(u"/shared"), sp(u"/gone"), sp(u"/settled"), sp(u"/no_record")});
  ASSERT_TRUE(settled_pool());
  tick();

  std::lock_guard<std::mutex> l(links_.lock);
  EXPECT_EQ(7, links_.free_space_notes);  // every path with a record
  EXPECT_EQ(1, links_.status_builds);
  // Hashed and uploaded, and the one with a content id uploaded as it is.
  EXPECT_EQ(std::vector<server_path>({sp(u"/known"), sp(u"/to_hash")}),
            links_.uploads);
  EXPECT_EQ(0u, fs_.opens(file("known")));

  ASSERT_EQ(4u, links_.changes.size());
  std::map<std::u16string, local_change_record> by_path;
  for (const local_change_record& r : links_.changes)
    by_path[r.path.str()] = r;
  for (const char16_t* p : {u"/empty", u"/folder", u"/shared"}) {
    const local_change_record& r = by_path[p];
    EXPECT_EQ(kChangeChanged, r.kind);
    EXPECT_EQ(std::string(20, '\xFF'), r.hash);
    EXPECT_EQ(0, r.size);
    EXPECT_EQ(make_path_hash(sp(p)), r.path_hash);
    const file_journal_entry e = entry(p);
    EXPECT_EQ(e.local.action_id, r.action_id);
    EXPECT_EQ(std::string(20, '\xFF'), e.local.fj_hash);
    EXPECT_TRUE(e.local.file_md5.empty());
    EXPECT_TRUE(e.local.blocklist.empty());
  }
  EXPECT_EQ(0, by_path[u"/empty"].is_dir);
  EXPECT_EQ(1, by_path[u"/folder"].is_dir);
  EXPECT_FALSE(by_path[u"/folder"].namespace_root);
  EXPECT_TRUE(by_path[u"/shared"].namespace_root);
  const local_change_record& gone = by_path[u"/gone"];
  EXPECT_EQ(kChangeRemoved, gone.kind);
  EXPECT_EQ(0, gone.size);
  EXPECT_TRUE(gone.hash.empty());
  EXPECT_EQ("act", gone.action_id);
  EXPECT_TRUE(entry(u"/gone").local.fj_hash.empty());
}

// Records handed with the paths (as the change intake's own writes give
// them) stand for the journal's: each path's outcome is the one reading it
// gives, and a handed path is not read again; a path not handed is read.
TEST_F(FileChanges, IntakeTakesHandedRecordsAsTheJournalHoldsThem) {
  const std::string content = random_bytes(10000, 3);
  changed_file(u"/to_hash", content);
  changed_file(u"/known", "abc");
  {
    file_journal_entry e = entry(u"/known");
    e.local.fj_hash = std::string(20, 'k');
    ASSERT_TRUE(tree_.put_entry(e));
  }
  changed_file(u"/empty", "");
  changed_file(u"/read", "xyz");
  {
    file_journal_entry e = entry(u"/read");
    e.local.fj_hash = std::string(20, 'r');
    ASSERT_TRUE(tree_.put_entry(e));
  }
  file_journal_entry gone;
  gone.path = sp(u"/gone");
  gone.local.state = kLocalStateDeleted;
  gone.local.action_id = "act";
  ASSERT_TRUE(tree_.put_entry(gone));

  std::vector<file_journal_entry> handed;
  for (const char16_t* p : {u"/to_hash", u"/known", u"/empty", u"/gone"})
    handed.push_back(entry(p));
  file_change_manager::written_records records;
  for (const file_journal_entry& e : handed)
    records.emplace(journal_key(e.path),
                    file_change_manager::written_record{&e, false});
  const std::vector<server_path> paths = {sp(u"/to_hash"), sp(u"/known"),
                                          sp(u"/empty"), sp(u"/gone"),
                                          sp(u"/read"), sp(u"/no_record")};
  const uint64_t reads_before = tree_.store_reads();
  thread_->run([&] { manager_->check_paths(paths, false, records); });
  // Read from the store: the path not handed, and the empty file's record
  // as its content id is written in (a path without a record is turned
  // away by the journal's presence filter).
  EXPECT_EQ(reads_before + 2, tree_.store_reads());
  ASSERT_TRUE(settled_pool());
  tick();

  EXPECT_EQ(expect_for(content).gcid, entry(u"/to_hash").local.fj_hash);
  EXPECT_EQ(std::string(20, '\xFF'), entry(u"/empty").local.fj_hash);
  std::lock_guard<std::mutex> l(links_.lock);
  EXPECT_EQ(5, links_.free_space_notes);  // every path with a record
  EXPECT_EQ(std::vector<server_path>(
                {sp(u"/known"), sp(u"/read"), sp(u"/to_hash")}),
            links_.uploads);
  std::map<std::u16string, local_change_record> by_path;
  for (const local_change_record& r : links_.changes)
    by_path[r.path.str()] = r;
  ASSERT_EQ(2u, by_path.size());
  EXPECT_EQ(kChangeChanged, by_path[u"/empty"].kind);
  EXPECT_EQ(kChangeRemoved, by_path[u"/gone"].kind);
  EXPECT_EQ("act", by_path[u"/gone"].action_id);
}

// A handed record whose size the caller read from the file is hashed
// against that size: a file that grew since waits for a retry (which
// measures it again) instead of being read at a size the record never had.
TEST_F(FileChanges, AHandedSizeFromTheFileIsWhatTheJobChecks) {
  for (const bool from_file : {true, false}) {
    SCOPED_TRACE(from_file);
    const char16_t* path = from_file ? u"/from_file" : u"/not_from_file";
    changed_file(path, "abc");
    const file_journal_entry handed = entry(path);
    write_file(file(platform::utf16_to_utf8(path).substr(1)), "abcdef");
    file_change_manager::written_records records;
    records.emplace(journal_key(handed.path),
                    file_change_manager::written_record{&handed, from_file});
    thread_->run([&] { manager_->check_paths({sp(path)}, false, records); });
    ASSERT_TRUE(settled_pool());
    tick();
    EXPECT_EQ(from_file, entry(path).local.fj_hash.empty());
    EXPECT_EQ(from_file ? 1u : 0u, pending());
    if (from_file) {
      retry();
      ASSERT_TRUE(settled_pool());
      tick();
      EXPECT_EQ(0u, pending());
    }
    EXPECT_EQ(expect_for("abcdef").gcid, entry(path).local.fj_hash);
  }
}

// Only a record of a new file's form has a short form, and the record the
// short form names is byte for byte the one it was taken from.
TEST_F(FileChanges, OnlyANewFilesRecordHasAShortFormAndItNamesThatRecord) {
  file_journal_entry form;
  form.path = sp(u"/dir/New File.txt");
  form.local.state = kLocalStatePending;
  form.local.dir = 0;
  form.local.url = 3;
  form.local.size = 12345;
  form.local.mtime = 1000;
  form.local.ctime = 900;
  form.local.ns = 7;
  form.local.action_id = "0123456789abcdef";
  build_pending_details(std::string(), 0, &form.local.pending_details, nullptr,
                        0);
  HashInfo::intake_record intake;
  ASSERT_TRUE(intake_record_of(form, 42, &intake));
  EXPECT_EQ(42u, intake.generation);
  file_journal_entry named;
  record_of_intake(intake, form.path, form.local.action_id, &named);
  std::string a, b;
  encode_journal_entry(form, &a);
  encode_journal_entry(named, &b);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(intake_record_of(form, 0, &intake));  // no write named

  const std::pair<const char*, std::function<void(file_journal_entry&)>>
      others[] = {
          {"flag", [](file_journal_entry& e) { e.flag = 1; }},
          {"failed", [](file_journal_entry& e) { e.local.state = 3; }},
          {"folder", [](file_journal_entry& e) { e.local.dir = 1; }},
          {"content id",
           [](file_journal_entry& e) { e.local.fj_hash = std::string(20, 'c'); }},
          {"blocks",
           [](file_journal_entry& e) { e.local.blocklist.emplace_back(); }},
          {"storage id", [](file_journal_entry& e) { e.local.django_id = "d"; }},
          {"md5", [](file_journal_entry& e) { e.local.file_md5 = "m"; }},
          {"transient", [](file_journal_entry& e) { e.local.transient = 1; }},
          {"a replaced version",
           [](file_journal_entry& e) {
             build_pending_details(std::string(20, 'o'), 0,
                                   &e.local.pending_details, nullptr, 0);
           }},
          {"cloud state", [](file_journal_entry& e) { e.updated.state = 4; }},
          {"cloud size", [](file_journal_entry& e) { e.updated.size = 1; }},
          {"cloud id", [](file_journal_entry& e) { e.updated.django_id = "x"; }},
      };
  for (const auto& [name, change] : others) {
    SCOPED_TRACE(name);
    file_journal_entry e = form;
    change(e);
    HashInfo::intake_record untouched;
    untouched.generation = 5;
    EXPECT_FALSE(intake_record_of(e, 42, &untouched));
    EXPECT_EQ(5u, untouched.generation);
  }
}

// The intake's record of a new file goes with its hashing job; the
// hand-over takes it instead of reading the record back only while no
// other write followed the intake's: one that did is read as stored, so
// neither its fields nor a newer change are lost.
TEST_F(FileChanges, TheIntakesRecordGoesWithItsJobUntilAnotherWriteFollows) {
  struct {
    const char* name;
    const char16_t* path;
    // Written to the record while its job waits; null: nothing.
    std::function<void(file_journal_entry&)> meanwhile;
    bool content_written;
    int64_t mtime;
  } cases[] = {
      {"nothing wrote it", u"/quiet", nullptr, true, 1000},
      {"its times rewritten", u"/touched",
       [](file_journal_entry& e) { e.local.mtime = 2000; }, true, 2000},
      {"a newer change took it", u"/newer",
       [](file_journal_entry& e) {
         e.local.action_id = "act2";
         e.local.mtime = 3000;
       },
       false, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = "content of " + std::string(c.name);
    write_file(file(platform::utf16_to_utf8(c.path).substr(1)), content);
    // The record as the intake writes a new file's.
    std::vector<file_journal_entry> fresh(1);
    file_journal_entry& rec = fresh[0];
    rec.path = sp(c.path);
    rec.local.state = kLocalStatePending;
    rec.local.dir = 0;
    rec.local.size = static_cast<int64_t>(content.size());
    rec.local.mtime = 1000;
    rec.local.ctime = 900;
    rec.local.ns = 0;
    rec.local.action_id = "act1";
    build_pending_details(std::string(), 0, &rec.local.pending_details,
                          nullptr, 0);
    std::vector<uint64_t> generations;
    ASSERT_TRUE(tree_.put_new_entries(fresh, &generations));
    HashInfo::intake_record intake;
    ASSERT_TRUE(intake_record_of(rec, generations[0], &intake));
    file_change_manager::written_records records;
    records.emplace(journal_key(rec.path), file_change_manager::written_record{
                                               &rec, true, generations[0]});
    thread_->run([&] { manager_->check_paths({sp(c.path)}, false, records); });
    if (c.meanwhile) {
      ASSERT_TRUE(tree_.update_entry(sp(c.path),
                                     [&](file_journal_entry& e, bool found) {
                                       c.meanwhile(e);
                                       return found;
                                     }));
    }
    const uint64_t reads_before = tree_.store_reads();
    ASSERT_TRUE(settled_pool());
    const uint64_t reads_after = tree_.store_reads();
    const file_journal_entry e = entry(c.path);
    EXPECT_EQ(c.mtime, e.local.mtime);
    EXPECT_EQ(900, e.local.ctime);
    EXPECT_EQ(rec.local.pending_details, e.local.pending_details);
    EXPECT_EQ(c.content_written ? "act1" : "act2", e.local.action_id);
    EXPECT_EQ(c.content_written ? expect_for(content).gcid : std::string(),
              e.local.fj_hash);
    // The record nothing wrote again is not read back; the others are.
    EXPECT_EQ(!c.meanwhile, reads_before == reads_after);
  }
}

// A folder's record the intake has just written takes its content id
// without being read back, unless another write followed the intake's.
TEST_F(FileChanges, AFolderJustWrittenTakesItsContentIdFromItsHeldRecord) {
  for (const bool touched : {false, true}) {
    SCOPED_TRACE(touched);
    const server_path path = sp(touched ? u"/touched" : u"/quiet");
    std::vector<file_journal_entry> fresh(1);
    file_journal_entry& rec = fresh[0];
    rec.path = path;
    rec.local.state = kLocalStatePending;
    rec.local.dir = 1;
    rec.local.mtime = 1000;
    rec.local.action_id = "act1";
    std::vector<uint64_t> generations;
    ASSERT_TRUE(tree_.put_new_entries(fresh, &generations));
    if (touched) {
      ASSERT_TRUE(tree_.update_entry(path, [](file_journal_entry& e, bool) {
        e.local.mtime = 2000;
        return true;
      }));
    }
    file_change_manager::written_records records;
    records.emplace(journal_key(path), file_change_manager::written_record{
                                           &rec, true, generations[0]});
    const uint64_t reads_before = tree_.store_reads();
    thread_->run([&] { manager_->check_paths({path}, false, records); });
    const uint64_t reads_after = tree_.store_reads();
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(path, &e));
    EXPECT_EQ(std::string(20, '\xFF'), e.local.fj_hash);
    EXPECT_EQ(touched ? 2000 : 1000, e.local.mtime);
    EXPECT_EQ(touched, reads_before != reads_after);
  }
}

TEST_F(FileChanges, CompletionWritesContentSignaturesAndUploads) {
  const std::string content = random_bytes(kHashChunkSize + 5000, 2);
  changed_file(u"/f", content);
  {
    // The record replaces a committed version with blocks.
    file_journal_entry e = entry(u"/f");
    block_base old;
    old.set_hash(std::string(20, 'o'));
    std::vector<block_base> olds{old};
    build_pending_details(std::string(20, 'g'), 0, &e.local.pending_details,
                          &olds, kLocalStateCommitted);
    ASSERT_TRUE(tree_.put_entry(e));
  }
  check({sp(u"/f")});
  ASSERT_TRUE(settled_pool());

  const expected_digests want = expect_for(content);
  const file_journal_entry e = entry(u"/f");
  EXPECT_EQ(hex(want.gcid), hex(e.local.fj_hash));
  EXPECT_EQ(hex(want.file_md5), hex(e.local.file_md5));
  ASSERT_EQ(2u, e.local.blocklist.size());
  for (size_t i = 0; i < 2; ++i) {
    const block_base& b = e.local.blocklist[i];
    EXPECT_EQ(hex(want.block_hashes[i]), hex(b.get_hash()));
    EXPECT_EQ(hex(want.block_md5s[i]), hex(b.get_md5()));
    EXPECT_EQ(static_cast<int32_t>(i), b.get_index());
    EXPECT_EQ(i * kHashChunkSize, b.get_range().position);
    EXPECT_EQ(want.block_lengths[i], b.get_range().length);
  }
  EXPECT_EQ(kLocalStatePending, e.local.state);

  std::lock_guard<std::mutex> l(links_.lock);
  EXPECT_EQ(std::vector<server_path>({sp(u"/f")}), links_.uploads);
  ASSERT_EQ(1u, links_.signatures.size());
  const auto& s = links_.signatures[0];
  EXPECT_EQ(make_path_hash(sp(u"/f")), s.path_hash);
  EXPECT_TRUE(s.had_old_blocklist);
  EXPECT_EQ(want.gcid, s.record.gcid);
  ASSERT_EQ(2u, s.record.blocks.size());
  EXPECT_EQ(want.block_hashes[1], s.record.blocks[1].block_hash);
  EXPECT_EQ(1u, s.record.blocks[1].number);
  EXPECT_EQ(5000u, s.record.blocks[1].length);
  EXPECT_FALSE(s.record.blocks[1].signature.empty());
}

TEST_F(FileChanges, ContentSettledByADownloadIsCommittedNotUploaded) {
  changed_file(u"/f", "downloaded already");
  {
    std::lock_guard<std::mutex> l(links_.lock);
    links_.settled_by_download.insert(sp(u"/f"));
  }
  check({sp(u"/f")});
  ASSERT_TRUE(settled_pool());
  const file_journal_entry e = entry(u"/f");
  EXPECT_EQ(kLocalStateCommitted, e.local.state);
  EXPECT_TRUE(e.local.action_id.empty());
  EXPECT_EQ(expect_for("downloaded already").gcid, e.local.fj_hash);
  std::lock_guard<std::mutex> l(links_.lock);
  EXPECT_TRUE(links_.uploads.empty());
  EXPECT_EQ(std::vector<server_path>({sp(u"/f")}), links_.settled);
}

TEST_F(FileChanges, JobOfAnOlderChangeLeavesTheJournalAlone) {
  ASSERT_NO_FATAL_FAILURE(start_held_job("first version"));
  // The file changes again: a new action id while the old job runs.
  file_journal_entry e = entry(u"/f");
  e.local.action_id = "act2";
  ASSERT_TRUE(tree_.put_entry(e));
  gate_.release_all();
  ASSERT_TRUE(settled_pool());
  tick();
  EXPECT_TRUE(entry(u"/f").local.fj_hash.empty());
  EXPECT_EQ(0u, pending());
  std::lock_guard<std::mutex> l(links_.lock);
  EXPECT_TRUE(links_.uploads.empty());
  EXPECT_TRUE(links_.signatures.empty());
}

TEST_F(FileChanges, RefusedIntakeWaitsAndTheNewerChangeIsHashed) {
  ASSERT_NO_FATAL_FAILURE(start_held_job("old content"));
  // A newer change of the same file while its first job runs.
  changed_file(u"/f", "newer content", "act2");
  check({sp(u"/f")});
  check({sp(u"/f")});  // twice: still one job waits
  EXPECT_EQ(1u, pending());
  gate_.release_all();
  ASSERT_TRUE(settled_pool());
  tick();
  EXPECT_TRUE(entry(u"/f").local.fj_hash.empty());  // the old job: dropped
  retry();
  ASSERT_TRUE(settled_pool());
  tick();
  EXPECT_EQ(expect_for("newer content").gcid, entry(u"/f").local.fj_hash);
  EXPECT_EQ(0u, pending());
}

// The same change reported again while its job is queued, running, or
// waiting after a failed read is read once more at most: the retry never
// hashes a change whose content the pool has brought already.
TEST_F(FileChanges, EachChangeIsReadOnceWhateverItsReports) {
  enum class first_job { queued, running, failed_then_queued };
  for (const first_job how :
       {first_job::queued, first_job::running, first_job::failed_then_queued}) {
    SCOPED_TRACE(static_cast<int>(how));
    const std::string content = random_bytes(20000, 4);
    size_t reads_expected = 1;
    if (how == first_job::running) {
      ASSERT_NO_FATAL_FAILURE(start_held_job(content));
    } else {
      changed_file(u"/f", content);
      if (how == first_job::failed_then_queued) {
        // The first read fails: the job waits for a retry.
        fs_.fail_read(file("f"), platform::kErrorIoDevice, 1);
        check({sp(u"/f")});
        ASSERT_TRUE(settled_pool());
        tick();
        ASSERT_EQ(1u, pending());
        reads_expected = 2;
      }
      check({sp(u"/f")});  // queued, not started: the thread's clock stands
    }
    check({sp(u"/f")});
    check({sp(u"/f")});
    if (how != first_job::failed_then_queued) {
      EXPECT_EQ(0u, pending());
    }
    gate_.release_all();
    ASSERT_TRUE(settled_pool());
    tick();
    EXPECT_EQ(0u, pending());
    retry();
    ASSERT_TRUE(settled_pool());
    tick();
    EXPECT_EQ(expect_for(content).gcid, entry(u"/f").local.fj_hash);
    EXPECT_EQ(reads_expected, fs_.opens(file("f")));
    std::lock_guard<std::mutex> l(links_.lock);
    EXPECT_EQ(std::vector<server_path>({sp(u"/f")}), links_.uploads);
    links_.uploads.clear();
    fs_.clear();
  }
}

// The jobs one tick reaps come as one list: each file whose record still
// holds its change takes its content and goes up once, in the list's order;
// a change superseded while it was hashed leaves the journal alone and a
// failed read waits for its retry. The signatures wait while the pool has
// more to hash and are all stored, once each, when it has nothing more.
TEST_F(FileChanges, ATickOfJobsIsCompletedTogetherAndNothingIsLostOrDoubled) {
  const std::map<std::string, std::string> content = {
      {"a", "content of a"},
      {"b", "content of b"},
      {"c", "content of c"},
      {"d", "content of d"},
      {"e", "content of e"}};
  for (const auto& [name, bytes] : content) {
    const std::u16string path = u"/" + platform::utf8_to_utf16(name);
    changed_file(path.c_str(), bytes);
    gate_.hold(fs_, file(name));
  }
  check({sp(u"/a"), sp(u"/b"), sp(u"/c"), sp(u"/d"), sp(u"/e")});
  tick();
  for (const char* name : {"a", "b", "c"})
    ASSERT_TRUE(gate_.wait_inside(file(name)));
  // While they are read: /b changes again (a newer change brings its own
  // job), /c grows (its read fails as changed and waits for a retry).
  file_journal_entry b = entry(u"/b");
  b.local.action_id = "act2";
  ASSERT_TRUE(tree_.put_entry(b));
  write_file(file("c"), "content of c, longer now");
  thread_->run([this] {
    for (const char* name : {"a", "b", "c"})
      gate_.release(file(name));
    ASSERT_TRUE(test_kit::eventually(
        [this] { return pool_->finished_count() == 3; }));
    pool_->on_tick();  // reaps the three, starts /d and /e
  });
  ASSERT_TRUE(gate_.wait_inside(file("d")));
  EXPECT_EQ(expect_for(content.at("a")).gcid, entry(u"/a").local.fj_hash);
  EXPECT_TRUE(entry(u"/b").local.fj_hash.empty());
  EXPECT_TRUE(entry(u"/c").local.fj_hash.empty());
  EXPECT_EQ(1u, pending());
  {
    std::lock_guard<std::mutex> l(links_.lock);
    EXPECT_EQ(std::vector<server_path>({sp(u"/a")}), links_.uploads);
    EXPECT_TRUE(links_.signatures.empty());  // /d and /e are on their way
  }

  gate_.release_all();
  ASSERT_TRUE(settled_pool());
  tick();
  for (const char* name : {"a", "d", "e"}) {
    const std::u16string path = u"/" + platform::utf8_to_utf16(name);
    EXPECT_EQ(expect_for(content.at(name)).gcid,
              entry(path.c_str()).local.fj_hash)
        << name;
  }
  std::lock_guard<std::mutex> l(links_.lock);
  std::vector<server_path> uploads = links_.uploads;
  EXPECT_EQ(sp(u"/a"), uploads.at(0));
  std::sort(uploads.begin(), uploads.end());
  EXPECT_EQ(std::vector<server_path>({sp(u"/a"), sp(u"/d"), sp(u"/e")}),
            uploads);
  std::vector<std::string> stored;
  for (const auto& call : links_.signatures)
    stored.push_back(call.path_hash);
  std::sort(stored.begin(), stored.end());
  std::vector<std::string> want = {make_path_hash(sp(u"/a")),
                                   make_path_hash(sp(u"/d")),
                                   make_path_hash(sp(u"/e"))};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, stored);
  EXPECT_EQ(make_path_hash(sp(u"/a")), links_.signatures.at(0).path_hash);
  // The download check and the upload queue were handed each file's record
  // as it was written, and that is the journal's record, byte for byte.
  for (const server_path& path : uploads) {
    SCOPED_TRACE(platform::utf16_to_utf8(path.str()));
    file_journal_entry stored;
    ASSERT_TRUE(tree_.get_entry(path, &stored));
    std::string bytes;
    encode_journal_entry(stored, &bytes);
    EXPECT_EQ(bytes, links_.handed_records[path]);
    EXPECT_EQ(bytes, links_.settle_records[path]);
  }
  // So was the commit scan's index, each with its write's generation, one
  // write after another.
  ASSERT_EQ(3u, links_.written_changes.size());
  for (size_t i = 0; i < 3; ++i) {
    const auto& w = links_.written_changes[i];
    SCOPED_TRACE(platform::utf16_to_utf8(w.path.str()));
    file_journal_entry stored;
    ASSERT_TRUE(tree_.get_entry(w.path, &stored));
    std::string bytes;
    encode_journal_entry(stored, &bytes);
    EXPECT_EQ(bytes, w.bytes);
    EXPECT_NE(0u, w.generation);
    if (i > 0) {
      EXPECT_GT(w.generation, links_.written_changes[i - 1].generation);
    }
  }
}

// Two jobs of one file in one list (as a retry and a new intake can give):
// both write, the second on the first one's record, and the upload side
// reads that file's record itself; a file listed once is handed its record
// as written.
TEST_F(FileChanges, AFileTwiceInOneListIsReadAgainByTheUploadSide) {
  changed_file(u"/g", "g");
  changed_file(u"/h", "h");
  auto job = [](const char16_t* path, char gcid) {
    HashInfo j;
    j.result = kHashDone;
    j.kind = kHashLocalChange;
    j.path = server_path(path);
    j.second_path = path;
    j.path_hash = make_path_hash(server_path(path));
    j.action_id = "act1";
    j.gcid = std::string(20, gcid);
    j.file_md5 = std::string(16, gcid);
    j.size = 1;
    return j;
  };
  const HashInfo g1 = job(u"/g", '1'), h = job(u"/h", 'h'), g2 = job(u"/g", '2');
  thread_->run([&] { manager_->on_hashes_done({&g1, &h, &g2}); });
  EXPECT_EQ(std::string(20, '2'), entry(u"/g").local.fj_hash);
  EXPECT_EQ(std::string(20, 'h'), entry(u"/h").local.fj_hash);
  std::lock_guard<std::mutex> l(links_.lock);
  EXPECT_EQ((std::vector<server_path>{sp(u"/g"), sp(u"/h"), sp(u"/g")}),
            links_.uploads);
  EXPECT_EQ("", links_.handed_records[sp(u"/g")]);
  file_journal_entry stored;
  ASSERT_TRUE(tree_.get_entry(sp(u"/h"), &stored));
  std::string bytes;
  encode_journal_entry(stored, &bytes);
  EXPECT_EQ(bytes, links_.handed_records[sp(u"/h")]);
  // The commit scan's index is handed every write, in order: /g's second
  // one, the list's last, is what the journal holds, and its generation
  // the journal's latest.
  ASSERT_EQ(3u, links_.written_changes.size());
  EXPECT_EQ(sp(u"/g"), links_.written_changes[0].path);
  EXPECT_EQ(sp(u"/h"), links_.written_changes[1].path);
  EXPECT_EQ(sp(u"/g"), links_.written_changes[2].path);
  EXPECT_EQ(bytes, links_.written_changes[1].bytes);
  ASSERT_TRUE(tree_.get_entry(sp(u"/g"), &stored));
  encode_journal_entry(stored, &bytes);
  EXPECT_EQ(bytes, links_.written_changes[2].bytes);
  EXPECT_NE(bytes, links_.written_changes[0].bytes);
  EXPECT_EQ(tree_.changed_generation(), links_.written_changes[2].generation);
}

// Signatures kept for later are stored when the manager stops.
TEST_F(FileChanges, SignaturesKeptForLaterAreStoredWhenTheManagerStops) {
  changed_file(u"/a", "content of a");
  changed_file(u"/z", "content of z");
  gate_.hold(fs_, file("z"));
  check({sp(u"/a"), sp(u"/z")});
  tick();
  ASSERT_TRUE(gate_.wait_inside(file("z")));
  ASSERT_TRUE(test_kit::eventually(
      [&] { return !entry(u"/a").local.fj_hash.empty(); }));
  {
    std::lock_guard<std::mutex> l(links_.lock);
    EXPECT_TRUE(links_.signatures.empty());  // /z is still being read
  }
  thread_->run([this] { manager_->stop(); });
  std::lock_guard<std::mutex> l(links_.lock);
  ASSERT_EQ(1u, links_.signatures.size());
  EXPECT_EQ(make_path_hash(sp(u"/a")), links_.signatures[0].path_hash);
  EXPECT_EQ(expect_for("content of a").gcid,
            links_.signatures[0].record.gcid);
}

TEST_F(FileChanges, HeldFileIsMarkedRetriedAndHashed) {
  changed_file(u"/f", "held content");
  fs_.fail_open(file("f"), platform::kErrorSharingViolation, 2);
  check({sp(u"/f")});
  ASSERT_TRUE(settled_pool());
  tick();
  EXPECT_EQ(kLocalStateFailed, entry(u"/f").local.state);
  EXPECT_EQ(1u, pending());

  retry();  // still held: the job stays, the record stays marked
  EXPECT_EQ(kLocalStateFailed, entry(u"/f").local.state);
  EXPECT_EQ(1u, pending());

  retry();  // opens now: back to state 2 and into the pool
  EXPECT_EQ(0u, pending());
  EXPECT_EQ(kLocalStatePending, entry(u"/f").local.state);
  ASSERT_TRUE(settled_pool());
  tick();
  EXPECT_EQ(expect_for("held content").gcid, entry(u"/f").local.fj_hash);
  std::lock_guard<std::mutex> l(links_.lock);
  ASSERT_EQ(2u, links_.icons.size());
  EXPECT_EQ(kLocalStateFailed, links_.icons[0].second);
  EXPECT_EQ(kLocalStatePending, links_.icons[1].second);
}

// A file that could not be read is no longer counted once its change has
// been read by another report of it (the folder watcher tells a change of
// its mode before the retry comes round).
TEST_F(FileChanges, UnreadableFileReadByALaterReportIsNoLongerCounted) {
  changed_file(u"/f", "kept to myself");
  fs_.fail_open(file("f"), platform::kErrorAccessDenied, 1);
  check({sp(u"/f")});
  ASSERT_TRUE(settled_pool());
  tick();
  size_t unreadable = 0;
  thread_->run([&] { unreadable = manager_->unreadable_count(); });
  ASSERT_EQ(1u, unreadable);
  ASSERT_EQ(kLocalStateFailed, entry(u"/f").local.state);

  check({sp(u"/f")});  // readable now, reported before the retry
  ASSERT_TRUE(settled_pool());
  tick();
  EXPECT_EQ(expect_for("kept to myself").gcid, entry(u"/f").local.fj_hash);
  EXPECT_EQ(0u, pending());
  thread_->run([&] { unreadable = manager_->unreadable_count(); });
  EXPECT_EQ(0u, unreadable);
  {
    std::lock_guard<std::mutex> l(links_.lock);
    EXPECT_EQ(1u, links_.unreadable.size());
  }
  retry();  // nothing left to retry
  EXPECT_EQ(0u, pending());
}

TEST_F(FileChanges, FailedJobOfAPresentFileIsRetriedWithoutMarking) {
  changed_file(u"/f", random_bytes(10000, 3));
  fs_.fail_read(file("f"), platform::kErrorIoDevice, 1);
  check({sp(u"/f")});
  ASSERT_TRUE(settled_pool());
  tick();
  EXPECT_EQ(kLocalStatePending, entry(u"/f").local.state);
  EXPECT_EQ(1u, pending());
  retry();
  ASSERT_TRUE(settled_pool());
  tick();
  EXPECT_EQ(0u, pending());
  EXPECT_FALSE(entry(u"/f").local.fj_hash.empty());
}

TEST_F(FileChanges, VanishedFileIsDroppedOrReportedUnderAnExcludedFolder) {
  // A locale pack for the tip's texts.
  const std::filesystem::path locales = dir_ / "locales";
  std::filesystem::create_directories(locales);
  write_file(locales / "zh-CN.strings",
             "15809=Title\n15815=Gone: \n15816= (excluded)\n");
  ASSERT_TRUE(
      dll_factory::locale_resources::GetInstance()->LoadLocaleModuleFrom(
          utf8(dir_) + "/", 0));

  std::filesystem::create_directories(dir_ / "Sync" / "Excl");
  changed_file(u"/Excl/a", "a");
  changed_file(u"/b", "b");
  journal_links_.excluded.push_back(u"/Excl");
  fs_.vanish_after_reads(file("Excl/a"), 0);
  fs_.vanish_after_reads(file("b"), 0);
  check({sp(u"/Excl/a"), sp(u"/b")});
  ASSERT_TRUE(settled_pool());
  tick();
  thread_->run([] {});  // the posted removal request has run

  EXPECT_EQ(0u, pending());
  {
    std::lock_guard<std::mutex> l(links_.lock);
    EXPECT_EQ(std::vector<server_path>({sp(u"/Excl/a")}),
              links_.removal_requests);
    ASSERT_EQ(1u, links_.tips.size());
    EXPECT_EQ(u"Title", links_.tips[0].first);
    EXPECT_EQ(
        u"Gone: " + platform::utf8_to_utf16(file("Excl/a")) + u" (excluded)",
        links_.tips[0].second);
    EXPECT_TRUE(links_.uploads.empty());
  }
  dll_factory::locale_resources::Destroy();
}

TEST_F(FileChanges, CancelRemovesAPathFromThePendingListAndThePool) {
  ASSERT_NO_FATAL_FAILURE(start_held_job("content"));
  changed_file(u"/f", "content 2", "act2");
  check({sp(u"/f")});  // refused: pending
  ASSERT_EQ(1u, pending());
  thread_->run([this] {
    manager_->cancel_path(sp(u"/f"));
    manager_->cancel_path(sp(u"/no_record"));  // nothing
  });
  EXPECT_EQ(0u, pending());
  gate_.release_all();
  ASSERT_TRUE(settled_pool());
  tick();
  retry();
  EXPECT_TRUE(entry(u"/f").local.fj_hash.empty());
  std::lock_guard<std::mutex> l(links_.lock);
  EXPECT_EQ(std::vector<server_path>({sp(u"/f")}), links_.released);
}

// The upload of known paths reads no file (none is on disk here): only
// local changes of files whose content is known go, an empty one as a
// change record with its content id, any other to the upload dispatcher.
TEST_F(FileChanges, UploadOfKnownPathsTakesOnlyChangesWithKnownContent) {
  struct {
    const char16_t* path;
    uint8_t state;
    uint8_t dir;
    int64_t size;
    bool hashed;
  } const records[] = {
      {u"/known", kLocalStatePending, 0, 6324, true},
      {u"/failed", kLocalStateFailed, 0, 10, true},
      {u"/empty", kLocalStatePending, 0, 0, false},
      {u"/unhashed", kLocalStatePending, 0, 10, false},
      {u"/committed", kLocalStateCommitted, 0, 10, true},
      {u"/gone", kLocalStateDeleted, 0, 10, true},
      {u"/folder", kLocalStatePending, 1, 0, false},
  };
  std::vector<server_path> paths;
  for (const auto& r : records) {
    file_journal_entry e;
    e.path = sp(r.path);
    e.local.state = r.state;
    e.local.dir = r.dir;
    e.local.size = r.size;
    e.local.action_id = "act";
    if (r.hashed)
      e.local.fj_hash = std::string(20, 'k');
    ASSERT_TRUE(tree_.put_entry(e));
    paths.push_back(e.path);
  }
  paths.push_back(sp(u"/no_record"));

  bool idle = false;
  thread_->run([&] {
    manager_->upload_paths(paths);
    idle = pool_->is_idle(kHashLocalChange) && pool_->running_count() == 0;
  });
  EXPECT_TRUE(idle);
  EXPECT_EQ(0u, pending());
  EXPECT_EQ(std::string(20, '\xFF'), entry(u"/empty").local.fj_hash);
  EXPECT_TRUE(entry(u"/unhashed").local.fj_hash.empty());
  EXPECT_TRUE(entry(u"/folder").local.fj_hash.empty());
  std::lock_guard<std::mutex> l(links_.lock);
  EXPECT_EQ(std::vector<server_path>({sp(u"/known"), sp(u"/failed")}),
            links_.uploads);
  ASSERT_EQ(1u, links_.changes.size());
  const local_change_record& empty = links_.changes[0];
  EXPECT_EQ(sp(u"/empty"), empty.path);
  EXPECT_EQ(kChangeChanged, empty.kind);
  EXPECT_EQ(std::string(20, '\xFF'), empty.hash);
  EXPECT_EQ("act", empty.action_id);
  EXPECT_EQ(0u, fs_.opens(file("unhashed")));
}

TEST_F(FileChanges, SettlingLocalChangesFollowsTheRecordState) {
  struct {
    const char16_t* path;
    uint8_t local_state;
    uint8_t updated_state;
  } const records[] = {
      {u"/pending", kLocalStatePending, kUpdatedStateNone},
      {u"/failed", kLocalStateFailed, kUpdatedStateNone},
      {u"/removed", kLocalStateDeleted, kUpdatedStateNone},
      {u"/removed_both", kLocalStateDeleted, kUpdatedStateDeleted},
      {u"/removed_cloud_newer", kLocalStateDeleted, kUpdatedStatePending},
      {u"/committed", kLocalStateCommitted, kUpdatedStateNone},
  };
  for (const auto& r : records) {
    file_journal_entry e;
    e.path = sp(r.path);
    e.local.state = r.local_state;
    e.local.action_id = "act";
    e.local.pending_details = "{}";
    e.local.fj_hash = "hash";
    e.updated.state = r.updated_state;
    ASSERT_TRUE(tree_.put_entry(e));
  }
  std::vector<server_path> paths;
  for (const auto& r : records)
    paths.push_back(sp(r.path));
  paths.push_back(sp(u"/none"));
  settle_local_changes(tree_, links_, paths);

  for (const char16_t* p : {u"/pending", u"/failed"}) {
    const file_journal_entry e = entry(p);
    EXPECT_EQ(kLocalStateCommitted, e.local.state);
    EXPECT_TRUE(e.local.action_id.empty());
    EXPECT_TRUE(e.local.pending_details.empty());
    EXPECT_EQ("hash", e.local.fj_hash);
  }
  file_journal_entry none;
  EXPECT_FALSE(tree_.get_entry(sp(u"/removed"), &none));
  EXPECT_FALSE(tree_.get_entry(sp(u"/removed_both"), &none));
  const file_journal_entry newer = entry(u"/removed_cloud_newer");
  EXPECT_EQ(kLocalStateNone, newer.local.state);
  EXPECT_TRUE(newer.local.fj_hash.empty());
  EXPECT_EQ(kLocalStateCommitted, entry(u"/committed").local.state);
  EXPECT_EQ("act", entry(u"/committed").local.action_id);

  std::lock_guard<std::mutex> l(links_.lock);
  EXPECT_EQ(std::vector<server_path>(
                {sp(u"/pending"), sp(u"/failed"), sp(u"/removed_cloud_newer")}),
            links_.settled);
  EXPECT_EQ(std::vector<server_path>({sp(u"/removed"), sp(u"/removed_both")}),
            links_.removed);
  EXPECT_EQ(links_.removed, links_.forgotten_local_paths);
}

TEST_F(FileChanges, ContentIsWrittenOnlyIntoChangedRecords) {
  // update_entries_from_items: records in state 2 or 3 only, and with an
  // action id to check, only while the record still has it.
  auto put = [this](const char16_t* path, uint8_t state, const char* action) {
    file_journal_entry e;
    e.path = sp(path);
    e.local.state = state;
    e.local.action_id = action;
    ASSERT_TRUE(tree_.put_entry(e));
  };
  put(u"/two", kLocalStatePending, "a");
  put(u"/three", kLocalStateFailed, "a");
  put(u"/one", kLocalStateCommitted, "a");
  put(u"/newer", kLocalStatePending, "b");
  std::vector<journal_content_item> items;
  for (const char16_t* p : {u"/two", u"/three", u"/one", u"/newer", u"/none"}) {
    journal_content_item item;
    item.request.path = sp(p);
    item.request.hash = std::string(20, 'h');
    item.request.file_md5 = std::string(16, 'm');
    item.check_action_id = std::u16string(p) != u"/three";
    item.action_id = "a";
    items.push_back(item);
  }
  EXPECT_FALSE(update_entries_from_items(tree_, &items));  // "/none"
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ(sp(u"/two"), items[0].request.path);
  EXPECT_EQ(sp(u"/three"), items[1].request.path);
  EXPECT_EQ(std::string(20, 'h'), entry(u"/two").local.fj_hash);
  EXPECT_EQ(std::string(16, 'm'), entry(u"/three").local.file_md5);
  EXPECT_TRUE(entry(u"/one").local.fj_hash.empty());
  EXPECT_TRUE(entry(u"/newer").local.fj_hash.empty());
}

}  // namespace
}  // namespace engine
