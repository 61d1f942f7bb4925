// The selective-sync tests' fixture: a real DatabaseSync (its sync stores
// open in a folder of the test's own), a real journal, the sync folder, and
// links that record what selective sync asks of the rest of the engine.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/content_manager/comp_tree.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/store_test_util.h"
#include "engine/scan/file_request.h"
#include "engine/selsync/cloud_oper.h"
#include "engine/test/neutral_selsync_links.h"

namespace engine {
namespace selsync_test {

// Members are of two sorts: logs of the calls made, in order, and settable answers
// (accept_requests, open_answer, cache_folder, namespaces, the legacy lists). Many logs join a
// call's arguments into one string, so a test can compare a whole call with one literal.
class recording_links : public engine_test::neutral_selsync_links {
 public:
  DatabaseSync* db() override { return db_; }
  comp_tree* journal() override { return tree_; }
  // Copies the lists and leaves them in place: a second take gives the same lists until
  // clear_legacy_lists runs.
  void take_legacy_lists(path_list* ignore, path_list* to_update) override {
    *ignore = legacy_ignore;
    *to_update = legacy_to_update;
  }
  void clear_legacy_lists() override {
    legacy_ignore.clear();
    legacy_to_update.clear();
    ++legacy_cleared;
  }
  bool request_redownload_tree(const server_path& folder,
                               uint8_t tag) override {
    // Logged even when accept_requests makes the answer false. Folder "/a" with tag 1 gives
    // "/a#1"; the tag becomes one character, a digit only for 0 to 9.
    requests.push_back(folder.str() + u"#" + char16_t(u'0' + tag));
    return accept_requests;
  }
  void cancel_redownload_tree() override { ++cancels; }
  void forget_journal_paths(const std::vector<server_path>& paths) override {
    for (const server_path& p : paths)
      forgotten.push_back(p.str());
    // The neutral version still deletes the journal records, so a test can check both the call and
    // its effect on the journal.
    neutral_selsync_links::forget_journal_paths(paths);
  }
  void update_icon_state(const file_journal_entry& entry,
                         uint8_t bits) override {
    // The bits are one character counted up from '0', not a decimal number: 8 gives '8', but 16
    // gives '@'.
    icons.push_back(entry.path.str() + u"#" + char16_t(u'0' + bits));
  }
  void report_sel_sync_used() override { ++sel_sync_used; }
  void fire_sel_sync_list(const std::vector<sel_sync_item>& items) override {
    lists.push_back(items);
  }
  std::u16string locale_text(int32_t id) override {
    // Other ids come back as their number, so id 12 reads "#12" and shows in a result which text
    // was asked for.
    return id == kAsideLabelId ? u"(aside)" : u"#" + to_text(id);
  }
  void show_tip(const std::u16string& first,
                const std::u16string& second) override {
    tips.push_back(first + u"|" + second);
  }
  void fire_set_sel_sync(int32_t result) override {
    set_sel_sync_events.push_back(result);
  }
  void fire_converted_to_local() override { ++converted_events; }
  void fire_cache_cloud_files(const path_list& paths) override {
    cache_events.push_back(paths);
  }
  // Held back, where the neutral links run the task at once: a test can look at the state before
  // the task runs, then call run_tasks.
  void post_task(std::function<void()> task) override {
    tasks.push_back(std::move(task));
  }
  // Runs the posted tasks (and those they post) in order.
  void run_tasks() {
    while (!tasks.empty()) {
      // The task leaves the vector before it is called, because it may post another, and that
      // push_back can move the vector's storage. The loop ends only once no task posts a further
      // one.
      std::function<void()> t = std::move(tasks.front());
      tasks.erase(tasks.begin());
      t();
    }
  }
  void add_change_requests(std::vector<file_request> batch) override {
    // Each call keeps its own batch, so a test sees how the requests were grouped as well as what
    // they were.
    batches.push_back(std::move(batch));
  }
  void cancel_download(const server_path& path) override {
    cancelled.push_back(path.str());
  }
  void request_download_tree(const server_path& path,
                             uint8_t request_byte,
                             const download_op& op) override {
    // Path "/a", request byte 2, target "/t", open_after 1 and is_dir 0 give "/a#2>/t#10".
    download_requests.push_back(path.str() + u"#" +
                                char16_t(u'0' + request_byte) + u">" +
                                op.target + u"#" +
                                char16_t(u'0' + op.open_after) +
                                char16_t(u'0' + op.is_dir));
  }
  int32_t open_file(const local_path& file) override {
    opened.push_back(file.str());
    return open_answer;
  }
  void open_file_with(const local_path& file) override {
    opened_with.push_back(file.str());
  }
  bool cloud_cache_path(const server_path&, std::u16string* out) override {
    *out = cache_folder;
    // An empty cache_folder, the default, stands for having no such folder.
    return !cache_folder.empty();
  }
  void count_in_cloud_cache(const local_path& file) override {
    counted.push_back(file.str());
  }
  void record_opened_file(const local_path& copy,
                          const server_path& path) override {
    recorded.push_back(copy.str() + u"=" + path.str());
  }
  bool known_namespace(int64_t ns) override {
    return std::find(namespaces.begin(), namespaces.end(), ns) !=
           namespaces.end();
  }
  bool link_folder_namespace(const server_path& path, int64_t ns) override {
    // Succeeds for any namespace, whether or not known_namespace would find it; the neutral answer
    // is false.
    links.push_back(path.str() + u"#" + to_text(ns));
    return true;
  }
  void remove_upload_path(const server_path& path) override {
    upload_removed.push_back(path.str());
  }
  void forget_pending_change(const server_path& path) override {
    forgotten_changes.push_back(path.str());
  }
  bool record_cloud_file(const server_path& path,
                         int64_t size,
                         const std::string& block_hash,
                         const std::string& md5) override {
    new_files.push_back({path.str(), size, block_hash, md5});
    return true;
  }
  void notify_upload_cloud_files(const std::vector<server_path>& p) override {
    for (const server_path& s : p)
      uploaded_notices.push_back(s.str());
  }

