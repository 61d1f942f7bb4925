// Cloud to local through the engine's joins: a tree update reaches the
// dispatcher, engine_tree_links records it in a real journal (leveldb) and
// engine database (SQLite) in a temporary folder, the dispatcher's deferred
// changes hand the new files to the real download queue through
// engine_dispatcher_links, and the placed files settle their records. The
// files' bytes come from the test cloud's storage service; the transfer
// itself is played by the test the way the storage download manager
// answers (its own tests run it against the cloud). Deletions from the
// cloud then remove an unchanged file into the cache of deleted files and
// keep a file changed here.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/cmd/json_reader.h"
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_pref_store.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/caches/file_caches.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/core/worker_threads.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/deleted_files_cache.h"
#include "engine/download/dl_file_item_ex.h"
#include "engine/download/do_dl_handler.h"
#include "engine/download/download_task_manager.h"
#include "engine/network/io_thread.h"
#include "engine/selsync/selsync_test_util.h"
#include "engine/test/frame_env.h"
#include "engine/test/sync_thread_call.h"
#include "platform/base/waitable_task.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/random_bytes.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using journal_test::sp;

using test_kit::random_bytes;

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void on_sync(std::function<void()> fn) {
  ASSERT_TRUE(engine_test::run_on_sync_thread(std::move(fn)));
}

// The download queue's engine links with the network thread's entry
// replaced by a list the test serves.
class network_links : public engine_download_links {
 public:
  explicit network_links(do_dl_handler* handler)
      : engine_download_links(nullptr, handler) {}
  bool post_download_message(int kind, void* payload) override {
    std::lock_guard<std::mutex> hold(lock);
    if (kind == 0)
      posted.push_back(static_cast<dl_file_item_ex*>(payload));
    if (kind == 1)
      delete static_cast<server_path*>(payload);
    return true;
  }
  void post_download_message(int) override {}
  std::u16string load_string(uint32_t) override { return u" (conflict "; }
  std::vector<dl_file_item_ex*> take() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<dl_file_item_ex*> out;
    out.swap(posted);
    return out;
  }
  std::mutex lock;
  std::vector<dl_file_item_ex*> posted;  // guarded by lock
};

struct cloud_file {
  std::string id;
  std::string gcid;  // raw
  std::string data;
};

class CloudToLocal : public journal_test::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ASSERT_TRUE(db_.open_sync_db(config()));
    ASSERT_TRUE(start_engine_threads());
    on_sync([this] {
      queue_ = download_task_manager::GetInstance();
      handler_ = do_dl_handler::GetInstance();
      network_ = std::make_unique<network_links>(handler_);
      handler_->set_links(network_.get());
      handler_->set_journal(&tree_);
      handler_->set_queue(queue_);
      queue_->set_links(network_.get());
      queue_->set_journal(&tree_);
      sync_dispatcher* d = sync_dispatcher::GetInstance();
      dispatcher_links_ = std::make_unique<engine_dispatcher_links>(&pref_);
      tree_links_ =
          std::make_unique<engine_tree_links>(&tree_, &db_, d, queue_);
      d->set_links(dispatcher_links_.get());
      d->set_tree_links(tree_links_.get());
      d->scan_complete = true;
      d->halted = false;
      // The commit of local changes is the upload side's, not run here.
      d->commit_retry = false;
      // The start of the sync gives the cache of deleted files its folder.
      ASSERT_TRUE(cache_file_mgr::GetInstance()->init(sync_root_path()));
    });
  }
  void TearDown() override {
    on_sync([this] {
      cache_file_mgr::GetInstance()->stop();
      sync_dispatcher* d = sync_dispatcher::GetInstance();
      d->set_links(nullptr);
      d->set_tree_links(nullptr);
      d->deferred_changes.clear();
      d->download_queue.clear();
      d->download_queue_args.clear();
      d->scan_complete = false;
      d->commit_retry = true;
      queue_->stop();
      queue_->set_links(nullptr);
      queue_->set_journal(nullptr);
      handler_->clear();
      handler_->set_links(nullptr);
      handler_->set_journal(nullptr);
      handler_->set_queue(nullptr);
      tree_links_.reset();
      dispatcher_links_.reset();
      network_.reset();
    });
    stop_engine_threads();
    io_thread::set_instance_handler(nullptr);
    db_.close_sync_db();
  }

  cloud_file put(const std::string& name, const std::string& data) {
    cloud_testing::http_reply r =
        cloud_.control("POST", "/ctl/storage/put?name=" + name, data);
    EXPECT_EQ(r.status, 200) << r.body;
    const nlohmann::json j = read_json(r.body);
    return cloud_file{j.value("id", ""), unhex(j.value("gcid", "")), data};
  }

  // An entry of an update reply, as the protocol's replies are turned into
  // the dispatcher's records.
  static tree_entry entry(uint8_t operation,
                          const std::u16string& name,
                          const cloud_file* f) {
    tree_entry e;
    e.operation = operation;
    e.is_dir = f ? 0 : 1;
    e.base = 0;
    e.size = f ? static_cast<int64_t>(f->data.size()) : 0;
    e.mtime = 133000000000000000;
    e.hash = f ? f->gcid : std::string();
    e.extra = f ? f->id : std::string();
    e.name = name;
    return e;
  }
  void tree_update(int32_t version, std::vector<tree_entry> entries) {
    on_sync([&] {
      tree_group g;
      g.namespace_id = 0;
      g.version = version;
      g.entries = std::move(entries);
      sync_dispatcher::GetInstance()->notify_tree_update(
          0, 0, {"http://127.0.0.1/gcid2?"}, {g});
    });
  }

  // The network side: each posted file's bytes are fetched from the
  // storage service by the id the journal carried, and reported back.
  void serve_network() {
    for (dl_file_item_ex* item : network_->take()) {
      const std::string id = item->get_file().storage_id;
      const cloud_testing::http_reply r =
          cloud_.control("GET", "/ctl/storage/content?id=" + id, "");
      const fs::path data = dir_ / "net" / id;
      fs::create_directories(dir_ / "net");
      std::ofstream(data, std::ios::binary) << r.body;
      item->set_data_path(local_path(journal_test::wide(data)));
      item->set_result(r.status == 200 && !id.empty() ? 11 : 12,
                       r.status == 200 ? 0 : 5);
      const server_path path = item->path();
      do_dl_handler* handler = handler_;
      sync_thread::PostTask(FROM_HERE,
                            [handler, path] { handler->on_file_done(path); });
    }
  }

  // Drives the dispatcher's queues and the download queue's timers until
  // both are empty.
  bool run_until_settled() {
    return test_kit::eventually([&] {
      serve_network();
      clock_.advance(3000);
      bool settled = false;
      on_sync([&] {
        sync_dispatcher* d = sync_dispatcher::GetInstance();
        d->poll_queues();
        queue_->timer_check_local();
        queue_->timer_dispatch();
        queue_->timer_move_file();
        settled = d->deferred_changes.empty() && d->download_queue.empty() &&
                  queue_->is_empty();
      });
      return settled;
    });
  }

  fs::path native(const char* relative) const {
    return dir_ / "Sync" / relative;
  }

  // Every file's bytes in the sync folder outside its cache folder.
  std::multiset<std::string> folder_contents() const {
    std::multiset<std::string> out;
    for (const auto& f : fs::recursive_directory_iterator(dir_ / "Sync")) {
      if (f.is_regular_file() &&
          f.path().string().find(".zembra.cache") == std::string::npos)
        out.insert(read(f.path()));
    }
    return out;
  }

  engine_test::frame_env env_;
  test_kit::fake_clock clock_{100000};
  cloud_testing::test_cloud cloud_;
  DatabaseSync db_;
  // Selective sync answers from this test's stores.
  selsync_test::stores_links selsync_{&db_, &tree_};
  engine_pref_store pref_;
  download_task_manager* queue_ = nullptr;
  do_dl_handler* handler_ = nullptr;
  std::unique_ptr<network_links> network_;
  std::unique_ptr<engine_dispatcher_links> dispatcher_links_;
  std::unique_ptr<engine_tree_links> tree_links_;
};