  // Digits and the minus sign are ASCII, so widening byte by byte gives correct UTF-16.
  static std::u16string to_text(int64_t n) {
    const std::string t = std::to_string(n);
    return std::u16string(t.begin(), t.end());
  }

  // Neither store is owned; the fixture sets both pointers before it hands the links to its
  // cloud_oper.
  DatabaseSync* db_ = nullptr;
  comp_tree* tree_ = nullptr;
  path_list legacy_ignore, legacy_to_update;
  int legacy_cleared = 0;
  bool accept_requests = true;
  std::vector<std::u16string> requests;
  int cancels = 0;
  std::vector<std::u16string> forgotten;
  int sel_sync_used = 0;
  std::vector<std::u16string> icons;
  std::vector<std::vector<sel_sync_item>> lists;
  std::vector<std::u16string> tips;
  std::vector<int32_t> set_sel_sync_events;
  int converted_events = 0;
  std::vector<path_list> cache_events;
  std::vector<std::function<void()>> tasks;
  std::vector<std::vector<file_request>> batches;
  std::vector<std::u16string> cancelled;
  std::vector<std::u16string> download_requests;
  int32_t open_answer = 0;
  std::vector<std::u16string> opened, opened_with, counted, recorded;
  std::u16string cache_folder;
  std::vector<int64_t> namespaces;
  std::vector<std::u16string> links;
  std::vector<std::u16string> upload_removed, forgotten_changes;
  // record_cloud_file fills this by position. The two hashes have the same type, so swapping them
  // here would compile and mix them up silently.
  struct new_file {
    std::u16string path;
    int64_t size;
    std::string block_hash, md5;
  };
  std::vector<new_file> new_files;
  std::vector<std::u16string> uploaded_notices;
};

// For tests of the engine's other parts over stores of their own: while it
// lives, the engine's cloud_oper answers from `db` and `journal`, with full
// cloud off as the engine's opening of the databases leaves it for an
// account without the flag.
class stores_links : public engine_test::neutral_selsync_links {
 public:
  stores_links(DatabaseSync* db, comp_tree* journal)
      : db_(db), journal_(journal) {
    cloud_oper::GetInstance()->set_links(this);
    cloud_oper::GetInstance()->set_full_cloud(false);
  }
  // Sets fixed values rather than those found at construction, so two of these must not overlap:
  // the first to end would also detach the other.
  ~stores_links() override {
    cloud_oper::GetInstance()->set_links(nullptr);
    cloud_oper::GetInstance()->set_full_cloud(true);
  }
  DatabaseSync* db() override { return db_; }
  comp_tree* journal() override { return journal_; }