TEST_F(CloudToLocal, CloudFilesArePlacedAndCloudDeletionsLoseNothing) {
  const cloud_file a = put("a", random_bytes(70000, 1));
  const cloud_file b = put("b", random_bytes(3000, 2));
  const cloud_file mine = put("mine", random_bytes(5000, 3));
  // A file of the user's with the name of a cloud file, unknown to the
  // journal.
  fs::create_directories(native("docs"));
  std::ofstream(native("docs/mine.txt"), std::ios::binary) << "the user's own";

  tree_update(
      1, {entry(1, u"/docs", nullptr), entry(1, u"/docs/a.bin", &a),
          entry(1, u"/docs/b.txt", &b), entry(1, u"/docs/mine.txt", &mine)});
  ASSERT_TRUE(run_until_settled());

  for (const auto& [name, f] : std::map<std::string, const cloud_file*>{
           {"docs/a.bin", &a}, {"docs/b.txt", &b}}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read(native(name.c_str())) == f->data);
    file_journal_entry e;
    ASSERT_TRUE(
        tree_.get_entry(server_path(platform::utf8_to_utf16("/" + name)), &e));
    EXPECT_EQ(e.local.state, kLocalStateCommitted);
    EXPECT_EQ(e.local.fj_hash, f->gcid);
    EXPECT_EQ(e.local.django_id, f->id);
    EXPECT_EQ(e.updated.state, kUpdatedStateNone);
  }
  // Both the user's file and the cloud's version are in the folder.
  const std::multiset<std::string> contents = folder_contents();
  EXPECT_EQ(contents.count("the user's own"), 1u);
  EXPECT_EQ(contents.count(mine.data), 1u);

  // The user changes b.txt (as the scan records it), then the cloud deletes
  // both files.
  std::ofstream(native("docs/b.txt"), std::ios::binary) << "edited here";
  ASSERT_TRUE(tree_.update_entry(sp(u"/docs/b.txt"),
                                 [](file_journal_entry& e, bool found) {
                                   e.local.state = kLocalStatePending;
                                   return found;
                                 }));
  tree_update(2, {entry(2, u"/docs/a.bin", &a), entry(2, u"/docs/b.txt", &b)});
  ASSERT_TRUE(run_until_settled());

  // The unchanged file left the folder for the cache of deleted files, and
  // the journal forgot it; the cache finds it by its content id.
  EXPECT_FALSE(fs::exists(native("docs/a.bin")));
  EXPECT_FALSE(tree_.has_entry(sp(u"/docs/a.bin")));
  const fs::path cache(
      platform::utf16_to_utf8(deleted_files_cache::folder_of(local("")).str()));
  size_t cached = 0;
  for (const auto& f : fs::recursive_directory_iterator(cache))
    cached += f.is_regular_file() && read(f.path()) == a.data;
  EXPECT_EQ(cached, 1u);
  local_path found;
  on_sync([&] {
    found = cache_file_mgr::GetInstance()->find_cached_file(a.gcid);
  });
  EXPECT_EQ(read(platform::utf16_to_utf8(found.str())), a.data);
  // The changed one stays as the user left it, still to be uploaded.
  EXPECT_EQ(read(native("docs/b.txt")), "edited here");
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/docs/b.txt"), &e));
  EXPECT_EQ(e.local.state, kLocalStatePending);
  EXPECT_EQ(e.updated.state, kUpdatedStateNone);
  EXPECT_EQ(folder_contents().count("the user's own"), 1u);
}

// The tree links' journal side over an open journal and engine database.
class TreeJournal : public journal_test::JournalFixture {
 protected:
  fs::path native_path(const char* relative) const {
    return dir_ / "Sync" / relative;
  }
  void SetUp() override {
    JournalFixture::SetUp();
    ASSERT_TRUE(db_.open_sync_db(config()));
  }
  void TearDown() override { db_.close_sync_db(); }

  DatabaseSync db_;
  selsync_test::stores_links selsync_{&db_, &tree_};
  download_task_manager queue_;
  engine_tree_links links_{&tree_, &db_, sync_dispatcher::GetInstance(),
                           &queue_};
};

TEST_F(TreeJournal, StoresBehindTheTreeLinks) {
  // Namespaces: registered through the shared-folder step, listed, found,
  // their version kept.
  links_.adopt_shared_folder(sp(u"/Shared"), 77, true, true);
  std::vector<tree_namespace> rows;
  links_.namespaces(&rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 77);
  EXPECT_EQ(rows[0].path, u"/Shared");
  links_.set_namespace_version(77, 9);
  tree_namespace row;
  ASSERT_TRUE(links_.find_namespace(77, &row));
  EXPECT_EQ(row.version, 9);
  EXPECT_FALSE(links_.find_namespace(78, &row));
  EXPECT_TRUE(fs::exists(dir_ / "Sync" / "Shared" / ".zembra"));

  // URL table and cloud-info targets.
  const uint8_t url = links_.intern_url("http://127.0.0.1/gcid2?");
  EXPECT_NE(url, kNoTreeUrl);
  EXPECT_EQ(links_.intern_url("http://127.0.0.1/gcid2?"), url);
  std::u16string target;
  EXPECT_FALSE(links_.cloud_info_target(sp(u"/a.txt"), &target));
  EXPECT_TRUE(links_.set_cloud_info_target(sp(u"/a.txt"), u"/tmp/out"));
  ASSERT_TRUE(links_.cloud_info_target(sp(u"/a.txt"), &target));
  EXPECT_EQ(target, u"/tmp/out");

  // Selective sync: the stored ignore list, at component boundaries; a
  // file is judged by its folder (one below the root never is excluded).
  ASSERT_TRUE(db_.set_selective_sync_ignore_list({u"/Off"}));
  const struct {
    const char16_t* path;
    bool is_dir;
    bool ignored;
  } selsync_cases[] = {{u"/Off", true, true},
                       {u"/Off", false, false},
                       {u"/Off/x.txt", false, true},
                       {u"/Offer.txt", false, false},
                       {u"/On/Off", true, false}};
  for (const auto& c : selsync_cases)
    EXPECT_EQ(links_.is_ignored_by_selective_sync(sp(c.path), c.is_dir),
              c.ignored)
        << platform::utf16_to_utf8(c.path);

  // Records a tree reply gives, with a content id in hex, and the changed
  // entries the commit scan reads.
  tree_download_record r;
  r.is_dir = 0;
  r.base = url;
  r.size = 5;
  r.mtime = 133000000000000000;
  r.hash = std::string(40, 'a');
  r.extra = "id-1";
  r.server_path = u"/a.txt";
  r.path_hash = make_path_hash(sp(u"/a.txt"));
  links_.record_server_change_batch({r});
  file_journal_entry e;
  ASSERT_TRUE(links_.journal_entry(sp(u"/a.txt"), &e));
  EXPECT_EQ(e.updated.state, kUpdatedStatePending);
  EXPECT_EQ(e.updated.fj_hash, std::string(20, '\xaa'));
  EXPECT_EQ(e.updated.django_id, "id-1");
  put(record(u"/mine.txt", kLocalStatePending));
  put(record(u"/gone.txt", kLocalStateDeleted));
  put(record(u"/done.txt", kLocalStateCommitted));
  std::vector<file_journal_entry> changed;
  links_.changed_entries(&changed);
  std::set<std::u16string> paths;
  for (const file_journal_entry& c : changed)
    paths.insert(c.path.str());
  EXPECT_EQ(paths, (std::set<std::u16string>{u"/gone.txt", u"/mine.txt"}));

  // Created folders: made and recorded with the folder id, never through a
  // file in the way.
  std::ofstream(native_path("blocked")) << "a file of the user's";
  for (const char16_t* p : {u"/made/deep", u"/blocked/below"}) {
    file_journal_entry f = record(p, 0, kUpdatedStatePending, 1);
    put(f);
  }
  links_.create_folders({sp(u"/made/deep"), sp(u"/blocked/below")});
  EXPECT_TRUE(fs::is_directory(native_path("made/deep")));
  ASSERT_TRUE(links_.journal_entry(sp(u"/made/deep"), &e));
  EXPECT_EQ(e.local.state, kLocalStateCommitted);
  EXPECT_EQ(e.local.fj_hash, std::string(20, '\xff'));
  EXPECT_EQ(read(native_path("blocked")), "a file of the user's");
  ASSERT_TRUE(links_.journal_entry(sp(u"/blocked/below"), &e));
  EXPECT_EQ(e.local.state, kLocalStateNone);
}