 private:
  DatabaseSync* db_;
  comp_tree* journal_;
};

// Keeps a copy of the list from each notice, so the vector's size is the number of calls. The
// order between the two kinds of notice is not kept.
class counting_observer : public SelSyncObserver {
 public:
  void OnSelSyncListChanged(const path_list& list) override {
    changed.push_back(list);
  }
  void OnSelSyncListLoaded(const path_list& list) override {
    loaded.push_back(list);
  }
  std::vector<path_list> changed, loaded;
};

// Tests run against a cloud_oper of their own, not the shared instance, but the sync root and the
// observer list are shared state that TearDown must undo.
class SelSyncTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    db_ = std::make_unique<DatabaseSync>();
    config_ = dir_ / "config";
    root_ = dir_ / "Sync";
    std::filesystem::create_directories(config_);
    std::filesystem::create_directories(root_);
    // The folders must exist by now, as both stores open in config_. A failed ASSERT leaves SetUp
    // and skips the test body, yet TearDown still runs, with oper_ null and the observer not
    // added.
    ASSERT_TRUE(db_->open_sync_db(wide(config_.string())));
    ASSERT_TRUE(tree_.open(wide(config_.string())));
    set_sync_root_path(local_path(wide(root_.string())));
    links_.db_ = db_.get();
    links_.tree_ = &tree_;
    oper_ = std::make_unique<cloud_oper>();
    oper_->set_links(&links_);
    selsync_observers::add(&observer_);
  }
  void TearDown() override {
    // Undoes SetUp backwards: the observer goes first, then oper_, which reaches the stores
    // through links_, and only then the stores.
    selsync_observers::remove(&observer_);
    oper_.reset();
    tree_.close();
    db_.reset();
    set_sync_root_path(local_path(u"/"));
    StoreTest::TearDown();
  }

  // A journal record; folders get local dir 1.
  void add_entry(const std::u16string& path,
                 bool dir,
                 uint8_t local_state = 0,
                 uint8_t updated_state = 0) {
    file_journal_entry e;
    e.path = server_path(path);
    e.local.dir = dir ? 1 : 0;
    e.local.state = local_state;
    e.updated.state = updated_state;
    // ASSERT needs a function returning void, and its failure ends only this helper: the calling
    // test goes on unless it checks HasFatalFailure.
    ASSERT_TRUE(tree_.put_entry(e));
  }

  // The stored text of a file-cache key ("<none>" when missing).
  std::string stored(const char* key) {
    std::pair<std::string, std::string> texts{"<none>", "<none>"};
    EXPECT_TRUE(db_->read_folder_selsync_data(wide(config_.string()), &texts));
    // Any key other than the ignore list's yields the second text, so a mistyped key is not
    // reported. The std::string makes this compare characters, not addresses.
    return std::string(key) == "selective_sync_ignore_list" ? texts.first
                                                            : texts.second;
  }

  // Joined without a separator, so `server` must begin with a slash: "/a" gives the path of "a"
  // inside root_.
  local_path local(const std::u16string& server) {
    return local_path(wide(root_.string()) + server);
  }

  // Members are destroyed in reverse order, so oper_ is declared after the links and stores it
  // uses.
  std::unique_ptr<DatabaseSync> db_;
  comp_tree tree_;
  std::filesystem::path config_, root_;
  recording_links links_;
  std::unique_ptr<cloud_oper> oper_;
  counting_observer observer_;
};

}  // namespace selsync_test
}  // namespace engine