// A tree answer for a path clears its download item's info flags (the
// request for its tree, and the service's "not available"), so that a new
// refusal of the file asks for its tree again.
TEST_F(TreeJournal, ATreeAnswerClearsTheDownloadItemsInfoFlags) {
  queue_.set_journal(&tree_);
  file_journal_entry f = record(u"/big.bin", 0, kUpdatedStatePending);
  f.updated.size = 50000;
  f.updated.fj_hash = std::string(20, '\x05');
  put(f);
  std::vector<server_path> paths{sp(u"/big.bin")};
  ASSERT_TRUE(queue_.add_downloads(&paths));
  const std::string key = make_path_hash(sp(u"/big.bin"));
  ASSERT_TRUE(queue_.set_recheck_requested(key, true));
  ASSERT_TRUE(queue_.set_server_error(key, true));

  links_.clear_info_flags(key);
  const dl_file_item* item = queue_.find_item(key);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->recheck_requested, 0);
  EXPECT_EQ(item->server_error, 0);
  // A key the queue does not hold changes nothing.
  links_.clear_info_flags(make_path_hash(sp(u"/other.bin")));
  EXPECT_EQ(queue_.find_item(make_path_hash(sp(u"/other.bin"))), nullptr);
}

TEST_F(TreeJournal, DeletedFilesCacheTakesFilesInWithoutReplacingAny) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "theirs.txt") << "not ours";
  fs::create_directory_symlink(outside, native_path("linked"));
  std::ofstream(native_path("one.txt")) << "first";
  std::ofstream(native_path("two.txt")) << "second";
  std::ofstream(native_path("plain.txt")) << "third";
  fs::create_symlink(native_path("plain.txt"), native_path("link.txt"));
  const std::string id(20, '\x01');
  auto local_of = [&](const char* name) {
    return local_path(journal_test::wide(native_path(name)));
  };
  struct row {
    const char* name;
    std::string content_id;
    bool moved;
  };
  for (const row& r : std::vector<row>{{"one.txt", id, true},
                                       {"two.txt", id, true},
                                       {"plain.txt", "", true},
                                       {"link.txt", "", false},
                                       {"linked/theirs.txt", "", false},
                                       {"missing.txt", "", false}}) {
    EXPECT_EQ(deleted_files_cache::move_in(local_of(r.name), r.content_id),
              r.moved)
        << r.name;
    if (r.moved) {
      EXPECT_FALSE(fs::exists(native_path(r.name))) << r.name;
    }
  }
  const fs::path cache = native_path(".zembra.cache/.delete");
  const std::string named = "0101010101010101010101010101010101010101";
  EXPECT_EQ(read(cache / named), "first");
  EXPECT_EQ(read(cache / (named + " (1)")), "second");
  EXPECT_EQ(read(cache / "plain.txt"), "third");
  EXPECT_TRUE(fs::is_symlink(native_path("link.txt")));
  EXPECT_EQ(read(outside / "theirs.txt"), "not ours");
}

}  // namespace
}  // namespace engine
