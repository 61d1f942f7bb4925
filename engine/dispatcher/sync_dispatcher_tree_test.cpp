// The dispatcher's cloud-tree handling and its commit, against recording
// tree links that hold a small journal in memory, a real engine object with
// a recording sink, and a real sync folder in a temporary folder (for the
// local paths, the folder removals and the unique names).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_record.h"
#include "engine/content_manager/seen_records.h"
#include "engine/core/worker_threads.h"
#include "engine/database/engine_constants.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/dispatcher/dispatcher_test_util.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/facade/plexa_links.h"
#include "engine/facade/test/recording_sink.h"
#include "engine/protocol/sync_wire.h"
#include "engine/test/frame_env.h"
#include "engine/test/neutral_plexa_links.h"
#include "engine/test/neutral_tree_links.h"
#include "engine/update/update_agent.h"
#include "platform/base/at_exit.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;

std::string u8(const std::u16string& s) {
  return utf16_to_utf8(s);
}

file_journal_entry entry(const std::u16string& path,
                         uint8_t local_state,
                         uint8_t updated_state,
                         uint8_t dir = 0) {
  file_journal_entry e;
  e.path = server_path(path);
  e.local.state = local_state;
  e.local.dir = local_state == kLocalStateDeleted ? kDirUnset : dir;
  e.updated.state = updated_state;
  e.updated.dir = dir;
  return e;
}

class recording_tree_links : public engine_test::neutral_tree_links {
 public:
  std::map<std::u16string, file_journal_entry> journal;
  std::vector<tree_namespace> rows;
  std::set<std::u16string> ignored;  // folders kept off, and all below
  std::set<std::u16string> rename_targets;
  std::set<std::u16string> sending;  // the upload queue still sends these
  std::map<std::u16string, std::u16string> cloud_info;
  std::vector<std::string> calls;
  std::vector<std::vector<std::pair<int64_t, int32_t>>> pings;
  std::vector<std::vector<update_request_item>> updates;
  std::vector<std::vector<commit_item>> commits;
  std::vector<tree_download_list> change_batches, server_changes,
      commit_results;
  std::vector<std::pair<tree_delete_list, bool>> deletion_lists;
  std::vector<std::vector<server_path>> applied_deletions;
  std::vector<std::vector<server_path>> committed;
  // What each release_committed was given as the path's written record.
  std::vector<file_journal_entry> released_records;
  // The entries a selective-sync listing still held when it came back.
  std::vector<std::u16string> selsync_left;
  bool cache_moves = true;
  bool commit_accepted = true;

  void log(std::string s) { calls.push_back(std::move(s)); }
  // The paths of the n-th commit sent, in the order sent.
  std::vector<std::string> commit_paths(size_t n) const {
    std::vector<std::string> paths;
    for (const commit_item& i : commits.at(n))
      paths.push_back(i.path);
    return paths;
  }
  std::vector<std::string> named(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0)
        out.push_back(c);
    return out;
  }
  void put(const file_journal_entry& e) {
    journal[e.path.str()] = e;
    if (real) {
      EXPECT_TRUE(real->put_entry(e));
    }
  }
  // With a real journal the commit scan reads its changed records there
  // (and what moved since its last scan, unless `refuse_delta`).
  comp_tree* real = nullptr;
  bool refuse_delta = false;
  size_t delta_reads = 0;
  size_t delta_visits = 0;  // records the journal read for those
  // Every path journal_entry was asked for, in order.
  std::vector<std::string> read_paths;
  // The paths of every download record handed over so far.
  std::set<std::string> fetched() const {
    std::set<std::string> out;
    for (const auto& batch : change_batches)
      for (const auto& r : batch)
        out.insert(u8(r.server_path));
    return out;
  }

  bool journal_entry(const server_path& p, file_journal_entry* out) override {
    read_paths.push_back(u8(p.str()));
    if (real)
      return real->get_entry(p, out);
    auto it = journal.find(p.str());
    if (it == journal.end())
      return false;
    *out = it->second;
    return true;
  }
  bool journal_seen_unchanged(std::u16string_view p,
                              uint64_t image) override {
    return real && real->seen_unchanged(p, image);
  }
  void drop_journal_seen() override {
    if (real)
      real->drop_seen_records();
  }
  bool journal_children(const file_journal_entry& e,
                        std::vector<file_journal_entry>* out) override {
    out->clear();
    const std::u16string prefix = e.path.str() + u"/";
    for (const auto& [p, j] : journal)
      if (p.rfind(prefix, 0) == 0 &&
          p.find(u'/', prefix.size()) == std::u16string::npos)
        out->push_back(j);
    return !out->empty();
  }
  bool journal_has_children(const file_journal_entry& e) override {
    std::vector<file_journal_entry> c;
    return journal_children(e, &c);
  }
  bool pending_old_gcid(const server_path& p, std::string* out) override {
    auto it = journal.find(p.str());
    if (it == journal.end())
      return false;
    uint8_t dir = 0;
    return parse_pending_old_gcid(it->second.local.pending_details, out, &dir);
  }
  bool removal_takes_own_put(const server_path& p,
                             const std::string& gcid) override {
    if (real)
      return real->update_entry(p, [&](file_journal_entry& e, bool found) {
        return found && e.removal_takes_own_put(gcid);
      });
    auto it = journal.find(p.str());
    return it != journal.end() && it->second.removal_takes_own_put(gcid);
  }
  void for_each_changed_entry(const changed_entry_each& visit) override {
    ++changed_reads;
    if (real) {
      real->for_each_changed_entry(visit);
      return;
    }
    for (const auto& [p, j] : journal)
      if (j.local.state == 2 || j.local.state == 3 || j.local.state == 6)
        visit(j);
  }
  size_t changed_reads = 0;
  // A digest of what changed_entries reads (the fields a commit takes), so
  // that an entry changed in place counts as a write as well as put().
  bool changed_entries_since(uint64_t since,
                             uint64_t* generation,
                             const changed_entry_visit& visit,
                             const changed_entry_held* held) override {
    if (!real || refuse_delta)
      return false;
    ++delta_reads;
    const changed_entry_visit counted = [&](const std::string& key,
                                            const file_journal_entry* e) {
      ++delta_visits;
      visit(key, e);
    };
    return real->changed_entries_since(since, generation, counted,
                                       /*with_blocks=*/false, held);
  }
  uint64_t changed_generation() override {
    if (real)
      return real->changed_generation();
    std::string all;
    for (const auto& [p, e] : journal)
      if (e.local.state == 2 || e.local.state == 3 || e.local.state == 6)
        all += u8(e.path.str()) + '|' + std::to_string(e.local.state) + '|' +
             e.local.fj_hash + '|' + e.local.django_id + '|' +
             e.local.pending_details + '|' + std::to_string(e.local.size) +
             '|' + std::to_string(e.local.ns) + '|' +
             std::to_string(e.updated.state) + '|' + e.updated.fj_hash + '\n';
    return std::hash<std::string>()(all);
  }
  void record_server_change_batch(const tree_download_list& r) override {
    change_batches.push_back(r);
  }
  void record_server_changes(const tree_download_list& r) override {
    server_changes.push_back(r);
  }
  void record_server_deletions(const tree_delete_list& r, bool drop) override {
    deletion_lists.emplace_back(r, drop);
  }
  void record_commit_results(const tree_download_list& r) override {
    commit_results.push_back(r);
  }
  void apply_server_deletions(const std::vector<server_path>& p,
                              bool dirs) override {
    applied_deletions.push_back(p);
    log("apply_server_deletions " + std::to_string(p.size()) + " " +
        std::to_string(dirs));
  }
  bool record_committed_changes(
      const std::vector<server_path>& p,
      std::vector<file_journal_entry>* written) override {
    committed.push_back(p);
    if (written)
      written->assign(p.size(), file_journal_entry());
    // As the journal's batch: a removal's record goes, a put settles.
    for (const server_path& path : p) {
      if (!real)
        continue;
      file_journal_entry e;
      if (real->get_entry(path, &e) && e.local.state == kLocalStateDeleted) {
        EXPECT_TRUE(real->delete_subtree(path));
        journal.erase(e.path.str());
        continue;
      }
      const size_t at = static_cast<size_t>(&path - p.data());
      real->update_entry(path, [&](file_journal_entry& r, bool found) {
        r.local.state = kLocalStateCommitted;
        if (found && written)
          (*written)[at] = r;
        return found;
      });
    }
    return true;
  }
  void drop_pending_updates_below(const server_path& p) override {
    log("drop_below " + u8(p.str()));
  }
  void announce_local_changes(
      const std::vector<file_journal_entry>& e) override {
    for (const auto& x : e)
      log("announce " + u8(x.path.str()));
  }
  void take_in_local_folder(const server_path& p) override {
    log("take_in " + u8(p.str()));
  }
  void adopt_shared_folder(const server_path& p,
                           int64_t ns,
                           bool refresh,
                           bool create) override {
    log("adopt " + u8(p.str()) + " " + std::to_string(ns) + " " +
        std::to_string(refresh) + std::to_string(create));
  }
  void remove_namespace_and_marks(const server_path& p, int64_t ns) override {
    log("remove_ns " + u8(p.str()) + " " + std::to_string(ns));
  }
  void namespaces(std::vector<tree_namespace>* out) override { *out = rows; }
  bool find_namespace(int64_t id, tree_namespace* out) override {
    for (const auto& r : rows)
      if (r.id == id) {
        *out = r;
        return true;
      }
    return false;
  }
  void set_namespace_version(int64_t id, int32_t v) override {
    log("ns_version " + std::to_string(id) + " " + std::to_string(v));
  }
  uint8_t intern_url(const std::string& url) override {
    return url == "http://base/" ? 7 : 9;
  }
  bool cloud_info_target(const server_path& p, std::u16string* out) override {
    auto it = cloud_info.find(p.str());
    if (it == cloud_info.end())
      return false;
    *out = it->second;
    return true;
  }
  bool set_cloud_info_target(const server_path& p,
                             const std::u16string& t) override {
    cloud_info[p.str()] = t;
    return true;
  }
  std::string import_text(const file_journal_entry& e) override {
    return e.path.str() == u"/photo.jpg" ? "cam" : "";
  }
  bool is_ignored_by_selective_sync(const server_path& p, bool) override {
    for (const auto& i : ignored)
      if (p.str() == i || p.str().rfind(i + u"/", 0) == 0)
        return true;
    return false;
  }
  bool entry_ignored_by_selective_sync(const file_journal_entry& e) override {
    return is_ignored_by_selective_sync(e.path, false);
  }
  bool is_rename_target(const server_path& p) override {
    return rename_targets.count(p.str()) != 0;
  }
  void update_list_item(const server_path& p) override {
    log("selsync_item " + u8(p.str()));
  }
  void report_listing_failure(int32_t kind,
                              int32_t code,
                              uint16_t result) override {
    log("listing_failure " + std::to_string(kind) + " " + std::to_string(code) +
        " " + std::to_string(result));
  }
  void listing_refused(uint8_t r) override {
    log("listing_refused " + std::to_string(r));
  }
  void listing_seen(const tree_reply&) override { log("listing_seen"); }
  void selsync_tree_result(int32_t error,
                           const tree_reply& r,
                           bool failed) override {
    selsync_left.clear();
    for (const tree_group& g : r.groups)
      for (const tree_entry& e : g.entries)
        selsync_left.push_back(e.name);
    log("selsync_result " + std::to_string(error) + " " +
        std::to_string(failed) + " " + std::to_string(r.sub_kind));
  }
  void download_tree_result(int32_t error,
                            const tree_reply&,
                            bool failed) override {
    log("download_result " + std::to_string(error) + " " +
        std::to_string(failed));
  }
  bool move_to_cache(const local_path& p) override {
    log("move_to_cache " + u8(p.str()));
    return cache_moves;
  }
  void cancel_download(const server_path& p) override {
    log("cancel " + u8(p.str()));
  }
  void clear_info_flags(const std::string& key) override {
    log("clear_flags " + key);
  }
  void create_folders(const std::vector<server_path>& p) override {
    log("create " + u8(p.front().str()));
  }
  bool content_stored(const server_path& p) override {
    return !sending.count(p.str());
  }
  bool release_committed(const server_path& p,
                         const file_journal_entry* record,
                         transfer_result* out) override {
    log("release " + u8(p.str()));
    released_records.push_back(record ? *record : file_journal_entry());
    if (p.str() != u"/a.txt")
      return false;
    out->path = u"/local/a.txt";
    out->value = 5;
    return true;
  }
  bool send_ping(const std::string& session,
                 const std::vector<std::pair<int64_t, int32_t>>& i) override {
    log("ping " + session);
    pings.push_back(i);
    return true;
  }
  void start_update(const std::string& session,
                    const std::vector<update_request_item>& items) override {
    log("update " + session);
    updates.push_back(items);
  }
  bool send_commit(const std::string&,
                   const std::vector<commit_item>& items) override {
    commits.push_back(items);
    return commit_accepted;
  }
  void complete_cloud_operations(int32_t outcome) override {
    log("complete " + std::to_string(outcome));
  }
  void tree_update_applied() override { log("update_applied"); }
  void refresh_usb_server_info() override { log("usb_refresh"); }
  void notify_net_disk_status(int64_t t, int64_t u, int32_t f) override {
    log("space " + std::to_string(t) + " " + std::to_string(u) + " " +
        std::to_string(f));
  }
  void show_deleted_file_tip(const local_path& p) override {
    log("removed_tip " + u8(p.str()));
  }
  void show_deleted_files_tip(uint32_t n) override {
    log("removed_tip " + std::to_string(n));
  }
  void show_shared_folders_tip(size_t n) override {
    log("shared_tip " + std::to_string(n));
  }
  void refresh_entry_icons(const std::vector<file_journal_entry>& e) override {
    log("refresh_icons " + std::to_string(e.size()));
  }
  void record_history(const std::vector<file_journal_entry>& e,
                      int32_t op) override {
    log("history " + std::to_string(e.size()) + " " + std::to_string(op));
  }
  void show_path_notice(const local_path& p) override {
    log("path_notice " + u8(p.str()));
  }
};

// Only the set of deletions waiting for a commit.
class pending_set_links : public engine_test::neutral_plexa_links {
 public:
  std::set<server_path>* pending_delete_set() override { return &pending; }
  std::set<server_path> pending;
};

class sync_dispatcher_tree_closure_task : public WaitableTask {
 public:
  explicit sync_dispatcher_tree_closure_task(std::function<void()> fn)
      : fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

class TreeTest : public ::testing::Test {
 protected:
  TreeTest() {
    root_ = fresh_test_folder() / "sync";
    fs::create_directories(root_);
    EXPECT_TRUE(set_sync_root_path(local_path(root_text())));
    plexa_ = new CPlexa();
    sink_ = new engine_test::recording_sink();
    EXPECT_EQ(plexa_->AddEventSink(sink_.get()), S_OK);
    exits_.emplace();
    d_ = sync_dispatcher::GetInstance();
    d_->set_links(&links_);
    d_->set_tree_links(&tree_);
    d_->set_facade(plexa_.get());
    set_plexa_links(&plexa_links_);
    d_->sync_root = root_text();
    d_->scan_complete = true;
    d_->halted = false;
    d_->account.session_id = "S";
    d_->root_version = 5;
  }
  ~TreeTest() override {
    set_plexa_links(nullptr);
    d_->set_links(nullptr);
    d_->set_tree_links(nullptr);
    d_->set_facade(nullptr);
    d_->deferred_changes.clear();
    d_->pending_paths.clear();
    d_->download_queue.clear();
    d_->download_queue_args.clear();
    d_->tree_requests.clear();
    d_->shared_namespaces.clear();
    d_->ping_in_flight = d_->get_tree_in_flight = false;
    d_->listing_request_pending = false;
    d_->selsync_tree_busy = false;
    d_->commit_in_flight = false;
    d_->commit_walking.reset();
    d_->commit_retry = true;
    d_->commit_scan_idle = false;
    d_->uploads_resumed = false;
    d_->ping_retry_count = 0;
    d_->own_committed.clear();
    exits_.reset();
    plexa_->RemoveEventSink(sink_.get());
    plexa_->Uninitialize();
    plexa_.reset();
  }
  std::u16string root_text() const {
    return platform::utf8_to_utf16(root_.string());
  }
  std::string local(const std::string& rel) const {
    return root_.string() + rel;
  }

  fs::path root_;
  engine_test::frame_env env_;
  std::optional<platform::at_exit_list> exits_;
  dispatcher_test::recording_links links_;
  recording_tree_links tree_;
  pending_set_links plexa_links_;
  platform::com_ptr<CPlexa> plexa_;
  platform::com_ptr<engine_test::recording_sink> sink_;
  sync_dispatcher* d_ = nullptr;
};

// --- Ping ---

TEST_F(TreeTest, PingCarriesTheRootThenEveryNamespaceAndRunsOneAtATime) {
  tree_.rows = {{11, 3, u"/S1"}, {12, 8, u"/S2"}};
  d_->send_ping();
  ASSERT_EQ(1u, tree_.pings.size());
  const std::vector<std::pair<int64_t, int32_t>> want = {
      {0, 5}, {11, 3}, {12, 8}};
  EXPECT_EQ(want, tree_.pings[0]);
  EXPECT_TRUE(d_->ping_in_flight);
  // A second ping while one is out only completes the waiting operations.
  d_->send_ping();
  EXPECT_EQ(1u, tree_.pings.size());
  EXPECT_EQ(std::vector<std::string>{"complete 1"}, tree_.named("complete"));
  // Halted, or without a sync folder: nothing.
  d_->ping_in_flight = false;
  d_->halted = true;
  d_->send_ping();
  d_->halted = false;
  d_->sync_root.clear();
  d_->send_ping();
  EXPECT_EQ(1u, tree_.pings.size());
}

// The refresh a cloud-file operation asks for: the tree of the root and of
// every known namespace from its version on, unless the session is gone, a
// ping or a tree request is out (its end moves the operations on), or the
// account has no session.
TEST_F(TreeTest, RefreshAsksForEveryNamespaceFromItsVersion) {
  tree_.rows = {{11, 3, u"/S1"}, {12, 8, u"/S2"}};
  struct kase {
    const char* name;
    std::function<void(sync_dispatcher*)> set;
  };
  const kase quiet[] = {
      {"halted", [](sync_dispatcher* d) { d->halted = true; }},
      {"ping out", [](sync_dispatcher* d) { d->ping_in_flight = true; }},
      {"tree out", [](sync_dispatcher* d) { d->get_tree_in_flight = true; }},
      {"no session", [](sync_dispatcher* d) { d->account.session_id.clear(); }},
  };
  for (const kase& k : quiet) {
    k.set(d_);
    d_->refresh_cloud_tree();
    EXPECT_TRUE(tree_.updates.empty()) << k.name;
    EXPECT_TRUE(tree_.pings.empty()) << k.name;
    d_->halted = d_->ping_in_flight = d_->get_tree_in_flight = false;
    d_->account.session_id = "S";
  }
  d_->refresh_cloud_tree();
  ASSERT_EQ(1u, tree_.updates.size());
  std::vector<std::tuple<uint64_t, uint32_t, std::u16string, uint8_t>> got;
  for (const update_request_item& i : tree_.updates[0])
    got.emplace_back(i.folder_id, i.from_version, i.folder_name, i.flag);
  const decltype(got) want = {
      {0, 5, u"/", 0}, {11, 3, u"/S1", 0}, {12, 8, u"/S2", 0}};
  EXPECT_EQ(want, got);
  EXPECT_TRUE(d_->get_tree_in_flight);
  // A second refresh while the first is out sends nothing more.
  d_->refresh_cloud_tree();
  EXPECT_EQ(1u, tree_.updates.size());
}

TEST_F(TreeTest, PingReplyKindsDecideWhatIsListedAgain) {
  struct kase {
    const char* name;
    std::vector<tree_namespace> rows;
    std::vector<file_journal_entry> journal;
    ping_namespace record;
    std::vector<std::string> calls;  // adopt, remove_ns, drop_below, complete
    std::string requests;            // "flag/version/ns;" ...
    bool select_sync_event;
  };
  const std::vector<kase> cases = {
      {"root unchanged", {}, {}, {0, 5, 0, u"/"}, {"complete 1"}, "", true},
      {"root newer", {}, {}, {0, 6, 0, u"/"}, {"complete 2"}, "0/5/0;", false},
      {"shared only", {}, {}, {21, 1, 1, u"/x"}, {}, "", true},
      {"nothing to do", {}, {}, {22, 1, 2, u"/x"}, {}, "", true},
      {"mounted, new here",
       {},
       {},
       {31, 4, 3, u"/M"},
       {"adopt /M 31 11"},
       "0/0/31;0/5/0;",
       false},
      {"mounted, same path, newer",
       {{31, 2, u"/M"}},
       {},
       {31, 4, 3, u"/M"},
       {},
       "0/2/31;0/5/0;",
       false},
      {"mounted, same path, same version",
       {{31, 4, u"/M"}},
       {},
       {31, 4, 3, u"/M"},
       {},
       "0/4/31;",
       true},
      {"mounted, moved",
       {{31, 2, u"/Old"}},
       {},
       {31, 4, 3, u"/New"},
       {"remove_ns /New 31", "adopt /New 31 11", "drop_below /New"},
       "0/0/31;0/5/0;",
       false},
      {"mounted, root folder changed here",
       {{31, 2, u"/M"}},
       {entry(u"/M", kLocalStatePending, 0, 1)},
       {31, 4, 3, u"/M"},
       {},
       "1/4/31;",
       true},
      {"gone",
       {{41, 2, u"/G"}},
       {},
       {41, 2, 4, u"/G"},
       {"remove_ns /G 41"},
       "0/5/0;",
       false},
  };
  for (const kase& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.calls.clear();
    tree_.journal.clear();
    tree_.updates.clear();
    tree_.rows = c.rows;
    for (const auto& e : c.journal)
      tree_.put(e);
    d_->tree_requests.clear();
    d_->get_tree_in_flight = false;
    d_->first_listing_pending = 1;
    d_->shared_namespaces = {21};
    const size_t before = sink_->count();
    ping_reply reply;
    reply.namespaces.push_back(c.record);
    d_->notify_ping_success(reply);
    std::vector<std::string> seen;
    for (const auto& s : tree_.calls)
      if (s.rfind("adopt", 0) == 0 || s.rfind("remove_ns", 0) == 0 ||
          s.rfind("drop_below", 0) == 0 || s.rfind("complete", 0) == 0)
        seen.push_back(s);
    EXPECT_EQ(c.calls, seen);
    std::string requests;
    for (const auto& r : d_->tree_requests)
      requests += std::to_string(r.flag) + "/" + std::to_string(r.version) +
                  "/" + std::to_string(r.namespace_id) + ";";
    EXPECT_EQ(c.requests, requests);
    bool raised = false;
    const std::vector<std::string> events = sink_->events();
    for (size_t i = before; i < events.size(); ++i)
      raised |= events[i].rfind("OnNotifySelectSync", 0) == 0;
    EXPECT_EQ(c.select_sync_event, raised);
    EXPECT_EQ(c.select_sync_event ? 0u : 1u, d_->first_listing_pending);
    // A changed reply hands the requests to the update agent.
    EXPECT_EQ(c.select_sync_event ? 0u : 1u, tree_.updates.size());
  }
}

TEST_F(TreeTest, LocalNamespaceMissingFromReplyIsRemovedAndRootListed) {
  tree_.rows = {{51, 3, u"/Lost"}};
  d_->shared_namespaces = {};
  ping_reply reply;
  reply.namespaces.push_back({0, 5, 0, u"/"});
  reply.namespaces.push_back({52, 1, 1, u"/Shared"});
  d_->notify_ping_success(reply);
  EXPECT_EQ(std::vector<std::string>{"remove_ns /Lost 51"},
            tree_.named("remove_ns"));
  ASSERT_EQ(1u, d_->tree_requests.size());
  EXPECT_EQ(u"/", d_->tree_requests[0].path);
  // The new shared namespace is told with the count.
  EXPECT_EQ(std::vector<std::string>{"shared_tip 1"}, tree_.named("shared"));
  EXPECT_EQ(std::vector<int64_t>{52}, d_->shared_namespaces);
}

TEST_F(TreeTest, PingBeforeTheFirstScanUpdatesSpaceOnly) {
  d_->scan_complete = false;
  ping_reply reply;
  reply.total_space = 100;
  reply.used_space = 40;
  reply.namespaces.push_back({0, 99, 0, u"/"});
  d_->notify_ping_success(reply);
  EXPECT_EQ(std::vector<std::string>{"space 100 40 1"}, tree_.named("space"));
  EXPECT_TRUE(tree_.named("complete").empty());
  EXPECT_TRUE(d_->tree_requests.empty());
}

TEST_F(TreeTest, PingRetryBacksOffTwoToFortySecondsThenStartsAgain) {
  std::vector<uint32_t> delays;
  for (int i = 0; i < 21; ++i)
    delays.push_back(d_->next_ping_retry_ms() / 1000);
  std::vector<uint32_t> want;
  for (uint32_t s = 2; s <= 40; s += 2)
    want.push_back(s);
  want.push_back(2);
  EXPECT_EQ(want, delays);
}

TEST(TreePingTimer, FailureSchedulesOneRetryOnTheClock) {
  engine_test::frame_env env;
  std::optional<platform::at_exit_list> exits;
  exits.emplace();
  recording_tree_links tree;
  sync_dispatcher* d = sync_dispatcher::GetInstance();
  d->set_tree_links(&tree);
  ASSERT_TRUE(start_engine_threads());
  auto on_sync = [](std::function<void()> fn) {
    sync_thread::RunWaitableTask(
        FROM_HERE,
        std::make_unique<sync_dispatcher_tree_closure_task>(std::move(fn)));
  };
  on_sync([d] {
    d->sync_root = u"/nowhere";
    d->scan_complete = true;
    d->ping_retry_count = 0;
    EXPECT_EQ(d->unreachable_retry_seconds(), -1);
    d->notify_ping_failed(13, nullptr);  // 2 s
    d->notify_ping_failed(13, nullptr);  // would be 4 s: not rescheduled
    // No answer: the cloud is unreachable until the retry, 2 s away.
    EXPECT_EQ(d->unreachable_retry_seconds(), 2);
  });
  env.clock().advance(1999);
  on_sync([d] { EXPECT_EQ(d->unreachable_retry_seconds(), 1); });
  EXPECT_TRUE(tree.pings.empty());
  env.clock().advance(1);
  on_sync([d] { EXPECT_EQ(d->unreachable_retry_seconds(), 0) << "now"; });
  EXPECT_EQ(1u, tree.pings.size());
  // A server refusal does not retry, and is an answer.
  on_sync([d] {
    d->ping_in_flight = false;
    ping_reply refused;
    refused.result = 10999;
    d->notify_ping_failed(122, &refused);
    EXPECT_FALSE(d->ping_retry_timer.is_running());
    EXPECT_EQ(d->unreachable_retry_seconds(), -1);
    d->ping_retry_timer.stop();
    d->sync_root.clear();
    d->ping_in_flight = false;
  });
  stop_engine_threads();
  d->set_tree_links(nullptr);
  exits.reset();
}

// --- Tree results ---

tree_entry te(const std::u16string& name,
              uint8_t op,
              uint8_t dir,
              int64_t size,
              const std::string& hash = "h",
              uint8_t base = 0,
              int64_t mtime = 77) {
  tree_entry e;
  e.operation = op;
  e.is_dir = dir;
  e.size = size;
  e.hash = hash;
  e.base = base;
  e.mtime = mtime;
  e.name = name;
  return e;
}

TEST_F(TreeTest, UpdateRecordsEntriesLongestFirstAndRefusesUnsafeNames) {
  tree_group g;
  g.namespace_id = 0;
  g.version = 9;
  g.entries = {te(u"/a", 1, 1, 0),
               te(u"/a/b.txt", 1, 0, 12, "H", 0),
               te(u"/", 1, 1, 0),
               te(u"/empty.txt", 1, 0, 0, "X", 5),
               te(u"/a/../../etc", 1, 0, 3),
               te(u"/bad\\name", 1, 0, 3),
               te(u"/t0.txt", 1, 0, 1, "T", 0, 0)};
  d_->root_version = 0;
  d_->notify_tree_update(100, 50, {"http://base/"}, {g});
  ASSERT_EQ(1u, tree_.change_batches.size());
  const tree_download_list& r = tree_.change_batches[0];
  std::vector<std::string> paths;
  for (const auto& x : r)
    paths.push_back(u8(x.server_path));
  // Longer paths first; equal lengths by the greater text first.
  EXPECT_EQ(
      (std::vector<std::string>{"/empty.txt", "/a/b.txt", "/t0.txt", "/a"}),
      paths);
  // A file of size 0 carries no content id, like a folder; an entry's URL
  // position outside the reply's table points at no URL.
  EXPECT_EQ(std::string(20, '\xff'), r[0].hash);
  EXPECT_EQ(0, r[0].size);
  EXPECT_EQ(kNoTreeUrl, r[0].base);
  EXPECT_EQ("H", r[1].hash);
  EXPECT_EQ(7, r[1].base);
  EXPECT_EQ(make_path_hash(server_path(u"/a/b.txt")), r[1].path_hash);
  EXPECT_EQ(77, r[1].mtime);
  EXPECT_GT(r[2].mtime, 0);  // no time given: now
  EXPECT_EQ(std::string(20, '\xff'), r[3].hash);
  // The unsafe names are reported once and never recorded.
  bool reported = false;
  for (const auto& e : sink_->events())
    reported |= e.rfind("OnInvalidFileIgnored", 0) == 0;
  EXPECT_TRUE(reported);
  EXPECT_EQ(4u, d_->deferred_changes.size());
  EXPECT_EQ(9, d_->root_version);
  EXPECT_EQ(std::vector<std::string>{"update_applied"},
            tree_.named("update_applied"));
  EXPECT_FALSE(d_->get_tree_in_flight);
}

// An update's entries, in whatever order they come (its map's order of
// folded names, that order backwards, shuffled), with names in capitals and
// not and of lengths shared by many: recorded longest first, equal lengths
// by the greater text first, as a plain sort of them orders them.
TEST_F(TreeTest, UpdateEntriesAreRecordedLongestFirstWhateverTheirOrder) {
  std::vector<tree_entry> listed;
  for (int d = 0; d < 7; ++d)
    listed.push_back(te(u"/d" + platform::utf8_to_utf16(std::to_string(d)), 1,
                        1, 0));
  for (int i = 0; i < 300; ++i) {
    const std::string name = "/d" + std::to_string(i % 7) + "/" +
                             (i % 3 == 0 ? "File" : "file") +
                             std::to_string(i * 37 % 1000) +
                             (i % 2 ? ".txt" : ".BIN");
    listed.push_back(te(platform::utf8_to_utf16(name), 1, 0, 5));
  }
  std::vector<std::string> expected;
  {
    std::vector<tree_entry> sorted = listed;
    std::sort(sorted.begin(), sorted.end(),
              [](const tree_entry& a, const tree_entry& b) {
                if (a.name.size() != b.name.size())
                  return a.name.size() > b.name.size();
                return a.name > b.name;
              });
    for (const tree_entry& e : sorted)
      expected.push_back(u8(e.name));
  }
  std::vector<tree_entry> map_order = listed;
  std::sort(map_order.begin(), map_order.end(),
            [](const tree_entry& a, const tree_entry& b) {
              return update_change_key(a.name) < update_change_key(b.name);
            });
  std::vector<tree_entry> backwards(map_order.rbegin(), map_order.rend());
  std::vector<tree_entry> shuffled = listed;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  const std::pair<const char*, std::vector<tree_entry>*> cases[] = {
      {"the map's order", &map_order},
      {"backwards", &backwards},
      {"shuffled", &shuffled}};
  for (const auto& [what, entries] : cases) {
    SCOPED_TRACE(what);
    tree_.change_batches.clear();
    tree_group g;
    g.version = 9;
    g.entries = *entries;
    d_->notify_tree_update(100, 50, {"http://base/"}, {g});
    ASSERT_EQ(1u, tree_.change_batches.size());
    std::vector<std::string> paths;
    for (const auto& x : tree_.change_batches[0])
      paths.push_back(u8(x.server_path));
    EXPECT_EQ(expected, paths);
  }
}

// Each listed path is checked by the names of its own folders, wherever it
// comes in the listing: folders whose paths share a start, a folder whose
// name the cloud can hold inside one it cannot and the reverse, the engine's
// own folders, files of different name lengths (so that a folder's paths
// lie apart once longest first), in the order given and backwards, through
// the update and through a whole listing.
TEST_F(TreeTest, EachListedPathIsCheckedByItsOwnFoldersNames) {
  struct listed_case {
    const char16_t* path;
    uint8_t operation;
    bool taken;  // recorded as a download or a removal
  };
  const listed_case cases[] = {
      {u"/ok/a.txt", 1, true},
      {u"/ok/a-longer-name.txt", 1, true},
      {u"/ok./a.txt", 1, false},
      {u"/ok./a-longer-name.txt", 1, false},
      {u"/oka/a.txt", 1, true},
      {u"/oka/a-longer-name.txt", 1, true},
      {u"/ok/con/a.txt", 1, false},
      {u"/ok/con/a-longer-name.txt", 1, false},
      {u"/ok/conx/a.txt", 1, true},
      {u"/ok./sub/a.txt", 1, false},
      {u"/ok/sub/b", 1, true},
      {u"/ok/sub/b/c.txt", 1, true},
      {u"/.zembra.cache/a.txt", 1, false},
      {u"/.zembra.cache/a-longer-name.txt", 1, false},
      {u"/ok/m.qd.sig/a.txt", 1, false},
      {u"/ok/m.sig/a.txt", 1, true},
      {u"/ok/gone.txt", 2, true},
      {u"/ok./gone.txt", 2, false},
      {u"/ok/con/gone.txt", 2, false},
      {u"/.zembra.cache/gone.txt", 2, false},
      {u"/oka/gone.txt", 2, true},
  };
  std::vector<tree_entry> given;
  std::set<std::string> fetched_expected, removed_expected;
  for (const listed_case& c : cases) {
    given.push_back(te(c.path, c.operation, 0, 5));
    if (c.taken)
      (c.operation == 1 ? fetched_expected : removed_expected)
          .insert(u8(c.path));
  }
  std::vector<tree_entry> backwards(given.rbegin(), given.rend());
  for (const bool update : {true, false}) {
    for (const std::vector<tree_entry>* entries : {&given, &backwards}) {
      SCOPED_TRACE(std::string(update ? "update" : "whole listing") +
                   (entries == &given ? ", as given" : ", backwards"));
      tree_.change_batches.clear();
      tree_.deletion_lists.clear();
      const size_t events_before = sink_->events().size();
      if (update) {
        tree_group g;
        g.version = 9;
        g.entries = *entries;
        d_->notify_tree_update(100, 50, {"http://base/"}, {g});
      } else {
        tree_reply reply;
        reply.groups.push_back({0, u"", 0, *entries});
        d_->listing_request_pending = true;
        d_->notify_get_tree_success(reply, 0, u"", 0, 0);
      }
      std::set<std::string> fetched, removed;
      for (const auto& batch : tree_.change_batches)
        for (const auto& r : batch)
          fetched.insert(u8(r.server_path));
      for (const auto& [list, drop] : tree_.deletion_lists)
        for (const auto& r : list)
          removed.insert(u8(r.server_path));
      EXPECT_EQ(fetched_expected, fetched);
      EXPECT_EQ(removed_expected, removed);
      size_t reported = 0;
      for (size_t i = events_before; i < sink_->events().size(); ++i)
        reported += sink_->events()[i].rfind("OnInvalidFileIgnored", 0) == 0;
      EXPECT_GE(reported, 1u);
    }
  }
}

// The user removed files whose changes waited for their commit's answer
// when the engine stopped (the cloud had taken that commit), and their
// folders. The update after the start lists those changes as the cloud's
// versions: this client's own, the versions the removals take away, never
// fetched (that made the files and their folders again); the removals now
// name them, so the cloud takes them. A version the change did not carry
// is another client's, fetched as before.
TEST_F(TreeTest, OwnChangesWhoseAnswerWasLostAreWhatTheUsersRemovalsTakeAway) {
  const std::string before(20, '\x01'), mine(20, '\x02'), theirs(20, '\x03');
  auto removed = [&](const std::u16string& path, uint8_t dir,
                     const std::string& put) {
    file_journal_entry e = entry(path, kLocalStatePending, 0, dir);
    e.local.fj_hash = put;
    build_pending_details(dir ? make_empty_gcid_text() : before, dir,
                          &e.local.pending_details, nullptr,
                          kLocalStateCommitted);
    e.local.mark_local_removed("x");
    tree_.put(e);
  };
  removed(u"/A", 1, "");
  removed(u"/A/A", 1, "");
  removed(u"/A/A/f2.txt", 0, mine);
  removed(u"/A/g.txt", 0, mine);
  tree_group g;
  g.version = 9;
  g.entries = {te(u"/A", 1, 1, 0), te(u"/A/A", 1, 1, 0),
               te(u"/A/A/f2.txt", 1, 0, 20393, mine),
               te(u"/A/g.txt", 1, 0, 20393, theirs)};
  d_->notify_tree_update(1, 1, {}, {g});
  EXPECT_EQ(std::set<std::string>{"/A/g.txt"}, tree_.fetched());
  std::string named;
  ASSERT_TRUE(tree_.pending_old_gcid(server_path(u"/A/A/f2.txt"), &named));
  EXPECT_EQ(mine, named);
  ASSERT_TRUE(tree_.pending_old_gcid(server_path(u"/A/g.txt"), &named));
  EXPECT_EQ(before, named);

  // The removals' commit names the version the cloud holds.
  tree_.journal.erase(u"/A/g.txt");  // settled by its download
  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(1u, tree_.commits.size());
  std::map<std::string, std::string> sent;
  for (const commit_item& i : tree_.commits[0])
    sent[i.path] = std::to_string(i.first_flag) + " " + i.first_text;
  std::string mine_hex;
  for (int i = 0; i < 20; ++i)
    mine_hex += "02";
  EXPECT_EQ("2 " + mine_hex, sent["/A/A/f2.txt"]);
  EXPECT_EQ(3u, sent.size());
}

TEST_F(TreeTest, UpdateSplitsKeptOffPathsIntoTheThirdAndFourthLists) {
  tree_.ignored = {u"/off"};
  tree_.rename_targets = {u"/renamed.txt"};
  tree_.rows = {{61, 1, u"/NS"}};
  tree_group g;
  g.version = 6;
  g.entries = {te(u"/on.txt", 1, 0, 4), te(u"/off/x.txt", 1, 0, 4),
               te(u"/renamed.txt", 1, 0, 4), te(u"/gone.txt", 2, 0, 0),
               te(u"/off/del.txt", 2, 0, 0)};
  tree_group other;
  other.namespace_id = 61;
  other.version = 3;
  other.entries = {te(u"/in.txt", 1, 0, 2)};
  tree_group unknown;
  unknown.namespace_id = 62;
  unknown.entries = {te(u"/never.txt", 1, 0, 2)};
  d_->notify_tree_update(1, 1, {}, {g, other, unknown});

  auto paths = [](const tree_download_list& l) {
    std::vector<std::string> out;
    for (const auto& x : l)
      out.push_back(u8(x.server_path));
    return out;
  };
  ASSERT_EQ(1u, tree_.change_batches.size());
  EXPECT_EQ((std::vector<std::string>{"/on.txt", "/NS/in.txt"}),
            paths(tree_.change_batches[0]));
  ASSERT_EQ(1u, tree_.commit_results.size());
  EXPECT_EQ((std::vector<std::string>{"/renamed.txt", "/off/x.txt"}),
            paths(tree_.commit_results[0]));
  ASSERT_EQ(2u, tree_.deletion_lists.size());
  EXPECT_EQ(u"/gone.txt", tree_.deletion_lists[0].first[0].server_path);
  EXPECT_FALSE(tree_.deletion_lists[0].second);
  EXPECT_EQ(u"/off/del.txt", tree_.deletion_lists[1].first[0].server_path);
  EXPECT_TRUE(tree_.deletion_lists[1].second);
  EXPECT_FALSE(d_->no_third_list);
  EXPECT_FALSE(d_->no_fourth_list);
  EXPECT_EQ(std::vector<std::string>{"ns_version 61 3"},
            tree_.named("ns_version"));
}

TEST_F(TreeTest, ListingOfTypeZeroOnlyWhileOneIsAsked) {
  tree_reply reply;
  reply.groups.push_back({0, u"", 0, {te(u"/l.txt", 1, 0, 1)}});
  d_->notify_get_tree_success(reply, 0, u"", 0, 0);
  EXPECT_TRUE(tree_.change_batches.empty());
  EXPECT_TRUE(tree_.named("listing").empty());

  d_->listing_request_pending = true;
  d_->notify_get_tree_success(reply, 0, u"", 0, 0);
  EXPECT_FALSE(d_->listing_request_pending);
  ASSERT_EQ(1u, tree_.change_batches.size());
  EXPECT_EQ(u"/l.txt", tree_.change_batches[0][0].server_path);
  EXPECT_EQ(std::vector<std::string>{"listing_seen"}, tree_.named("listing"));
  // Deferred, so that the status counts it until applied.
  EXPECT_EQ(1u, d_->deferred_changes.size());
}

TEST_F(TreeTest, FolderListingIsReRootedUnderAFreeName) {
  const fs::path target = fresh_test_folder() / "x";
  fs::create_directories(target / "docs");
  const std::u16string t = platform::utf8_to_utf16(target.string());
  tree_reply reply;
  reply.groups.push_back({0,
                          u"",
                          0,
                          {te(u"/docs/a/b.txt", 1, 0, 1), te(u"/docs", 1, 1, 0),
                           te(u"/docs/a", 1, 1, 0)}});
  d_->notify_get_tree_success(reply, 1, t, 0, 1);
  ASSERT_EQ(3u, d_->download_queue_args.size());
  std::vector<std::string> targets;
  for (const auto& a : d_->download_queue_args)
    targets.push_back(utf16_to_utf8(a.text));
  const std::string free = target.string() + "/docs (1)";
  EXPECT_EQ((std::vector<std::string>{free, free + "/a", free + "/a/b.txt"}),
            targets);
  EXPECT_EQ(u"/docs", d_->download_queue[0]);
  EXPECT_EQ(1, d_->download_queue_args[0].second);  // a folder, structure kept
  EXPECT_EQ(platform::utf8_to_utf16(free + "/a/b.txt"),
            tree_.cloud_info[u"/docs/a/b.txt"]);

  // Keep-no-path: the download column is emptied.
  d_->download_queue.clear();
  d_->download_queue_args.clear();
  tree_reply one;
  one.groups.push_back({0, u"", 0, {te(u"/f.txt", 1, 0, 1)}});
  d_->notify_get_tree_success(one, 1, t, 1, 0);
  EXPECT_EQ(u"", tree_.cloud_info[u"/f.txt"]);
  EXPECT_EQ(t, d_->download_queue_args[0].text);
}

TEST_F(TreeTest, NamespaceWithAnInvalidLocalNameIsNotRegistered) {
  // A "?" is a name the cloud cannot hold.
  EXPECT_TRUE(d_->register_namespace({71, 1, u"/bad?"}, false));
  EXPECT_TRUE(tree_.named("adopt").empty());
  bool reported = false;
  for (const auto& e : sink_->events())
    reported |= e.rfind("OnInvalidFileIgnored", 0) == 0;
  EXPECT_TRUE(reported);
  // Existing locally, it is adopted without a folder being made.
  EXPECT_TRUE(d_->register_namespace({71, 1, u"/bad?"}, true));
  EXPECT_EQ(std::vector<std::string>{"adopt /bad? 71 10"},
            tree_.named("adopt"));
  ASSERT_EQ(1u, tree_.commit_results.size());
  // A namespace path that climbs out is never adopted.
  EXPECT_TRUE(d_->register_namespace({72, 1, u"/../x"}, true));
  EXPECT_EQ(1u, tree_.named("adopt").size());
}

// --- Refreshed file information and failures ---

TEST_F(TreeTest, FileInfoRefreshWritesServerSidesAndClearsItemFlags) {
  tree_reply reply;
  reply.sub_kind = 2;
  reply.bases = {"http://base/"};
  reply.groups.push_back({0, u"", 0, {te(u"/f.txt", 1, 0, 3, "H", 0, 0)}});
  reply.groups.push_back({81, u"/NS", 0, {te(u"/g.txt", 1, 0, 3, "G", 4)}});
  tree_reply other = reply;
  other.sub_kind = 1;
  d_->notify_get_tree_success(other, 3, u"", 0, 0);
  EXPECT_TRUE(tree_.server_changes.empty());
  EXPECT_TRUE(tree_.named("clear_flags").empty());

  d_->notify_get_tree_success(reply, 3, u"", 0, 0);
  ASSERT_EQ(1u, tree_.server_changes.size());
  const auto& r = tree_.server_changes[0];
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(u"/f.txt", r[0].server_path);  // namespace 0: the name alone
  EXPECT_GT(r[0].mtime, 0);
  EXPECT_EQ(7, r[0].base);
  EXPECT_EQ(u"/NS/g.txt", r[1].server_path);
  EXPECT_EQ(kNoTreeUrl, r[1].base);
  EXPECT_EQ((std::vector<std::string>{
                "clear_flags " + make_path_hash(server_path(u"/f.txt")),
                "clear_flags " + make_path_hash(server_path(u"/NS/g.txt"))}),
            tree_.named("clear_flags"));
}

TEST_F(TreeTest, FailedTreeRequestsAreRoutedByType) {
  struct kase {
    int32_t type;
    bool pending;
    uint8_t sub_kind;
    std::vector<std::string> calls;
  };
  const std::vector<kase> cases = {
      {0, false, 0, {}},
      {0, true, 0, {"listing_failure 0 56 10723"}},
      {0, true, 1, {"listing_failure 1 56 10723"}},
      {1, false, 0, {"listing_failure 2 56 10723"}},
      {3, false, 2, {"clear_flags " + make_path_hash(server_path(u"/f.txt"))}},
      {7, true, 0, {}},
  };
  for (const kase& c : cases) {
    SCOPED_TRACE(c.type);
    tree_.calls.clear();
    d_->listing_request_pending = c.pending;
    tree_reply reply;
    reply.result = static_cast<uint8_t>(10723 & 0xff);
    reply.sub_kind = c.sub_kind;
    reply.groups.push_back({0, u"", 0, {te(u"/f.txt", 1, 0, 1)}});
    d_->notify_get_tree_failed(56, reply, c.type);
    std::vector<std::string> seen;
    for (const auto& s : tree_.calls)
      if (s.rfind("listing_failure", 0) == 0 || s.rfind("clear_flags", 0) == 0)
        seen.push_back(s);
    for (auto& s : seen)  // the result byte is what the record carries
      if (s.rfind("listing_failure", 0) == 0)
        s = s.substr(0, s.rfind(' ')) + " 10723";
    EXPECT_EQ(c.calls, seen);
  }
}

// Selective sync's tree requests go one at a time; each outcome is routed
// back once (its request byte travels in the reply), and a download tree's
// outcome reaches the cloud-file operations after its content was queued.
TEST_F(TreeTest, SelectiveSyncAndDownloadTreesComeBackToTheirRequests) {
  auto results = [&] {
    std::vector<std::string> out;
    for (const auto& c : tree_.calls)
      if (c.find("_result") != std::string::npos)
        out.push_back(c);
    tree_.calls.clear();
    return out;
  };
  EXPECT_TRUE(d_->request_redownload_tree(u"/a", 0));
  EXPECT_FALSE(d_->request_redownload_tree(u"/b", 5));  // one at a time
  tree_reply reply;
  reply.sub_kind = 0;
  reply.groups.push_back({0, u"", 0, {te(u"/a/f.txt", 1, 0, 1)}});
  d_->notify_get_tree_success(reply, 0, u"/a", 1, 0);
  EXPECT_EQ(std::vector<std::string>{"selsync_result 0 0 0"}, results());
  ASSERT_EQ(1u, tree_.change_batches.size());  // recorded before the result
  // A reply nobody waits for any more is not routed.
  d_->notify_get_tree_success(reply, 0, u"/a", 1, 0);
  EXPECT_TRUE(results().empty());

  EXPECT_TRUE(d_->request_redownload_tree(u"/b", 5));
  reply.sub_kind = 5;
  d_->notify_get_tree_failed(56, reply, 0);
  EXPECT_EQ(std::vector<std::string>{"selsync_result 56 1 5"}, results());

  // A cancel frees the way for the next request.
  EXPECT_TRUE(d_->request_redownload_tree(u"/c", 0));
  d_->cancel_redownload_tree();
  EXPECT_FALSE(d_->selsync_tree_busy);
  EXPECT_TRUE(d_->request_redownload_tree(u"/c", 0));

  d_->notify_get_tree_success(reply, 1, root_text(), 0, 0);
  EXPECT_EQ(std::vector<std::string>{"download_result 0 0"}, results());
  d_->notify_get_tree_failed(13, reply, 1);
  EXPECT_EQ(std::vector<std::string>{"download_result 13 1"}, results());
}

// The entries a listing makes no record of stay in the reply, longest path
// first and otherwise in the reply's order, for the request that waits for
// it; the others are recorded in that order.
TEST_F(TreeTest, AListingKeepsTheEntriesItRecordsNothingOfInOrder) {
  EXPECT_TRUE(d_->request_redownload_tree(u"/", 0));
  tree_reply reply;
  reply.sub_kind = 0;
  reply.groups.push_back({0, u"", 0,
                          {te(u"/b", 1, 0, 1), te(u"/", 1, 1, 0),
                           te(u"/bad\\name", 1, 0, 3), te(u"/a/f.txt", 1, 0, 1),
                           te(u"/a/../../etc", 1, 0, 3), te(u"/c", 1, 1, 0),
                           te(u"/bad\\nam2", 1, 0, 3)}});
  d_->notify_get_tree_success(reply, 0, u"/", 1, 0);
  EXPECT_EQ((std::vector<std::u16string>{u"/a/../../etc", u"/bad\\name",
                                         u"/bad\\nam2", u"/"}),
            tree_.selsync_left);
  ASSERT_EQ(1u, tree_.change_batches.size());
  std::vector<std::string> recorded;
  for (const auto& r : tree_.change_batches[0])
    recorded.push_back(u8(r.server_path));
  EXPECT_EQ((std::vector<std::string>{"/a/f.txt", "/b", "/c"}), recorded);
}

// --- Deferred changes ---

TEST_F(TreeTest, DeferredChangesFollowTheDecisionTree) {
  tree_.ignored = {u"/off"};
  // A file the cloud deleted that is gone here too: recorded at once.
  tree_.put(entry(u"/gone.txt", 1, kUpdatedStateDeleted));
  // A synced file still here: moved to the cache, recorded next run.
  tree_.put(entry(u"/here.txt", 1, kUpdatedStateDeleted));
  std::ofstream(local("/here.txt")) << "x";
  // A server change: downloaded unless kept off.
  tree_.put(entry(u"/new.txt", 1, kUpdatedStatePending));
  tree_.put(entry(u"/off/new.txt", 1, kUpdatedStatePending));
  // An empty synced folder: removed.
  tree_.put(entry(u"/empty", 1, kUpdatedStateDeleted, 1));
  fs::create_directories(local("/empty"));
  // A folder holding a file the engine never synced: kept with the file.
  tree_.put(entry(u"/kept", 1, kUpdatedStateDeleted, 1));
  fs::create_directories(local("/kept"));
  std::ofstream(local("/kept/mine.doc")) << "precious";
  // A folder with a changed child and no deletion below: kept, the child
  // announced again.
  tree_.put(entry(u"/busy", 1, kUpdatedStateDeleted, 1));
  tree_.put(entry(u"/busy/c.txt", 2, 0));
  fs::create_directories(local("/busy"));
  // A folder with a deletion pending below: waits.
  tree_.put(entry(u"/wait", 1, kUpdatedStateDeleted, 1));
  tree_.put(entry(u"/wait/d.txt", 1, kUpdatedStateDeleted));
  fs::create_directories(local("/wait"));
  // Also one whose child's local removal waits for its commit.
  tree_.put(entry(u"/own", 1, kUpdatedStateDeleted, 1));
  tree_.put(entry(u"/own/r.txt", kLocalStateDeleted, 0));
  fs::create_directories(local("/own"));
  d_->deferred_changes = {u"/vanished", u"/gone.txt",    u"/here.txt",
                          u"/new.txt",  u"/off/new.txt", u"/empty",
                          u"/kept",     u"/busy",        u"/wait",
                          u"/own"};
  d_->process_deferred_changes();

  EXPECT_EQ((std::list<std::u16string>{u"/here.txt", u"/wait", u"/own"}),
            d_->deferred_changes);
  ASSERT_EQ(1u, tree_.applied_deletions.size());
  std::vector<std::string> deleted;
  for (const auto& p : tree_.applied_deletions[0])
    deleted.push_back(u8(p.str()));
  EXPECT_EQ((std::vector<std::string>{"/gone.txt", "/empty", "/kept", "/busy"}),
            deleted);
  EXPECT_EQ(std::vector<std::string>{"apply_server_deletions 4 0"},
            tree_.named("apply_server_deletions"));
  ASSERT_EQ(1u, links_.handed_paths.size());
  EXPECT_EQ(std::vector<std::u16string>{u"/new.txt"}, links_.handed_paths[0]);
  EXPECT_FALSE(fs::exists(local("/empty")));
  EXPECT_TRUE(fs::exists(local("/kept/mine.doc")));
  EXPECT_EQ((std::vector<std::string>{"announce /kept", "announce /busy"}),
            tree_.named("announce"));
  EXPECT_EQ(std::vector<std::string>{"refresh_icons 1"},
            tree_.named("refresh_icons"));
  EXPECT_EQ(std::vector<std::string>{"move_to_cache " + local("/here.txt")},
            tree_.named("move_to_cache"));
  // The cached file and the removed folder: one tip with the count.
  EXPECT_EQ(std::vector<std::string>{"removed_tip 2"}, tree_.named("removed"));
  EXPECT_EQ(std::vector<std::string>{"history 2 6"}, tree_.named("history"));
}

TEST_F(TreeTest, DeferredRunsTakeAtMostTwoHundredPaths) {
  for (int i = 0; i < 201; ++i) {
    const std::u16string p = u"/f" + platform::utf8_to_utf16(std::to_string(i));
    tree_.put(entry(p, 1, kUpdatedStatePending));
    d_->deferred_changes.push_back(p);
  }
  d_->process_deferred_changes();
  EXPECT_EQ(1u, d_->deferred_changes.size());
  EXPECT_EQ(u"/f200", d_->deferred_changes.front());
  EXPECT_EQ(200u, links_.handed_paths[0].size());
  d_->process_deferred_changes();
  EXPECT_TRUE(d_->deferred_changes.empty());
}

// A long list of cloud changes goes run after run: a run that stops at its
// 200 paths is followed on the fast queue timer (1 ms) rather than on the
// next second's queue poll, and the last run stops that timer again. While
// the sync is paused (its queue poll stopped), the rest waits for the poll;
// halted, nothing more runs and the timer stops.
TEST_F(TreeTest, ALongListOfCloudChangesGoesRunAfterRun) {
  ASSERT_TRUE(start_engine_threads());
  auto on_sync = [](std::function<void()> fn) {
    sync_thread::RunWaitableTask(
        FROM_HERE,
        std::make_unique<sync_dispatcher_tree_closure_task>(std::move(fn)));
  };
  auto add = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::u16string p =
          u"/f" + platform::utf8_to_utf16(std::to_string(i));
      tree_.put(entry(p, 1, kUpdatedStatePending));
      d_->deferred_changes.push_back(p);
    }
  };
  bool fast = true;
  on_sync([&] {
    add(0, 450);
    d_->resume_sync();              // the queue poll runs, as after the scan
    d_->process_deferred_changes();  // one poll's run
  });
  ASSERT_EQ(links_.handed_paths.size(), 1u);
  for (int ms = 0; ms < 2; ++ms) {
    env_.clock().advance(1);
    on_sync([] {});
  }
  on_sync([&] { fast = d_->fast_queue_timer.is_running(); });
  ASSERT_EQ(links_.handed_paths.size(), 3u) << "2 ms after the first run";
  EXPECT_EQ(links_.handed_paths[0].size(), 200u);
  EXPECT_EQ(links_.handed_paths[1].size(), 200u);
  EXPECT_EQ(links_.handed_paths[2].size(), 50u);
  EXPECT_EQ(links_.handed_paths[2].back(), u"/f449");
  EXPECT_FALSE(fast) << "an idle engine does not wake every millisecond";

  // Paused: one poll's run, and the rest waits for the next poll.
  on_sync([&] {
    add(450, 700);
    d_->queue_timer.stop();
    d_->process_deferred_changes();
  });
  for (int ms = 0; ms < 3; ++ms) {
    env_.clock().advance(1);
    on_sync([] {});
  }
  size_t waiting = 0;
  on_sync([&] {
    fast = d_->fast_queue_timer.is_running();
    waiting = d_->deferred_changes.size();
  });
  EXPECT_EQ(links_.handed_paths.size(), 4u);
  EXPECT_EQ(waiting, 50u);
  EXPECT_FALSE(fast);

  // Halted with a backlog: nothing more is handed and the timer stops.
  on_sync([&] {
    add(700, 1000);
    d_->resume_sync();
    d_->process_deferred_changes();
    d_->halted = true;
  });
  for (int ms = 0; ms < 3; ++ms) {
    env_.clock().advance(1);
    on_sync([] {});
  }
  on_sync([&] {
    fast = d_->fast_queue_timer.is_running();
    d_->stop_timers();
    d_->fast_queue_timer.stop();
    d_->halted = false;
  });
  EXPECT_EQ(links_.handed_paths.size(), 5u);
  EXPECT_FALSE(fast) << "a halted engine does not wake every millisecond";
  stop_engine_threads();
}

// The changes a listing brings are worked through from the next turn of
// the loop (the fast queue timer), not from the next second's queue poll:
// a first sync's downloads start on the listing. A paused sync (its poll
// stopped) leaves them to the poll.
TEST_F(TreeTest, AListingsChangesGoOnTheNextTurnNotTheNextPoll) {
  ASSERT_TRUE(start_engine_threads());
  auto on_sync = [](std::function<void()> fn) {
    sync_thread::RunWaitableTask(
        FROM_HERE,
        std::make_unique<sync_dispatcher_tree_closure_task>(std::move(fn)));
  };
  auto listing = [&](const std::vector<std::u16string>& names) {
    tree_group g;
    g.namespace_id = 0;
    g.version = 9;
    for (const std::u16string& name : names) {
      // The journal as the listing's records leave it.
      tree_.put(entry(name, 0, kUpdatedStatePending));
      g.entries.push_back(te(name, 1, 0, 12, "H", 0));
    }
    d_->notify_tree_update(1, 1, {"http://base/"}, {g});
  };
  size_t handed = 0;
  bool fast = true;
  auto tick = [&](int ms) {
    for (int i = 0; i < ms; ++i) {
      env_.clock().advance(1);
      on_sync([] {});
    }
    on_sync([&] {
      handed = 0;
      for (const auto& run : links_.handed_paths)
        handed += run.size();
      fast = d_->fast_queue_timer.is_running();
    });
  };
  on_sync([&] {
    d_->resume_sync();  // the queue poll runs, as after the scan
    listing({u"/n1.txt", u"/n2.txt", u"/n3.txt"});
  });
  tick(2);
  EXPECT_EQ(handed, 3u) << "2 ms after the listing, the poll is 1 s away";
  EXPECT_FALSE(fast) << "an idle engine does not wake every millisecond";

  on_sync([&] {
    d_->queue_timer.stop();  // paused
    listing({u"/p1.txt", u"/p2.txt"});
  });
  tick(3);
  EXPECT_EQ(handed, 3u) << "paused: the listing's changes wait for the poll";
  EXPECT_FALSE(fast);
  on_sync([&] {
    d_->resume_sync();
    d_->process_deferred_changes();  // the poll's run
  });
  tick(0);
  EXPECT_EQ(handed, 5u);
  on_sync([&] {
    d_->stop_timers();
    d_->fast_queue_timer.stop();
  });
  stop_engine_threads();
}

TEST_F(TreeTest, PendingPathsBelowKeptOffFolders) {
  tree_.put(entry(u"/off/a.txt", 1, kUpdatedStateDeleted));
  tree_.put(entry(u"/off/dir", 1, kUpdatedStateDeleted, 1));
  tree_.put(entry(u"/off/n.txt", 1, kUpdatedStatePending));
  tree_.put(entry(u"/off/same", 1, 0));
  d_->pending_paths = {u"/off/a.txt", u"/off/dir", u"/off/n.txt", u"/off/same",
                       u"/off/none"};
  d_->process_pending_paths();
  EXPECT_TRUE(d_->pending_paths.empty());
  EXPECT_EQ(std::vector<std::string>{"apply_server_deletions 2 1"},
            tree_.named("apply_server_deletions"));
  EXPECT_EQ(std::vector<std::string>{"selsync_item /off/dir"},
            tree_.named("selsync_item"));
  EXPECT_EQ(std::vector<std::u16string>{u"/off/n.txt"}, links_.handed_paths[0]);
}

// A folder's cloud removal found recorded after a stop, the folder gone
// from the disk too, whose last child is the user's removal waiting for its
// commit: the folder waits for it, then its record goes; it is never put
// back in the cloud.
TEST_F(TreeTest, AFolderRemovedOnBothSidesWaitsForItsChildsLocalRemoval) {
  tree_.put(entry(u"/A", 1, kUpdatedStateDeleted, 1));
  tree_.put(entry(u"/A/f2.txt", kLocalStateDeleted, 0));
  d_->pending_paths = {u"/A"};
  d_->process_pending_paths();
  EXPECT_EQ(std::vector<std::u16string>{u"/A"}, d_->pending_paths);
  EXPECT_TRUE(tree_.named("apply_server_deletions").empty());
  // The child's removal committed: its record went.
  tree_.journal.erase(u"/A/f2.txt");
  d_->process_pending_paths();
  EXPECT_TRUE(d_->pending_paths.empty());
  EXPECT_EQ(std::vector<std::string>{"apply_server_deletions 1 1"},
            tree_.named("apply_server_deletions"));
  EXPECT_TRUE(tree_.named("announce").empty());
}

// A file's cloud removal the start's scan found recorded but not applied
// (the engine stopped in between) goes the way of every cloud removal: the
// synced file still on disk is kept in the cache, never unlinked, and the
// path counts as a waiting change until it is done; its folder waits.
TEST_F(TreeTest, PendingFileRemovalsAfterAStopGoTheDeferredWay) {
  tree_.put(entry(u"/gone", 1, kUpdatedStateDeleted, 1));
  tree_.put(entry(u"/gone/here.txt", 1, kUpdatedStateDeleted));
  fs::create_directories(local("/gone"));
  std::ofstream(local("/gone/here.txt")) << "synced";
  d_->pending_paths = {u"/gone", u"/gone/here.txt"};
  d_->process_pending_paths();
  EXPECT_TRUE(tree_.named("apply_server_deletions").empty());
  EXPECT_EQ(std::vector<std::u16string>{u"/gone"}, d_->pending_paths);
  EXPECT_EQ(std::list<std::u16string>{u"/gone/here.txt"},
            d_->deferred_changes);
  d_->process_deferred_changes();
  EXPECT_EQ(std::vector<std::string>{"move_to_cache " + local("/gone/here.txt")},
            tree_.named("move_to_cache"));
}

TEST_F(TreeTest, SyncedSubtreeTakesChangedChildrenDepthFirst) {
  tree_.put(entry(u"/r", 1, 0, 1));
  tree_.put(entry(u"/r/s", 2, 0, 1));
  tree_.put(entry(u"/r/s/t.txt", 3, 0));
  tree_.put(entry(u"/r/u.txt", 0, 0));
  tree_.put(entry(u"/r/v.txt", 6, 0));
  std::vector<file_journal_entry> out;
  d_->collect_synced_subtree(tree_.journal[u"/r"], &out);
  std::vector<std::string> paths;
  for (const auto& e : out)
    paths.push_back(u8(e.path.str()));
  EXPECT_EQ((std::vector<std::string>{"/r/s/t.txt", "/r/s"}), paths);
}

// --- Commit ---

file_journal_entry changed_file(const std::u16string& path,
                                const std::string& storage_id,
                                int64_t size = 5) {
  file_journal_entry e = entry(path, kLocalStatePending, 0);
  e.local.fj_hash = std::string(20, '\x01');
  e.local.size = size;
  e.local.mtime = wire_seconds_to_filetime(1000);
  e.local.ns = 0;
  e.local.django_id = storage_id;
  return e;
}

// A commit that went out full (the item limit held more back) is followed
// by the next on the turn of the loop after its answer, not on the next
// queue poll a second later; a commit that held all that was ready, and a
// paused sync (its poll stopped), leave the next scan to the poll.
// (The count starts once the answer is taken in whole.)
TEST_F(TreeTest, AFullCommitsAnswerSendsTheNextOnTheNextTurnNotTheNextPoll) {
  ASSERT_TRUE(start_engine_threads());
  auto on_sync = [](std::function<void()> fn) {
    sync_thread::RunWaitableTask(
        FROM_HERE,
        std::make_unique<sync_dispatcher_tree_closure_task>(std::move(fn)));
  };
  struct commit_case {
    const char* name;
    int files;
    bool paused;
    size_t commits_after_answer;  // within 10 ms of the answer
  };
  const commit_case cases[] = {
      {"full", 1205, false, 2},
      {"all that was ready", 40, false, 1},
      {"full, paused", 1205, true, 1},
  };
  for (const commit_case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t commits = 0;
    on_sync([&] {
      tree_.journal.clear();
      tree_.commits.clear();
      for (int i = 0; i < c.files; ++i)
        tree_.put(changed_file(u"/f" + platform::utf8_to_utf16(
                                           std::to_string(10000 + i)) +
                                   u".txt",
                               "SID"));
      d_->resume_sync();  // the queue poll runs, as after the scan
      if (c.paused)
        d_->queue_timer.stop();
      d_->commit_retry = true;
      d_->check_commit();
    });
    // The scan walks a slice a turn; the commit goes with the last.
    for (bool walking = true; walking;)
      on_sync([&] { walking = d_->commit_walking != nullptr; });
    on_sync([&] {
      ASSERT_EQ(tree_.commits.size(), 1u);
      EXPECT_EQ(tree_.commits[0].size(),
                std::min<size_t>(static_cast<size_t>(c.files), 1000));
      std::vector<commit_path_result> ok;
      for (const commit_item& i : tree_.commits[0])
        ok.push_back({i.path, 0});
      d_->notify_commit_success(ok);
    });
    // The answer is taken in a slice a turn; the count starts at its end.
    for (bool applying = true; applying;)
      on_sync([&] { applying = d_->commit_applying != nullptr; });
    for (int ms = 0; ms < 10; ++ms) {
      env_.clock().advance(1);
      on_sync([] {});
    }
    on_sync([&] {
      commits = tree_.commits.size();
      d_->commit_in_flight = false;
      d_->commit_soon_timer.stop();
      d_->stop_timers();
    });
    EXPECT_EQ(commits, c.commits_after_answer);
  }
  stop_engine_threads();
}

TEST_F(TreeTest, CommitScanBuildsItemsFromTheJournal) {
  tree_.rows = {{91, 4, u"/Team"}, {92, 0, u"/Fresh"}};
  tree_.put(changed_file(u"/a.txt", "SID"));
  tree_.put(changed_file(u"/photo.jpg", "P"));
  tree_.put(changed_file(u"/waiting.bin", ""));  // content not stored yet
  // Its storage id came with the file id; its content is still being sent.
  tree_.put(changed_file(u"/sending.bin", "S2"));
  tree_.sending.insert(u"/sending.bin");
  tree_.put(changed_file(u"/zero", "", 0));  // nothing to store
  file_journal_entry gone = entry(u"/deep/gone.txt", kLocalStateDeleted, 0);
  gone.local.pending_details =
      R"({"is_dir":"0","old_gcid":"00000000000000000000000000000000000000ab"})";
  tree_.put(gone);
  file_journal_entry team = changed_file(u"/Team/t.txt", "T");
  team.local.ns = 91;
  tree_.put(team);
  file_journal_entry fresh = changed_file(u"/Fresh/f.txt", "F");
  fresh.local.ns = 92;  // its namespace was never listed: held back
  tree_.put(fresh);
  file_journal_entry fresh_root = entry(u"/Fresh", kLocalStatePending, 0, 1);
  fresh_root.local.ns = 92;
  tree_.put(fresh_root);
  tree_.put(entry(u"/done.txt", kLocalStateCommitted, 0));

  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(1u, tree_.commits.size());
  const auto& items = tree_.commits[0];
  std::vector<std::string> paths;
  for (const auto& i : items)
    paths.push_back(i.path);
  // Removals first, then the puts in path order.
  EXPECT_EQ((std::vector<std::string>{"/deep/gone.txt", "/Fresh", "/Team/t.txt",
                                      "/a.txt", "/photo.jpg", "/zero"}),
            paths);
  const commit_item& gone_item = items[0];
  EXPECT_EQ(2, gone_item.first_flag);
  EXPECT_EQ("00000000000000000000000000000000000000ab", gone_item.first_text);
  EXPECT_EQ("", gone_item.third_text);
  EXPECT_EQ(0u, gone_item.first_value);  // its size is unset (-1)
  const commit_item& t = items[2];
  EXPECT_EQ(1, t.first_flag);
  EXPECT_EQ(91u, t.second_value);
  EXPECT_EQ(4u, t.value);
  EXPECT_EQ(0, t.third_flag);
  EXPECT_EQ("cam", items[4].fourth_text);
  EXPECT_EQ(1, items[1].third_flag);  // the namespace's root goes out
  EXPECT_EQ(1, items[1].second_flag);
  const commit_item& a = items[3];
  EXPECT_EQ("0101010101010101010101010101010101010101", a.third_text);
  EXPECT_EQ(5u, a.first_value);
  EXPECT_EQ(".txt", a.second_text);
  EXPECT_EQ(5u, a.value);  // the dispatcher's own version
  EXPECT_EQ(platform::utf8_to_utf16(local("/a.txt")), a.name);
  EXPECT_EQ("SID", a.fifth_text);
  EXPECT_TRUE(d_->commit_in_flight);
  // One file waits for its content: the scan comes again.
  EXPECT_TRUE(d_->commit_retry);
  // Not while a commit is out.
  d_->check_commit();
  EXPECT_EQ(1u, tree_.commits.size());
}

TEST_F(TreeTest, CommitSuccessIsRecordedReleasedAndToldToTheEngine) {
  tree_.put(changed_file(u"/a.txt", "SID"));
  tree_.put(entry(u"/gone", kLocalStateDeleted, 0));
  tree_.put(changed_file(u"/clash.txt", "C"));
  plexa_links_.pending = {server_path(u"/gone"), server_path(u"/other")};
  d_->commit_retry = false;
  ASSERT_TRUE(d_->run_commit_scan());
  EXPECT_FALSE(d_->commit_retry);
  d_->notify_commit_success(
      {{"/a.txt", 0}, {"/gone", 0}, {"/clash.txt", 14301}});
  EXPECT_FALSE(d_->commit_in_flight);
  ASSERT_EQ(1u, tree_.committed.size());
  EXPECT_EQ(
      (std::vector<server_path>{server_path(u"/a.txt"), server_path(u"/gone")}),
      tree_.committed[0]);
  EXPECT_EQ((std::vector<std::string>{"release /a.txt", "release /gone"}),
            tree_.named("release"));
  EXPECT_EQ(std::vector<std::string>{"path_notice " + local("/clash.txt")},
            tree_.named("path_notice"));
  // The deletions that waited for this commit are no longer waiting.
  EXPECT_EQ(std::set<server_path>{server_path(u"/other")},
            plexa_links_.pending);
  // A conflict is not sent again by itself: the ping fetches the cloud's
  // version, and the path waits for the tree update (not up to date
  // meanwhile).
  EXPECT_FALSE(d_->commit_retry);
  EXPECT_EQ(1u, tree_.pings.size());
  // (The recording journal keeps every entry changed: the other two go out
  // again.)
  auto sends_clash = [&] {
    d_->commit_retry = true;
    d_->check_commit();
    d_->notify_commit_success({});
    bool found = false;
    for (const commit_item& i : tree_.commits.back())
      found |= i.path == "/clash.txt";
    return found;
  };
  EXPECT_FALSE(sends_clash());
  EXPECT_TRUE(d_->commit_retry) << "not up to date while it waits";
  d_->notify_tree_update(1, 1, {}, {});
  EXPECT_TRUE(d_->commit_retry);
  EXPECT_TRUE(sends_clash());
}

// The root version moves past a commit only where the versions after the
// one it went out with are the commit's own (each item the cloud took, one
// version): one version more is another client's change between, and it
// stays; nor does it move without the root's version in the answer, on
// another namespace's, or once an update's answer moved it since the commit
// went out. The ping that then finds the cloud ahead asks the update from
// where the root stood, so the other client's change is listed; a root
// passed to the cloud's version asks nothing.
TEST_F(TreeTest, TheRootVersionPassesACommitOnlyWhenNoOtherVersionLiesBetween) {
  struct commit_case {
    const char* name;
    std::vector<commit_path_result> results;
    std::vector<commit_number_pair> versions;
    int32_t root_meanwhile;  // an update's answer while out (0: none)
    int32_t root_after;
    uint32_t cloud;  // the root's version in the cloud after
  };
  const std::vector<commit_case> cases = {
      {"two files, two versions", {{"/a.txt", 0}, {"/b.txt", 0}}, {{0, 7}},
       0, 7, 7},
      {"another client's change between", {{"/a.txt", 0}, {"/b.txt", 0}},
       {{0, 8}}, 0, 5, 8},
      {"one refused, one version", {{"/a.txt", 0}, {"/b.txt", 14302}},
       {{0, 6}}, 0, 6, 6},
      {"one refused, another client's change",
       {{"/a.txt", 0}, {"/b.txt", 14302}}, {{0, 7}}, 0, 5, 7},
      {"no versions in the answer", {{"/a.txt", 0}, {"/b.txt", 0}}, {}, 0, 5,
       7},
      {"another namespace's version", {{"/a.txt", 0}, {"/b.txt", 0}},
       {{91, 7}}, 0, 5, 7},
      {"an update's answer since it went", {{"/a.txt", 0}, {"/b.txt", 0}},
       {{0, 8}}, 6, 6, 8},
      {"nothing taken", {{"/a.txt", 14302}, {"/b.txt", 14302}}, {{0, 5}}, 0,
       5, 5},
  };
  for (const commit_case& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.journal.clear();
    tree_.updates.clear();
    tree_.put(changed_file(u"/a.txt", "SID"));
    tree_.put(changed_file(u"/b.txt", "SID"));
    d_->commit_conflicts.clear();
    d_->tree_requests.clear();
    d_->get_tree_in_flight = d_->ping_in_flight = false;
    d_->root_version = 5;
    links_.stored_root_version = 5;
    d_->commit_retry = true;
    ASSERT_TRUE(d_->run_commit_scan());
    ASSERT_EQ(2u, tree_.commits.back().size());
    if (c.root_meanwhile != 0) {
      d_->root_version = c.root_meanwhile;
      links_.stored_root_version = c.root_meanwhile;
    }
    d_->notify_commit_success(c.results, c.versions);
    EXPECT_FALSE(d_->commit_in_flight);
    EXPECT_EQ(c.root_after, d_->root_version);
    EXPECT_EQ(c.root_after, links_.stored_root_version);

    ping_reply reply;
    reply.namespaces.push_back({0, static_cast<int32_t>(c.cloud), 0, u"/"});
    d_->notify_ping_success(reply);
    if (c.cloud > static_cast<uint32_t>(c.root_after)) {
      ASSERT_EQ(1u, tree_.updates.size());
      ASSERT_EQ(1u, tree_.updates[0].size());
      EXPECT_EQ(static_cast<uint32_t>(c.root_after),
                tree_.updates[0][0].from_version);
    } else {
      EXPECT_TRUE(tree_.updates.empty());
    }
  }
}

// A folder put where the folder is makes no version (the user removed the
// folder and made it again before the removal went): another client's
// change then fills the count. A commit holding a folder put never moves
// the root version, so the next ping's update lists that change.
TEST_F(TreeTest, ACommitHoldingAFolderPutLeavesTheRootVersion) {
  file_journal_entry folder = entry(u"/d", kLocalStatePending, 0, 1);
  folder.local.ns = 0;
  tree_.put(folder);
  tree_.put(changed_file(u"/d/a.txt", "SID"));
  d_->root_version = 5;
  links_.stored_root_version = 5;
  d_->commit_retry = true;
  ASSERT_TRUE(d_->run_commit_scan());
  ASSERT_EQ(2u, tree_.commits.back().size());
  // The folder was there (no version), the file made 6, another client 7.
  d_->notify_commit_success({{"/d", 0}, {"/d/a.txt", 0}}, {{0, 7}});
  EXPECT_FALSE(d_->commit_in_flight);
  EXPECT_EQ(5, d_->root_version);
  EXPECT_EQ(5, links_.stored_root_version);
  ping_reply reply;
  reply.namespaces.push_back({0, 7, 0, u"/"});
  d_->notify_ping_success(reply);
  ASSERT_EQ(1u, tree_.updates.size());
  ASSERT_EQ(1u, tree_.updates[0].size());
  EXPECT_EQ(5u, tree_.updates[0][0].from_version);
}

// A refusal while the engine's tree is current (the commit crossed the
// listing): the ping's answer "nothing new" releases the path at once, and a
// path the cloud keeps refusing costs one commit a ping, never a loop.
TEST_F(TreeTest, ARefusedPathIsReleasedWhenThePingFindsTheTreeCurrent) {
  tree_.put(changed_file(u"/clash.txt", "C"));
  d_->root_version = 5;
  ping_reply current;
  current.namespaces.push_back({0, 5, 0, u"/"});
  auto commits_of_clash = [&] {
    size_t n = 0;
    for (const auto& c : tree_.commits)
      for (const commit_item& i : c)
        n += i.path == "/clash.txt";
    return n;
  };
  auto refuse = [&] {
    d_->check_commit();
    ASSERT_TRUE(d_->commit_in_flight);
    d_->notify_commit_success({{"/clash.txt", 14301}});
  };
  d_->commit_retry = true;
  ASSERT_NO_FATAL_FAILURE(refuse());
  EXPECT_EQ(1u, tree_.pings.size());
  d_->commit_retry = true;
  d_->check_commit();
  EXPECT_EQ(1u, commits_of_clash()) << "held while the ping is out";
  d_->notify_ping_success(current);
  EXPECT_TRUE(d_->tree_requests.empty());
  EXPECT_TRUE(d_->commit_retry);
  // Sent again, refused again: held, and no second ping of its own.
  ASSERT_NO_FATAL_FAILURE(refuse());
  EXPECT_EQ(2u, commits_of_clash());
  EXPECT_EQ(1u, tree_.pings.size());
  d_->commit_retry = true;
  d_->check_commit();
  EXPECT_EQ(2u, commits_of_clash());
  // The periodic ping's answer releases it once more.
  d_->send_ping();
  d_->notify_ping_success(current);
  ASSERT_NO_FATAL_FAILURE(refuse());
  EXPECT_EQ(3u, commits_of_clash());
  EXPECT_EQ(2u, tree_.pings.size());
  // A tree update starts afresh: the next refusal asks again at once.
  d_->notify_tree_update(1, 1, {}, {});
  ASSERT_NO_FATAL_FAILURE(refuse());
  EXPECT_EQ(3u, tree_.pings.size());
}

// A removal the cloud answers with "not found" (it never held the path, or
// no longer does) is done, as a removal it took; a put it refuses so (its
// folder is gone there) asks the cloud at once and waits, as a refused path
// does, for the listing or ping that shows why, and is sent again then
// (never at every poll).
TEST_F(TreeTest, ARemovalOfWhatTheCloudDoesNotHoldIsDone) {
  tree_.put(entry(u"/never", kLocalStateDeleted, 0));
  tree_.put(changed_file(u"/put.txt", "P"));
  d_->commit_retry = false;
  ASSERT_TRUE(d_->run_commit_scan());
  d_->notify_commit_success({{"/never", 10723}, {"/put.txt", 10723}});
  ASSERT_EQ(1u, tree_.committed.size());
  EXPECT_EQ(std::vector<server_path>{server_path(u"/never")},
            tree_.committed[0]);
  EXPECT_FALSE(d_->commit_retry);
  EXPECT_EQ(d_->commit_conflicts.count(u"/put.txt"), 1u);
  EXPECT_EQ(1u, tree_.pings.size());
  EXPECT_TRUE(tree_.named("path_notice").empty()) << "no conflict to tell";
  tree_.journal.erase(u"/never");  // as the journal's record of it goes
  d_->commit_retry = true;
  d_->check_commit();
  EXPECT_EQ(1u, tree_.commits.size()) << "held until the tree is read again";
  d_->notify_tree_update(1, 1, {}, {});
  d_->check_commit();
  ASSERT_EQ(2u, tree_.commits.size());
  ASSERT_EQ(1u, tree_.commits[1].size());
  EXPECT_EQ("/put.txt", tree_.commits[1][0].path);
}

// A folder's removal the cloud took (or found done: it held no such path)
// while the user made the folder again with a new file in it: the folder's
// new record is a put the cloud has not seen, never recorded as the
// removal's answer (it would read as synced, and the cloud would refuse the
// file for want of the folder). Folder and file go in the next commit.
TEST_F(TreeTest, AFolderMadeAgainWhileItsRemovalWentIsPutAfterTheAnswer) {
  for (const uint16_t answer : {uint16_t{0}, uint16_t{10723}}) {
    SCOPED_TRACE(answer);
    tree_.journal.clear();
    tree_.commits.clear();
    tree_.committed.clear();
    tree_.put(entry(u"/B", kLocalStateDeleted, 0, 1));
    tree_.put(entry(u"/gone.txt", kLocalStateDeleted, 0));
    d_->commit_retry = true;
    d_->check_commit();
    ASSERT_EQ(1u, tree_.commits.size());
    ASSERT_EQ(2u, tree_.commits[0].size());
    tree_.put(entry(u"/B", kLocalStatePending, 0, 1));
    tree_.put(changed_file(u"/B/f3.txt", "F"));
    d_->commit_retry = false;
    d_->notify_commit_success({{"/B", answer}, {"/gone.txt", answer}});
    ASSERT_EQ(1u, tree_.committed.size());
    EXPECT_EQ(std::vector<server_path>{server_path(u"/gone.txt")},
              tree_.committed[0]);
    tree_.journal.erase(u"/gone.txt");  // as the journal's record of it goes
    EXPECT_TRUE(d_->commit_retry);
    d_->check_commit();
    ASSERT_EQ(2u, tree_.commits.size());
    std::vector<std::string> paths;
    for (const commit_item& i : tree_.commits[1])
      paths.push_back(i.path + " " + std::to_string(i.first_flag));
    EXPECT_EQ((std::vector<std::string>{"/B 1", "/B/f3.txt 1"}), paths);
    d_->notify_commit_success({{"/B", 0}, {"/B/f3.txt", 0}});
  }
}

// A put refused as not found whose folder the journal shows synced, and
// neither the ping's answer nor a listing shows removed: the journal holds
// the folder wrongly. Once the refusal is released the folder is put again
// (a synced one announced as a change of its own, any other handed to the
// change intake) and its file goes with it, after it, in one commit; what
// the cloud took is never sent again. A folder a listing then showed
// removed is left to the cloud's change, and a refusal's folder is looked
// at once, not at every walk.
TEST_F(TreeTest, AFolderTheCloudSaysItLacksIsPutAgainBeforeItsFile) {
  tree_.put(entry(u"/gone", kLocalStateCommitted, 0, 1));
  tree_.put(changed_file(u"/gone/f.txt", "F"));
  file_journal_entry listed = entry(u"/listed", 0, 0, 1);
  listed.updated.dir = 1;
  listed.local.dir = kDirUnset;
  tree_.put(listed);
  tree_.put(changed_file(u"/listed/l.txt", "L"));
  tree_.put(entry(u"/kept", kLocalStateCommitted, 0, 1));
  tree_.put(changed_file(u"/kept/k.txt", "K"));
  d_->root_version = 5;
  ping_reply current;
  current.namespaces.push_back({0, 5, 0, u"/"});
  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(1u, tree_.commits.size());
  EXPECT_EQ((std::vector<std::string>{"/gone/f.txt", "/kept/k.txt",
                                      "/listed/l.txt"}),
            tree_.commit_paths(0));
  d_->notify_commit_success(
      {{"/gone/f.txt", 10723}, {"/kept/k.txt", 0}, {"/listed/l.txt", 10723}});
  tree_.journal.erase(u"/kept/k.txt");  // as its record goes committed
  ASSERT_EQ(1u, tree_.pings.size());
  d_->commit_retry = true;
  d_->check_commit();
  EXPECT_EQ(1u, tree_.commits.size()) << "held while the ping is out";
  EXPECT_TRUE(tree_.named("announce").empty());

  d_->notify_ping_success(current);
  d_->check_commit();
  EXPECT_EQ(1u, tree_.commits.size()) << "the files wait for their folders";
  EXPECT_EQ(std::vector<std::string>{"announce /gone"},
            tree_.named("announce"));
  EXPECT_EQ(std::vector<std::string>{"take_in /listed"},
            tree_.named("take_in"));
  // The folders' records as the announcement and the intake write them.
  tree_.put(entry(u"/gone", kLocalStatePending, 0, 1));
  tree_.put(entry(u"/listed", kLocalStatePending, 0, 1));
  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(2u, tree_.commits.size());
  EXPECT_EQ((std::vector<std::string>{"/gone", "/gone/f.txt", "/listed",
                                      "/listed/l.txt"}),
            tree_.commit_paths(1));

  // Refused again, and a listing then shows the folder removed in the
  // cloud: the folder is not put again by the refusal (the cloud's change
  // decides); the refusal's mark goes with that one look.
  d_->notify_commit_success({{"/gone", 10723}, {"/gone/f.txt", 10723},
                             {"/listed", 0}, {"/listed/l.txt", 0}});
  tree_.journal.erase(u"/listed");
  tree_.journal.erase(u"/listed/l.txt");
  tree_.put(entry(u"/gone", kLocalStateCommitted, kUpdatedStateDeleted, 1));
  d_->notify_tree_update(6, 1, {}, {});
  d_->commit_retry = true;
  d_->check_commit();
  EXPECT_EQ(2u, tree_.commits.size());
  EXPECT_EQ(1u, tree_.named("announce").size());
  EXPECT_TRUE(d_->refused_folders.empty());
}

// A commit never names a path whose folder is neither in the cloud nor
// earlier in the same commit: folders go first, and what lies below a folder
// that cannot go yet waits with it, also across the limit of 1000 items.
TEST_F(TreeTest, ACommitSendsEachFolderBeforeWhatItHolds) {
  tree_.put(entry(u"/new", kLocalStatePending, 0, 1));
  for (int i = 0; i < 1200; ++i)
    tree_.put(changed_file(
        u"/new/f" + platform::utf8_to_utf16(std::to_string(1000 + i)) + u".bin",
        "S"));
  // A folder held back (its namespace was never listed) holds back its
  // content.
  tree_.rows = {{92, 0, u"/Fresh"}};
  file_journal_entry fresh = entry(u"/Fresh/sub", kLocalStatePending, 0, 1);
  fresh.local.ns = 92;
  tree_.put(fresh);
  tree_.put(changed_file(u"/Fresh/sub/f.txt", "F"));
  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(1u, tree_.commits.size());
  const auto& items = tree_.commits[0];
  ASSERT_EQ(1000u, items.size());
  EXPECT_EQ("/new", items[0].path);
  for (const commit_item& i : items)
    EXPECT_EQ(0u, i.path.rfind("/new", 0)) << i.path;
  EXPECT_TRUE(d_->commit_retry);
}

// A folder the journal holds only as the parent of what was found in it
// (no change of its own: it could not be read when it was made) is not in
// the cloud: its files wait, sent at every poll they would be refused, and
// the folder goes to the change intake, once a scan. A folder the cloud
// holds (synced, or named by a listing) lets its files go. A synced folder
// a listing showed removed in the cloud holds its new files back until the
// removal is settled: kept, it is a put again and goes before them.
TEST_F(TreeTest, AFileWaitsForAFolderNoChangePutsInTheCloud) {
  file_journal_entry bare = entry(u"/bare", 0, 0, 1);
  bare.local.dir = kDirUnset;
  bare.updated.dir = kDirUnset;
  tree_.put(bare);
  tree_.put(changed_file(u"/bare/in.txt", "I"));
  tree_.put(changed_file(u"/nofolder/in.txt", "N"));  // no record at all
  tree_.put(entry(u"/synced", kLocalStateCommitted, 0, 1));
  tree_.put(changed_file(u"/synced/s.txt", "S"));
  file_journal_entry listed = entry(u"/listed", 0, 0, 1);
  listed.local.dir = kDirUnset;
  tree_.put(listed);
  tree_.put(changed_file(u"/listed/l.txt", "L"));
  tree_.put(entry(u"/removed", kLocalStateCommitted, kUpdatedStateDeleted, 1));
  tree_.put(changed_file(u"/removed/r.txt", "R"));
  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(1u, tree_.commits.size());
  EXPECT_EQ((std::vector<std::string>{"/listed/l.txt", "/synced/s.txt"}),
            tree_.commit_paths(0));
  EXPECT_EQ((std::vector<std::string>{"take_in /bare", "take_in /nofolder"}),
            tree_.named("take_in"));
  EXPECT_TRUE(d_->commit_retry);

  // The removed folder is kept (it holds a new file): a put of its own.
  d_->notify_commit_success({});
  tree_.put(entry(u"/removed", kLocalStatePending, 0, 1));
  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(2u, tree_.commits.size());
  std::vector<std::string> removed;
  for (const std::string& p : tree_.commit_paths(1))
    if (p.rfind("/removed", 0) == 0)
      removed.push_back(p);
  EXPECT_EQ((std::vector<std::string>{"/removed", "/removed/r.txt"}), removed);
}

// One commit over a mix of waiting records: removals deepest first, then
// each put after the folder that holds it. What a waiting folder holds waits
// with it, at any depth; a sibling whose name merely extends the folder's
// ("/x y.txt", "/xa") does not, nor what a committed folder holds.
TEST_F(TreeTest, ACommitOrdersRemovalsAndPutsAndHoldsBackOnlyWhatAWaitingFolderHolds) {
  tree_.put(entry(u"/r", kLocalStateDeleted, 0));
  tree_.put(entry(u"/r/s/t.txt", kLocalStateDeleted, 0));
  tree_.put(entry(u"/r/s", kLocalStateDeleted, 0));
  tree_.put(entry(u"/x", kLocalStatePending, 0, 1));
  d_->commit_conflicts.insert(u"/x");  // refused before: waits
  tree_.put(changed_file(u"/x/y.txt", "Y"));
  tree_.put(entry(u"/x/sub", kLocalStatePending, 0, 1));
  tree_.put(changed_file(u"/x/sub/z.txt", "Z"));
  tree_.put(changed_file(u"/x y.txt", "XY"));
  tree_.put(entry(u"/xa", kLocalStateFailed, 0, 1));  // tried before
  tree_.put(changed_file(u"/xa/z.txt", "XZ"));
  tree_.put(changed_file(u"/b.txt", "B"));
  tree_.put(entry(u"/done", kLocalStateCommitted, 0, 1));
  tree_.put(changed_file(u"/done/new.txt", "N"));
  d_->commit_retry = true;
  d_->check_commit();
  d_->commit_conflicts.clear();
  ASSERT_EQ(1u, tree_.commits.size());
  std::vector<std::string> paths;
  for (const commit_item& i : tree_.commits[0])
    paths.push_back(i.path);
  EXPECT_EQ((std::vector<std::string>{"/r/s/t.txt", "/r/s", "/r", "/b.txt",
                                      "/done/new.txt", "/x y.txt", "/xa",
                                      "/xa/z.txt"}),
            paths);
  EXPECT_TRUE(d_->commit_retry) << "what /x holds waits for it";
}

// A file new here while the cloud holds another version the engine has not
// applied yet waits for the download, which keeps both; the same content
// goes out.
TEST_F(TreeTest, ACommitWaitsForACloudVersionNotAppliedYet) {
  file_journal_entry other = changed_file(u"/other.txt", "O");
  other.updated.state = kUpdatedStatePending;
  other.updated.fj_hash = std::string(20, '\x02');
  tree_.put(other);
  file_journal_entry same = changed_file(u"/same.txt", "S");
  same.updated.state = kUpdatedStatePending;
  same.updated.fj_hash = same.local.fj_hash;
  tree_.put(same);
  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(1u, tree_.commits.size());
  ASSERT_EQ(1u, tree_.commits[0].size());
  EXPECT_EQ("/same.txt", tree_.commits[0][0].path);
  EXPECT_TRUE(d_->commit_retry);
}

// The upload queue and the hashing live in memory: the first commit scan
// hands what the journal still holds waiting for its content back to the
// change check, once.
TEST_F(TreeTest, FirstCommitScanTakesUpTheUploadsTheLastRunLeft) {
  tree_.put(changed_file(u"/stored.txt", "SID"));
  tree_.put(changed_file(u"/no_id.txt", ""));
  file_journal_entry unhashed = changed_file(u"/unhashed.txt", "");
  unhashed.local.fj_hash.clear();
  tree_.put(unhashed);
  // Queued for hashing by this run already: the check would pass it over.
  // Another change of the same path is not the one the hashing reads.
  file_journal_entry hashing = changed_file(u"/hashing.txt", "");
  hashing.local.fj_hash.clear();
  hashing.local.action_id = "change-1";
  tree_.put(hashing);
  links_.hashing_changes.insert({hashing.path, hashing.local.action_id});
  file_journal_entry newer = changed_file(u"/newer.txt", "");
  newer.local.fj_hash.clear();
  newer.local.action_id = "change-2";
  tree_.put(newer);
  links_.hashing_changes.insert({newer.path, "an older change"});
  tree_.put(changed_file(u"/sending.bin", "S2"));
  tree_.sending.insert(u"/sending.bin");
  tree_.put(changed_file(u"/empty.txt", "", 0));
  tree_.put(entry(u"/folder", kLocalStatePending, 0, 1));
  file_journal_entry done = changed_file(u"/done.txt", "");
  done.local.state = kLocalStateCommitted;
  tree_.put(done);

  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(1u, links_.waiting_uploads.size());
  std::set<server_path> got(links_.waiting_uploads[0].begin(),
                            links_.waiting_uploads[0].end());
  EXPECT_EQ(got, (std::set<server_path>{server_path(u"/newer.txt"),
                                        server_path(u"/no_id.txt"),
                                        server_path(u"/sending.bin"),
                                        server_path(u"/unhashed.txt")}));
  d_->notify_commit_failed(53);
  d_->check_commit();
  EXPECT_EQ(1u, links_.waiting_uploads.size());
}

// A hashed file the upload queue holds with the journal's content and
// version was queued by this run: the change check would leave it as it
// is, so the first commit scan does not hand it back. Any other content or
// version in the queue goes through the check, which requeues it.
TEST_F(TreeTest, FirstCommitScanPassesOverFilesQueuedWithTheirContent) {
  struct queued_case {
    std::u16string path;
    bool queued;
    std::string content;  // the queue's; "" for the journal's own
    std::string version;  // the queue's; "" for the journal's own
    bool checked;
  };
  const std::string journal_content(20, '\x01');
  const std::vector<queued_case> cases = {
      {u"/same.txt", true, "", "", false},
      {u"/older.txt", true, std::string(20, '\x07'), "", true},
      {u"/touched.txt", true, "", "an older version", true},
      {u"/not_queued.txt", false, "", "", true},
  };
  for (const queued_case& c : cases) {
    file_journal_entry e = changed_file(c.path, "");
    e.local.action_id = "version of " + platform::utf16_to_utf8(c.path);
    ASSERT_EQ(journal_content, e.local.fj_hash);
    tree_.put(e);
    if (c.queued)
      links_.queued_uploads[e.path] = {
          c.content.empty() ? e.local.fj_hash : c.content,
          c.version.empty() ? e.local.action_id : c.version};
  }
  // Stored and sent, yet unconfirmed: the same rule.
  file_journal_entry sending = changed_file(u"/sending.bin", "S2");
  tree_.put(sending);
  tree_.sending.insert(u"/sending.bin");
  links_.queued_uploads[sending.path] = {sending.local.fj_hash,
                                         sending.local.action_id};

  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(1u, links_.waiting_uploads.size());
  const std::set<server_path> got(links_.waiting_uploads[0].begin(),
                                  links_.waiting_uploads[0].end());
  for (const queued_case& c : cases)
    EXPECT_EQ(c.checked, got.count(server_path(c.path)) == 1)
        << platform::utf16_to_utf8(c.path);
  EXPECT_EQ(0u, got.count(sending.path));
  EXPECT_EQ(3u, got.size());
}

TEST_F(TreeTest, FailedCommitIsSentAgainByTheNextCheck) {
  tree_.put(changed_file(u"/a.txt", "SID"));
  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(1u, tree_.commits.size());
  d_->check_commit();
  EXPECT_EQ(1u, tree_.commits.size());
  d_->notify_commit_failed(13);
  EXPECT_TRUE(d_->commit_retry);
  EXPECT_TRUE(tree_.pings.empty());
  d_->check_commit();
  EXPECT_EQ(2u, tree_.commits.size());
  // Refused for a session the cloud no longer knows: the ping, whose
  // answer signs in again, goes out at once.
  d_->notify_commit_failed(51, 10301);
  EXPECT_EQ(1u, tree_.pings.size());
  d_->check_commit();
  EXPECT_EQ(3u, tree_.commits.size());
  // A refused path waits for the next listing or ping (not the next
  // poll), then goes again; a send that does not go out is tried again.
  d_->notify_commit_success({{"/a.txt", 3}});
  EXPECT_FALSE(d_->commit_retry);
  d_->notify_tree_update(1, 1, {}, {});
  EXPECT_TRUE(d_->commit_retry);
  tree_.commit_accepted = false;
  d_->check_commit();
  EXPECT_FALSE(d_->commit_in_flight);
  EXPECT_TRUE(d_->commit_retry);
}

// While changes are held back and nothing they wait for moves, the queue
// poll reads nothing; each event that releases one leads to its commit: the
// upload queue reporting its content stored, a journal write (its hash, a
// cloud version applied, its folder settled), a tree update, a namespace
// listed.
struct commit_release {
  const char* what;
  std::u16string released;  // the path the release lets go
  std::function<void(recording_tree_links&, sync_dispatcher*)> hold;
  std::function<void(recording_tree_links&, sync_dispatcher*)> release;
};

void PrintTo(const commit_release& c, std::ostream* os) {
  *os << c.what;
}

class CommitRelease : public TreeTest,
                      public ::testing::WithParamInterface<commit_release> {};

TEST_P(CommitRelease, AHeldChangeGoesOnceReleasedAndNoScanRunsBefore) {
  const commit_release& c = GetParam();
  c.hold(tree_, d_);
  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_TRUE(tree_.commits.empty());
  ASSERT_TRUE(d_->commit_retry) << "held back: not up to date";
  const size_t reads = tree_.changed_reads;
  for (int poll = 0; poll < 3; ++poll)
    d_->check_commit();
  EXPECT_EQ(reads, tree_.changed_reads) << "nothing moved, nothing read";
  EXPECT_TRUE(d_->commit_retry) << "still not up to date";
  c.release(tree_, d_);
  d_->check_commit();
  ASSERT_EQ(1u, tree_.commits.size());
  std::set<std::string> sent;
  for (const commit_item& i : tree_.commits[0])
    sent.insert(i.path);
  EXPECT_TRUE(sent.count(u8(c.released))) << u8(c.released);
}

file_journal_entry without_hash(file_journal_entry e) {
  e.local.fj_hash.clear();
  return e;
}

// The events after which an entry held back goes. The upload queue's report
// of a stored file (`report`) is made differently by the two tables.
using release_step =
    std::function<void(recording_tree_links&, sync_dispatcher*)>;
std::vector<commit_release> release_events(release_step report) {
  return {
      commit_release{"content stored", u"/held.txt",
                     [](recording_tree_links& t, sync_dispatcher*) {
                       t.put(changed_file(u"/held.txt", "H"));
                       t.sending.insert(u"/held.txt");
                     },
                     [report](recording_tree_links& t, sync_dispatcher* d) {
                       t.sending.erase(u"/held.txt");
                       report(t, d);
                     }},
      commit_release{"hash written", u"/held.txt",
                     [](recording_tree_links& t, sync_dispatcher*) {
                       t.put(without_hash(changed_file(u"/held.txt", "H")));
                     },
                     [](recording_tree_links& t, sync_dispatcher*) {
                       t.put(changed_file(u"/held.txt", "H"));
                     }},
      commit_release{"cloud version applied", u"/held.txt",
                     [](recording_tree_links& t, sync_dispatcher*) {
                       file_journal_entry e = changed_file(u"/held.txt", "H");
                       e.updated.state = kUpdatedStatePending;
                       e.updated.fj_hash = std::string(20, '\x02');
                       t.put(e);
                     },
                     [](recording_tree_links& t, sync_dispatcher*) {
                       t.put(changed_file(u"/held.txt", "H"));
                     }},
      commit_release{"folder settled", u"/dir/held.txt",
                     [](recording_tree_links& t, sync_dispatcher* d) {
                       t.put(entry(u"/dir", kLocalStatePending, 0, 1));
                       d->commit_conflicts.insert(u"/dir");
                       t.put(changed_file(u"/dir/held.txt", "H"));
                     },
                     [](recording_tree_links& t, sync_dispatcher*) {
                       t.put(entry(u"/dir", kLocalStateCommitted, 0, 1));
                     }},
      commit_release{"tree update", u"/held.txt",
                     [](recording_tree_links& t, sync_dispatcher* d) {
                       t.put(changed_file(u"/held.txt", "H"));
                       d->commit_conflicts.insert(u"/held.txt");
                     },
                     [](recording_tree_links&, sync_dispatcher* d) {
                       d->notify_tree_update(1, 1, {}, {});
                     }},
      commit_release{"namespace listed", u"/Team/t.txt",
                     [](recording_tree_links& t, sync_dispatcher*) {
                       t.rows = {{92, 0, u"/Team"}};
                       file_journal_entry e = changed_file(u"/Team/t.txt", "T");
                       e.local.ns = 92;
                       t.put(e);
                       // Something else waits, so the scan stays due.
                       t.put(without_hash(changed_file(u"/other.txt", "O")));
                     },
                     [](recording_tree_links& t, sync_dispatcher*) {
                       t.rows = {{92, 4, u"/Team"}};
                     }}};
}

std::string release_name(const ::testing::TestParamInfo<commit_release>& info) {
  std::string name;
  for (char ch : std::string(info.param.what))
    if (ch != ' ')
      name += ch;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Events,
                         CommitRelease,
                         ::testing::ValuesIn(release_events(
                             // As the upload links do for a stored file.
                             [](recording_tree_links&, sync_dispatcher* d) {
                               d->commit_retry = true;
                             })),
                         release_name);

// --- The commit scan over a real journal: between scans it takes only
// what moved (the journal's writes since, the stored reports) ---

class JournalCommitTest : public TreeTest {
 protected:
  JournalCommitTest() {
    const fs::path dir = fresh_test_folder() / "config";
    fs::create_directories(dir);
    EXPECT_TRUE(journal_.open(platform::utf8_to_utf16(dir.string())));
    tree_.real = &journal_;
  }
  ~JournalCommitTest() override { tree_.real = nullptr; }

  // A scan due, as any release event makes it.
  void poll() {
    d_->commit_retry = true;
    d_->check_commit();
  }
  std::set<std::string> sent(size_t commit) const {
    std::set<std::string> out;
    for (const commit_item& i : tree_.commits.at(commit))
      out.insert(i.path);
    return out;
  }

  comp_tree journal_;
};

class JournalCommitRelease
    : public JournalCommitTest,
      public ::testing::WithParamInterface<commit_release> {};

// Each event that releases a held change still leads to its commit when the
// scan keeps its entries between scans: polls without it send nothing, and
// after the first scan no scan reads the journal whole.
TEST_P(JournalCommitRelease, AHeldChangeGoesOnceReleased) {
  const commit_release& c = GetParam();
  c.hold(tree_, d_);
  d_->check_commit();
  ASSERT_TRUE(tree_.commits.empty());
  ASSERT_TRUE(d_->commit_retry) << "held back: not up to date";
  EXPECT_EQ(1u, tree_.changed_reads);
  for (int i = 0; i < 3; ++i)
    poll();
  ASSERT_TRUE(tree_.commits.empty());
  EXPECT_TRUE(d_->commit_retry);
  c.release(tree_, d_);
  tree_.read_paths.clear();
  d_->check_commit();
  ASSERT_EQ(1u, tree_.commits.size());
  EXPECT_TRUE(sent(0).count(u8(c.released))) << u8(c.released);
  EXPECT_EQ(1u, tree_.changed_reads) << "later scans read what moved only";
  // The walk takes the record its take-in read: one read at most.
  EXPECT_GE(1, std::count(tree_.read_paths.begin(), tree_.read_paths.end(),
                          u8(c.released)));
  EXPECT_LE(4u, tree_.delta_reads);
}

INSTANTIATE_TEST_SUITE_P(
    OverTheJournal,
    JournalCommitRelease,
    ::testing::ValuesIn([] {
      // As the upload links report a stored file: no journal write.
      std::vector<commit_release> events =
          release_events([](recording_tree_links&, sync_dispatcher* d) {
            d->mark_uploaded_path(server_path(u"/held.txt"));
            d->commit_retry = true;
          });
      // The same report with the record as the upload queue wrote it.
      commit_release with_record =
          release_events([](recording_tree_links& t, sync_dispatcher* d) {
            file_journal_entry written;
            ASSERT_TRUE(
                t.real->get_entry(server_path(u"/held.txt"), &written));
            d->mark_uploaded_entry(written);
            d->commit_retry = true;
          })[0];
      with_record.what = "content stored with its record";
      events.push_back(std::move(with_record));
      events.push_back(
          commit_release{"storage id written", u"/held.txt",
                         [](recording_tree_links& t, sync_dispatcher*) {
                           t.put(changed_file(u"/held.txt", ""));
                         },
                         [](recording_tree_links& t, sync_dispatcher*) {
                           t.put(changed_file(u"/held.txt", "H"));
                         }});
      return events;
    }()),
    release_name);

// The hashing's hand-over hands its written records to the index
// (take_in_written): the next scan files them without reading them back,
// but a record another writer wrote after them is read as the journal holds
// it. With or without the hand-in the scan sends the same.
TEST_F(JournalCommitTest, HandedWritesAreFiledAsTheJournalHoldsThem) {
  const std::vector<std::u16string> names = {u"/h1.txt", u"/h2.txt",
                                             u"/h3.txt"};
  struct hand_case {
    const char* what;
    bool hand_in;
    size_t visits;  // records the scan's take-in reads
  };
  const hand_case cases[] = {
      {"handed in", true, 1},
      {"read back", false, 3},
  };
  for (const hand_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Waiting for a storage id: held back by the first scan.
    std::vector<file_journal_entry> waiting;
    for (const std::u16string& n : names)
      waiting.push_back(changed_file(n, ""));
    ASSERT_TRUE(journal_.put_new_entries(waiting));
    tree_.commits.clear();
    d_->commit_in_flight = false;
    poll();
    ASSERT_TRUE(tree_.commits.empty());
    // The hand-over gives each its storage id; then another writer takes
    // the second one's away again.
    std::vector<server_path> paths(names.begin(), names.end());
    std::vector<bool> written;
    std::vector<file_journal_entry> records;
    std::vector<uint64_t> generations;
    ASSERT_TRUE(journal_.update_entries(
        paths,
        [](size_t, file_journal_entry& e, bool found) {
          e.local.django_id = "S";
          return found;
        },
        &written, &records, &generations));
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(written[i]);
      EXPECT_NE(generations[i], 0u);
    }
    if (c.hand_in)
      d_->take_in_written(records, generations);
    ASSERT_TRUE(journal_.put_entry(changed_file(names[1], "")));
    const size_t visits = tree_.delta_visits;
    poll();
    EXPECT_EQ(tree_.delta_visits - visits, c.visits);
    ASSERT_EQ(1u, tree_.commits.size());
    EXPECT_EQ(sent(0), (std::set<std::string>{"/h1.txt", "/h3.txt"}));
    EXPECT_TRUE(d_->commit_waiting.waits_for_content(journal_key(
        server_path(names[1]))));
    // Settled, ready for the next case.
    for (const std::u16string& n : names)
      ASSERT_TRUE(journal_.delete_subtree(server_path(n)));
    d_->commit_in_flight = false;
    poll();
  }
}

// A commit's answer, its failure and a path refused as a conflict each lead
// to the next commit; what a full commit left out goes once it is answered.
TEST_F(JournalCommitTest, EveryAnswerOfACommitLeadsToTheNext) {
  std::vector<file_journal_entry> many;
  for (int i = 0; i <= 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "/f%04d.txt", i);
    many.push_back(changed_file(platform::utf8_to_utf16(name), "S"));
  }
  ASSERT_TRUE(journal_.put_new_entries(many));
  d_->check_commit();
  ASSERT_EQ(1u, tree_.commits.size());
  ASSERT_EQ(1000u, tree_.commits[0].size());
  EXPECT_FALSE(sent(0).count("/f1000.txt"));
  poll();
  EXPECT_EQ(1u, tree_.commits.size()) << "one commit out at a time";
  std::vector<commit_path_result> all;
  for (const commit_item& i : tree_.commits[0])
    all.push_back({i.path, 0});
  tree_.released_records.clear();
  d_->notify_commit_success(all);
  d_->check_commit();
  ASSERT_EQ(2u, tree_.commits.size());
  EXPECT_EQ(sent(1), (std::set<std::string>{"/f1000.txt"}));
  // Each path is released with its record as the commit wrote it, which
  // the journal holds now.
  ASSERT_EQ(1000u, tree_.released_records.size());
  for (const file_journal_entry& given : tree_.released_records) {
    SCOPED_TRACE(u8(given.path.str()));
    ASSERT_FALSE(given.path.empty());
    file_journal_entry stored;
    ASSERT_TRUE(journal_.get_entry(given.path, &stored));
    EXPECT_EQ(kLocalStateCommitted, given.local.state);
    EXPECT_EQ(stored.local.state, given.local.state);
    EXPECT_EQ(stored.local.django_id, given.local.django_id);
  }

  // Failed: the same items again.
  d_->notify_commit_failed(13);
  d_->check_commit();
  ASSERT_EQ(3u, tree_.commits.size());
  EXPECT_EQ(sent(2), sent(1));
  // Refused as a conflict: held until the tree update, then sent again.
  d_->notify_commit_success({{"/f1000.txt", 14301}});
  for (int i = 0; i < 2; ++i)
    poll();
  EXPECT_EQ(3u, tree_.commits.size());
  d_->notify_tree_update(1, 1, {}, {});
  d_->check_commit();
  ASSERT_EQ(4u, tree_.commits.size());
  EXPECT_EQ(sent(3), sent(1));
  d_->notify_commit_success({{"/f1000.txt", 0}});
  poll();
  EXPECT_EQ(4u, tree_.commits.size());
  EXPECT_FALSE(d_->commit_retry) << "up to date";
  EXPECT_EQ(1u, tree_.changed_reads);
}

// A commit's answer is taken in a slice at a time, with what was queued
// meanwhile run in between: a stored batch's outcome (storage ids written,
// contents stored) and a queue poll. The commit stays in flight until the
// last slice (the poll sends nothing on a half-taken answer), the batch
// runs after the first slice, and the journal and the next commit end as
// when the answer is taken in whole before the batch; a sync stopped after
// the first slice takes the rest in at once.
TEST_F(JournalCommitTest, ABatchBetweenTwoSlicesOfAnAnswerEndsAsInOrder) {
  constexpr int kReady = 250;  // three slices
  const std::u16string waiting[] = {u"/w0.txt", u"/w1.txt", u"/w2.txt"};
  ASSERT_GT(static_cast<size_t>(kReady), 2 * sync_dispatcher::kCommitAnswerSlice);
  ASSERT_TRUE(start_engine_threads());
  auto on_sync = [](std::function<void()> fn) {
    sync_thread::RunWaitableTask(
        FROM_HERE,
        std::make_unique<sync_dispatcher_tree_closure_task>(std::move(fn)));
  };
  enum class order { whole_first, between_slices, stopped_after_first };
  struct outcome {
    std::map<std::u16string, std::pair<uint8_t, std::string>> journal;
    std::set<std::string> next_commit;
    size_t slices_before_batch = 0;
    bool polled_while_applying_sent = false;
  };
  int run = 0;
  auto run_case = [&](order how) {
    comp_tree journal;
    const fs::path dir =
        fresh_test_folder() / ("run" + std::to_string(run++));
    fs::create_directories(dir);
    EXPECT_TRUE(journal.open(platform::utf8_to_utf16(dir.string())));
    tree_.real = &journal;
    tree_.commits.clear();
    tree_.committed.clear();
    std::vector<file_journal_entry> files;
    for (int i = 0; i < kReady; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "/f%04d.txt", i);
      files.push_back(changed_file(platform::utf8_to_utf16(name), "S"));
    }
    for (const std::u16string& w : waiting)
      files.push_back(changed_file(w, ""));  // still uploading
    EXPECT_TRUE(journal.put_new_entries(files));
    outcome out;
    // The batch's outcome as the upload dispatcher takes it in.
    auto batch = [&] {
      out.slices_before_batch = tree_.committed.size();
      for (const std::u16string& w : waiting) {
        tree_.put(changed_file(w, "S2"));
        d_->mark_uploaded_path(server_path(w));
      }
      d_->commit_retry = true;
    };
    on_sync([&] {
      d_->commit_in_flight = false;
      d_->commit_waiting.clear();
      d_->uploads_resumed = false;
      d_->commit_scan_idle = false;
      d_->commit_retry = true;
      d_->check_commit();
    });
    for (bool walking = true; walking;)
      on_sync([&] { walking = d_->commit_walking != nullptr; });
    on_sync([&] {
      ASSERT_EQ(tree_.commits.size(), 1u);
      ASSERT_EQ(tree_.commits[0].size(), static_cast<size_t>(kReady));
      std::vector<commit_path_result> ok;
      for (const commit_item& i : tree_.commits[0])
        ok.push_back({i.path, 0});
      // The batch's answer came while the commit's was being taken in.
      if (how == order::between_slices)
        sync_thread::PostTask(FROM_HERE, [&] {
          batch();
          d_->check_commit();  // the poll: nothing goes on a half-taken answer
          out.polled_while_applying_sent = tree_.commits.size() != 1;
        });
      d_->notify_commit_success(ok);
      if (how == order::whole_first) {
        d_->apply_commit_answer(true);
        batch();
        return;
      }
      EXPECT_TRUE(d_->commit_in_flight);
      EXPECT_EQ(tree_.committed.size(), 1u) << "one slice in this turn";
      if (how == order::stopped_after_first) {
        batch();
        d_->stop_timers();
        EXPECT_FALSE(d_->commit_in_flight);
      }
    });
    for (bool applying = true; applying;)
      on_sync([&] { applying = d_->commit_applying != nullptr; });
    on_sync([&] {
      EXPECT_FALSE(d_->commit_in_flight);
      d_->commit_retry = true;
      d_->check_commit();
    });
    for (bool walking = true; walking;)
      on_sync([&] { walking = d_->commit_walking != nullptr; });
    on_sync([&] {
      if (tree_.commits.size() == 2)
        for (const commit_item& i : tree_.commits[1])
          out.next_commit.insert(i.path);
      d_->commit_in_flight = false;
      d_->commit_soon_timer.stop();
    });
    for (const file_journal_entry& f : files) {
      file_journal_entry e;
      EXPECT_TRUE(journal.get_entry(f.path, &e));
      out.journal[f.path.str()] = {e.local.state, e.local.django_id};
    }
    on_sync([&] { tree_.real = nullptr; });
    return out;
  };
  const outcome in_order = run_case(order::whole_first);
  EXPECT_EQ(in_order.next_commit,
            (std::set<std::string>{"/w0.txt", "/w1.txt", "/w2.txt"}));
  EXPECT_EQ(in_order.journal.at(u"/f0249.txt").first, kLocalStateCommitted);
  EXPECT_EQ(in_order.journal.at(u"/w0.txt"),
            std::make_pair(uint8_t{kLocalStatePending}, std::string("S2")));
  const outcome between = run_case(order::between_slices);
  EXPECT_EQ(between.slices_before_batch, 1u) << "the batch ran after one slice";
  EXPECT_FALSE(between.polled_while_applying_sent);
  EXPECT_EQ(between.journal, in_order.journal);
  EXPECT_EQ(between.next_commit, in_order.next_commit);
  const outcome stopped = run_case(order::stopped_after_first);
  EXPECT_EQ(stopped.journal, in_order.journal);
  stop_engine_threads();
}

// A scan walks the index a slice a turn, with what was queued meanwhile run
// in between, and sends with its last slice. A stored batch's outcome in
// between (files released behind and ahead of the walk) leaves the items
// read as they stand; a write to an entry the walk already made an item
// of, or a root version moved, drops the walk (nothing goes, no other scan
// meanwhile), and the next scan sends the entry as it stands then.
TEST_F(JournalCommitTest, AScanTakenInSlicesSendsTheEntriesAsTheyStand) {
  constexpr int kReady = 450;  // three slices
  ASSERT_GT(static_cast<size_t>(kReady), 2 * sync_dispatcher::kCommitWalkSlice);
  ASSERT_TRUE(start_engine_threads());
  auto on_sync = [](std::function<void()> fn) {
    sync_thread::RunWaitableTask(
        FROM_HERE,
        std::make_unique<sync_dispatcher_tree_closure_task>(std::move(fn)));
  };
  struct between_case {
    const char* name;
    std::function<void(recording_tree_links&, sync_dispatcher*)> between;
    bool dropped;
    std::set<std::string> also_sent;  // beside the ready files
    std::string first_id;             // /f0000.txt's storage id sent
    uint32_t root;                    // the root version the items carry
  };
  auto store = [](recording_tree_links& t, sync_dispatcher* d,
                  const std::u16string& path) {
    t.put(changed_file(path, "S2"));
    d->mark_uploaded_path(server_path(path));
  };
  const between_case cases[] = {
      {"nothing", [](recording_tree_links&, sync_dispatcher*) {}, false, {},
       "S", 5},
      {"a batch stored",
       [&](recording_tree_links& t, sync_dispatcher* d) {
         store(t, d, u"/a.txt");  // behind the walk: the next scan's
         store(t, d, u"/z.txt");  // ahead of it: read as it stands
       },
       false,
       {"/z.txt"},
       "S",
       5},
      {"an item written again",
       [](recording_tree_links& t, sync_dispatcher*) {
         t.put(changed_file(u"/f0000.txt", "S3"));
       },
       true,
       {},
       "S3",
       5},
      {"root version moved",
       [](recording_tree_links&, sync_dispatcher* d) { d->root_version = 6; },
       true,
       {},
       "S",
       6},
  };
  int run = 0;
  for (const between_case& c : cases) {
    SCOPED_TRACE(c.name);
    comp_tree journal;
    const fs::path dir = fresh_test_folder() / ("scan" + std::to_string(run++));
    fs::create_directories(dir);
    ASSERT_TRUE(journal.open(platform::utf8_to_utf16(dir.string())));
    tree_.real = &journal;
    tree_.commits.clear();
    std::vector<file_journal_entry> files;
    std::set<std::string> ready;
    for (int i = 0; i < kReady; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "/f%04d.txt", i);
      files.push_back(changed_file(platform::utf8_to_utf16(name), "S"));
      ready.insert(name);
    }
    files.push_back(changed_file(u"/a.txt", ""));  // still uploading
    files.push_back(changed_file(u"/z.txt", ""));
    ASSERT_TRUE(journal.put_new_entries(files));
    bool walking_after_first = false;
    size_t sent_after_first = 0;
    bool second_scan_ran = false;
    on_sync([&] {
      d_->root_version = 5;
      d_->commit_in_flight = false;
      d_->commit_waiting.clear();
      d_->uploads_resumed = false;
      d_->commit_scan_idle = false;
      d_->commit_retry = true;
      // Queued ahead of the walk's second slice, as an answer that came
      // while the first ran.
      sync_thread::PostTask(FROM_HERE, [&] {
        c.between(tree_, d_);
        d_->commit_retry = true;
        d_->check_commit();  // the poll: no second scan beside the walk
        second_scan_ran = tree_.commits.size() != 0;
      });
      d_->check_commit();
      walking_after_first = d_->commit_walking != nullptr;
      sent_after_first = tree_.commits.size();
    });
    for (bool walking = true; walking;)
      on_sync([&] { walking = d_->commit_walking != nullptr; });
    EXPECT_TRUE(walking_after_first);
    EXPECT_EQ(sent_after_first, 0u);
    EXPECT_FALSE(second_scan_ran);
    std::set<std::string> want = ready;
    want.insert(c.also_sent.begin(), c.also_sent.end());
    on_sync([&] {
      if (c.dropped) {
        EXPECT_TRUE(tree_.commits.empty());
        EXPECT_TRUE(d_->commit_retry) << "scanned again on the next poll";
        d_->check_commit();
      }
    });
    for (bool walking = true; walking;)
      on_sync([&] { walking = d_->commit_walking != nullptr; });
    on_sync([&] {
      ASSERT_EQ(tree_.commits.size(), 1u);
      std::set<std::string> sent;
      for (const commit_item& i : tree_.commits[0]) {
        sent.insert(i.path);
        EXPECT_EQ(i.value, c.root) << i.path;
        if (i.path == "/f0000.txt") {
          EXPECT_EQ(i.fifth_text, c.first_id);
        }
      }
      EXPECT_EQ(sent, want);
      d_->commit_in_flight = false;
      d_->commit_soon_timer.stop();
      tree_.real = nullptr;
    });
  }
  on_sync([&] { d_->root_version = 5; });
  stop_engine_threads();
}

// The entries kept between scans never drift from the journal: a seeded run
// of writes of every kind (puts and removals, hashes and storage ids,
// contents stored and reported or forgotten by the upload queue, records
// settled or dropped behind the scan's back, folders, conflicts and their
// release, namespaces), each followed by a poll and an answer to any
// commit, sends the same commits and reports the same state as the same run
// with every scan reading the journal whole.
TEST_F(JournalCommitTest, TheKeptEntriesSendWhatAWholeReadWould) {
  const std::vector<std::u16string> folders = {u"/d0", u"/d1", u"/d2", u"/d3"};
  std::vector<std::u16string> files;
  for (const std::u16string& f : folders)
    for (int i = 0; i < 6; ++i)
      files.push_back(f + u"/f" + platform::utf8_to_utf16(std::to_string(i)));
  for (int i = 0; i < 4; ++i)
    files.push_back(u"/r" + platform::utf8_to_utf16(std::to_string(i)));

  struct outcome {
    std::vector<std::string> log;
    size_t whole_reads = 0;
    size_t commits = 0;
  };
  auto run = [&](bool keep) {
    outcome out;
    recording_tree_links links;
    comp_tree journal;
    const fs::path dir = fresh_test_folder() / (keep ? "kept" : "whole");
    fs::create_directories(dir);
    EXPECT_TRUE(journal.open(platform::utf8_to_utf16(dir.string())));
    links.real = &journal;
    links.refuse_delta = !keep;
    d_->set_tree_links(&links);
    d_->commit_conflicts.clear();
    d_->conflicts_pinged.clear();
    d_->commit_in_flight = false;
    d_->commit_retry = true;
    d_->commit_scan_idle = false;
    d_->uploads_resumed = false;
    d_->ping_in_flight = false;
    std::mt19937 rng(50);
    auto pick = [&](const std::vector<std::u16string>& from) {
      return from[rng() % from.size()];
    };
    for (int step = 0; step < 1500; ++step) {
      const std::u16string path = pick(files);
      const std::u16string folder = pick(folders);
      const std::string id = std::to_string(rng() % 3);
      switch (rng() % 13) {
        case 0:
        case 1: {  // a new or changed file, in any stage
          file_journal_entry e = changed_file(path, rng() % 2 ? "S" + id : "");
          if (rng() % 3 == 0)
            e.local.fj_hash.clear();
          if (rng() % 2)
            links.sending.insert(path);
          links.put(e);
          break;
        }
        case 2:  // hashed, with its storage id
          links.put(changed_file(path, "S" + id));
          break;
        case 3:
        case 4:  // stored, as the upload links report it
          if (links.sending.erase(path)) {
            d_->mark_uploaded_path(server_path(path));
            d_->commit_retry = true;
          }
          break;
        case 5:  // the upload queue starts over (a restart forgets it)
          links.sending.insert(path);
          break;
        case 6:  // removed here
          links.put(entry(path, kLocalStateDeleted, 0));
          break;
        case 7:  // settled behind the scan's back
          journal.update_entry(server_path(path),
                               [](file_journal_entry& e, bool found) {
                                 e.local.state = kLocalStateCommitted;
                                 return found;
                               });
          break;
        case 8:  // dropped, a whole folder at times
          journal.delete_subtree(server_path(rng() % 4 ? path : folder));
          break;
        case 9:  // a folder new or removed here
          links.put(entry(folder,
                          rng() % 3 ? kLocalStatePending : kLocalStateDeleted,
                          0, 1));
          break;
        case 10:  // refused as a conflict, or the tree update releasing all
          if (rng() % 2)
            d_->commit_conflicts.insert(rng() % 2 ? path : folder);
          else
            d_->notify_tree_update(1, 1, {}, {});
          break;
        case 11: {  // a shared folder's file, its namespace listed or not
          file_journal_entry e =
              changed_file(u"/d3/n" + path.substr(1, 1), "N");
          e.local.ns = 92;
          links.put(e);
          links.rows = {{92, static_cast<int32_t>(rng() % 2) * 4, u"/d3"}};
          d_->commit_retry = true;
          break;
        }
        default: {  // unreadable, or a cloud version not applied yet
          file_journal_entry e = changed_file(path, "S" + id);
          if (rng() % 2) {
            e.local.state = kLocalStateFailed;
            e.local.fj_hash.clear();
          } else {
            e.updated.state = kUpdatedStatePending;
            e.updated.fj_hash = std::string(20, '\x07');
          }
          links.put(e);
          break;
        }
      }
      d_->check_commit();
      out.log.push_back("retry " + std::to_string(bool(d_->commit_retry)));
      if (!d_->commit_in_flight)
        continue;
      ++out.commits;
      std::string sent = "commit";
      for (const commit_item& i : links.commits.back())
        sent +=
            " " + i.path + ":" + std::to_string(i.first_flag) + i.fifth_text;
      out.log.push_back(sent);
      const uint32_t answer = rng() % 4;
      if (answer == 3) {
        d_->notify_commit_failed(13);
        continue;
      }
      std::vector<commit_path_result> results;
      for (const commit_item& i : links.commits.back())
        results.push_back({i.path, answer == 2 && results.empty()
                                       ? uint16_t{14301}
                                       : uint16_t{0}});
      d_->notify_commit_success(results);
    }
    out.whole_reads = links.changed_reads;
    d_->set_tree_links(&tree_);
    return out;
  };
  const outcome kept = run(true);
  const outcome whole = run(false);
  EXPECT_EQ(kept.log, whole.log);
  EXPECT_LT(100u, kept.commits);
  EXPECT_EQ(1u, kept.whole_reads) << "the kept run read the journal once";
  EXPECT_LT(100u, whole.whole_reads);
}

TEST_F(TreeTest, CloudVersionOfALocalDeletionIsNotFetchedAgain) {
  // Deleted here while the cloud still has the version it replaced: no
  // download; another content id is a real change and is fetched.
  file_journal_entry e = entry(u"/same.txt", kLocalStateDeleted, 0);
  e.local.pending_details =
      R"({"is_dir":"0","old_gcid":"0101010101010101010101010101010101010101"})";
  tree_.put(e);
  file_journal_entry other = e;
  other.path = server_path(u"/changed.txt");
  tree_.put(other);
  // Downloading: the queued download is cancelled and superseded.
  tree_.put(entry(u"/busy.txt", 1, kUpdatedStatePending));
  tree_group g;
  g.entries = {te(u"/same.txt", 1, 0, 3, std::string(20, '\x01')),
               te(u"/changed.txt", 1, 0, 3, std::string(20, '\x02')),
               te(u"/busy.txt", 1, 0, 3, "B")};
  d_->notify_tree_update(1, 1, {}, {g});
  ASSERT_EQ(1u, tree_.change_batches.size());
  std::vector<std::string> paths;
  for (const auto& r : tree_.change_batches[0])
    paths.push_back(u8(r.server_path));
  EXPECT_EQ((std::vector<std::string>{"/changed.txt", "/busy.txt"}), paths);
  EXPECT_EQ(std::vector<std::string>{"cancel /busy.txt"},
            tree_.named("cancel"));
}

// A folder removed here whose removal waits for its commit, listed again
// by the cloud (a folder moved while the engine was stopped: the update
// after the start lists its old path, the engine's own earlier commit):
// nothing new, so it is not made again, which would keep the removal from
// the cloud for good. A cloud version of the path already waiting, a file
// removed here now listed as a folder, and a folder removed here now
// listed as a file are news and are fetched.
TEST_F(TreeTest, AFolderRemovedHereIsNotMadeAgainByItsOwnListing) {
  const std::string folder_details = R"({"is_dir":"1","old_gcid":""})";
  const std::string file_details =
      R"({"is_dir":"0","old_gcid":"0101010101010101010101010101010101010101"})";
  struct removed_case {
    const char16_t* path;
    std::string details;
    uint8_t updated_state;
    uint8_t listed_dir;
    bool fetched;
  };
  const removed_case cases[] = {
      {u"/moved", folder_details, 0, 1, false},
      {u"/moved_waits", folder_details, kUpdatedStatePending, 1, true},
      {u"/was_file", file_details, 0, 1, true},
      {u"/was_folder", folder_details, 0, 0, true},
  };
  tree_group g;
  for (const removed_case& c : cases) {
    file_journal_entry e = entry(c.path, kLocalStateDeleted, c.updated_state);
    e.local.pending_details = c.details;
    tree_.put(e);
    g.entries.push_back(te(c.path, 1, c.listed_dir, c.listed_dir ? 0 : 3,
                           std::string(20, '\x02')));
  }
  d_->notify_tree_update(1, 1, {}, {g});
  const std::set<std::string> fetched = tree_.fetched();
  for (const removed_case& c : cases)
    EXPECT_EQ(c.fetched, fetched.count(u8(c.path)) == 1) << u8(c.path);
  EXPECT_EQ(0u, std::count(d_->deferred_changes.begin(),
                           d_->deferred_changes.end(), u"/moved"));
}

// A listing that still shows the version a local edit replaced (the
// engine's own earlier commit, listed after a restart) is nothing new:
// downloading it would put the older version over the edit (or rename the
// edit aside as a conflict). Another version is fetched, and so is the
// replaced one while a download of another version waits (the listing then
// is the newer news).
TEST_F(TreeTest, TheVersionALocalEditReplacesIsNotFetchedAgain) {
  const std::string replaced(20, '\x07');
  const std::string details =
      R"({"is_dir":"0","old_gcid":"0707070707070707070707070707070707070707"})";
  struct edit_case {
    const char16_t* path;
    uint8_t local_state;
    uint8_t updated_state;
    std::string updated_hash;
    std::string listed_hash;
    bool fetched;
  };
  const edit_case cases[] = {
      {u"/edited.txt", kLocalStatePending, 0, "", replaced, false},
      {u"/unreadable.txt", kLocalStateFailed, 0, "", replaced, false},
      {u"/waits_same.txt", kLocalStatePending, kUpdatedStatePending, replaced,
       replaced, false},
      {u"/newer.txt", kLocalStatePending, 0, "", std::string(20, '\x08'), true},
      {u"/waits_other.txt", kLocalStatePending, kUpdatedStatePending,
       std::string(20, '\x09'), replaced, true},
  };
  tree_group g;
  for (const edit_case& c : cases) {
    file_journal_entry e = changed_file(c.path, "S");
    e.local.state = c.local_state;
    e.local.pending_details = details;
    e.updated.state = c.updated_state;
    e.updated.fj_hash = c.updated_hash;
    tree_.put(e);
    g.entries.push_back(te(c.path, 1, 0, 3, c.listed_hash));
  }
  d_->notify_tree_update(1, 1, {}, {g});
  const std::set<std::string> fetched = tree_.fetched();
  for (const edit_case& c : cases)
    EXPECT_EQ(c.fetched, fetched.count(u8(c.path)) == 1) << u8(c.path);
  EXPECT_EQ(std::vector<std::string>{"cancel /waits_other.txt"},
            tree_.named("cancel"));
}

// A listing of the version the folder holds committed already (the
// engine's own commits, listed again by an update from the version stored
// before them, as after a restart) fetches nothing, so the file keeps its
// time. Another content, another size, a cloud version waiting or a folder
// of that name is fetched as before; so is a download to a place the user
// chose.
TEST_F(TreeTest, TheVersionTheFolderHoldsCommittedIsNotFetchedAgain) {
  const std::string held(20, '\x05');
  struct held_case {
    const char16_t* path;
    uint8_t updated_state;
    int64_t listed_size;
    std::string listed_hash;
    uint8_t listed_dir;
    bool fetched;
  };
  const held_case cases[] = {
      {u"/same.txt", 0, 5, held, 0, false},
      {u"/hex.txt", 0, 5, "0505050505050505050505050505050505050505", 0, false},
      {u"/other.txt", 0, 5, std::string(20, '\x06'), 0, true},
      {u"/longer.txt", 0, 6, held, 0, true},
      {u"/waits.txt", kUpdatedStatePending, 5, held, 0, true},
      {u"/now_a_folder", 0, 0, "", 1, true},
  };
  tree_group g;
  for (const held_case& c : cases) {
    file_journal_entry e = changed_file(c.path, "S");
    e.local.state = kLocalStateCommitted;
    e.local.fj_hash = held;
    e.updated.state = c.updated_state;
    e.updated.fj_hash = std::string(20, '\x09');
    tree_.put(e);
    g.entries.push_back(
        te(c.path, 1, c.listed_dir, c.listed_size, c.listed_hash));
  }
  d_->notify_tree_update(1, 1, {}, {g});
  const std::set<std::string> fetched = tree_.fetched();
  for (const held_case& c : cases)
    EXPECT_EQ(c.fetched, fetched.count(u8(c.path)) == 1) << u8(c.path);

  // A download to a chosen folder takes the file whatever the journal holds.
  const std::u16string target =
      platform::utf8_to_utf16((fresh_test_folder() / "to").string());
  tree_reply chosen;
  chosen.groups.push_back({0, u"", 0, {te(u"/same.txt", 1, 0, 5, held)}});
  d_->notify_get_tree_success(chosen, 1, target, 0, 0);
  ASSERT_EQ(1u, d_->download_queue.size());
  EXPECT_EQ(u"/same.txt", d_->download_queue[0]);
}

// The engine's own commits, listed again by the update after them (the
// stored root version moves only with an update's answer), are taken in
// without reading the journal: the commit's answer recorded them. Whatever
// else the listing holds is read and decided as before: another client's
// new file, another client's version of a committed path, a committed path
// listed with another size or as a folder. Once that update is taken in, a
// listing of the same paths reads the journal again (the record covered
// that update only), and a committed removal empties the record.
TEST_F(TreeTest, OwnCommitsListedAgainAreTakenInWithoutAJournalRead) {
  links_.stored_root_version = 5;
  const std::string id(20, '\x01');  // changed_file's content id
  const char16_t* const own[] = {u"/own1.txt", u"/own2.txt", u"/own3.txt",
                                 u"/own4.txt", u"/own5.txt", u"/own6.txt"};
  for (const char16_t* p : own)
    tree_.put(changed_file(p, "SID"));
  file_journal_entry dir = entry(u"/dir", kLocalStatePending, 0, 1);
  tree_.put(dir);
  ASSERT_TRUE(d_->run_commit_scan());
  std::vector<commit_path_result> ok;
  for (const commit_item& i : tree_.commits.back())
    ok.push_back({i.path, 0});
  ASSERT_EQ(ok.size(), 7u);
  d_->notify_commit_success(ok);
  // As the journal holds them once committed.
  for (const char16_t* p : own) {
    file_journal_entry e = changed_file(p, "SID");
    e.local.state = kLocalStateCommitted;
    tree_.put(e);
  }
  dir.local.state = kLocalStateCommitted;
  tree_.put(dir);

  struct listed_case {
    const char16_t* path;
    int64_t size;
    std::string hash;
    uint8_t is_dir;
    bool read;     // the journal was read for it
    bool fetched;  // a download record
  };
  const listed_case cases[] = {
      {u"/own1.txt", 5, id, 0, false, false},
      {u"/own2.txt", 5, "0101010101010101010101010101010101010101", 0, false,
       false},
      {u"/dir", 0, "", 1, false, false},
      {u"/own3.txt", 5, std::string(20, '\x02'), 0, true, true},  // theirs
      {u"/own4.txt", 6, id, 0, true, true},
      {u"/own5.txt", 0, "", 1, true, true},  // now a folder
      {u"/theirs.txt", 5, std::string(20, '\x03'), 0, true, true},
  };
  auto listing = [&] {
    tree_group g;
    g.namespace_id = 0;
    g.version = 9;
    for (const listed_case& c : cases)
      g.entries.push_back(te(c.path, 1, c.is_dir, c.size, c.hash));
    return g;
  };
  d_->refresh_cloud_tree();
  ASSERT_TRUE(d_->get_tree_in_flight);
  tree_.read_paths.clear();
  d_->notify_tree_update(1, 1, {}, {listing()});
  const std::set<std::string> read(tree_.read_paths.begin(),
                                   tree_.read_paths.end());
  std::set<std::string> fetched = tree_.fetched();
  for (const listed_case& c : cases) {
    EXPECT_EQ(c.read, read.count(u8(c.path)) == 1) << u8(c.path);
    EXPECT_EQ(c.fetched, fetched.count(u8(c.path)) == 1) << u8(c.path);
  }

  // The next update (as one from an older version would) lists them again
  // with /own6.txt, committed before the first update went out and not
  // listed by it: the record covered that update only, so the journal
  // decides each, and what it holds committed is still not fetched.
  auto again = [&](const std::vector<const char16_t*>& paths) {
    tree_group g;
    g.namespace_id = 0;
    g.version = 9;
    for (const char16_t* p : paths)
      g.entries.push_back(te(p, 1, 0, 5, id));
    tree_.read_paths.clear();
    tree_.change_batches.clear();
    d_->refresh_cloud_tree();
    d_->notify_tree_update(1, 1, {}, {g});
    return std::set<std::string>(tree_.read_paths.begin(),
                                 tree_.read_paths.end());
  };
  EXPECT_EQ(again({u"/own1.txt", u"/own6.txt"}),
            (std::set<std::string>{"/own1.txt", "/own6.txt"}));
  EXPECT_TRUE(tree_.fetched().empty());

  // A put committed, then a removal committed: the removal empties the
  // record (a folder's removal takes what it held along).
  auto commit = [&](const file_journal_entry& e) {
    tree_.put(e);
    ASSERT_TRUE(d_->run_commit_scan());
    ASSERT_EQ(tree_.commits.back().size(), 1u);
    d_->notify_commit_success({{u8(e.path.str()), 0}});
    file_journal_entry done = e;
    if (e.local.state == kLocalStateDeleted) {
      tree_.journal.erase(e.path.str());
      return;
    }
    done.local.state = kLocalStateCommitted;
    tree_.put(done);
  };
  commit(changed_file(u"/own7.txt", "SID"));
  EXPECT_EQ(again({u"/own7.txt"}), std::set<std::string>{})
      << "recorded: taken in without a read";
  commit(changed_file(u"/own8.txt", "SID"));
  tree_.put(entry(u"/own1.txt", kLocalStateDeleted, 0));
  commit(entry(u"/own1.txt", kLocalStateDeleted, 0));
  EXPECT_EQ(again({u"/own8.txt"}), std::set<std::string>{"/own8.txt"});
  EXPECT_TRUE(tree_.fetched().empty());
}

// The same for folders: a folder the journal holds committed, listed again
// by an update in the same namespace, yields no record (a restart over a
// large tree would otherwise make every folder again, one record each). A
// folder with a cloud version waiting, one not committed yet, one unknown
// to the journal, one held in another namespace, or a committed folder
// listed as a file is taken as before.
// The update after the start-up walk takes a listed put that the walk read
// committed, with the listed content, and whose record nothing wrote since,
// without reading the record: the read would say the same. A record
// written after the walk (a cloud version waiting, a local removal) is read
// and decided as it stands now, as is another client's version and a path
// the journal never held. Once that update is taken in, what the walk read
// is gone: the next update reads every record.
TEST_F(JournalCommitTest, TheWalksReadAnswersTheUpdateOnlyForWhatWasNotWrittenSince) {
  const std::string id(20, '\x05');
  const std::string theirs(20, '\x06');
  auto committed = [&](const char16_t* path, uint8_t dir = 0) {
    file_journal_entry e = entry(path, kLocalStateCommitted, 0, dir);
    e.local.ns = 0;
    if (dir == 0) {
      e.local.fj_hash = id;
      e.local.size = 5;
    }
    return e;
  };
  for (const char16_t* p : {u"/same.txt", u"/theirs.txt", u"/waits.txt",
                            u"/removed.txt", u"/rewritten.txt"})
    tree_.put(committed(p));
  tree_.put(committed(u"/dir", 1));

  // The walk: every record read as stored, the committed ones kept.
  const uint64_t round = journal_.begin_seen_records();
  std::vector<seen_records::record> kept;
  std::vector<std::pair<std::string, std::string>> records;
  ASSERT_TRUE(journal_.read_records("", 100, &records));
  for (const auto& [key, value] : records) {
    file_journal_entry e;
    decode_journal_entry_without_blocks(value, &e);
    seen_records::record r;
    if (journal_key(e.path) == key && seen_records::keep(key, e, &r))
      kept.push_back(r);
  }
  journal_.complete_seen_records(round, std::move(kept));

  // Written since: a cloud version waiting, a local removal, the same
  // record again.
  file_journal_entry waits = committed(u"/waits.txt");
  waits.updated.state = kUpdatedStatePending;
  waits.updated.dir = 0;
  waits.updated.fj_hash = theirs;
  tree_.put(waits);
  file_journal_entry removed = committed(u"/removed.txt");
  removed.local.mark_local_removed("A1");
  tree_.put(removed);
  tree_.put(committed(u"/rewritten.txt"));

  struct listed_case {
    const char16_t* path;
    uint8_t is_dir;
    std::string hash;
    bool read;
    bool fetched;
  };
  const listed_case cases[] = {
      {u"/same.txt", 0, id, false, false},
      {u"/dir", 1, "", false, false},
      {u"/theirs.txt", 0, theirs, true, true},
      {u"/waits.txt", 0, id, true, true},
      {u"/removed.txt", 0, id, true, false},  // the version it removes
      {u"/rewritten.txt", 0, id, true, false},
      {u"/new.txt", 0, id, true, true},
  };
  tree_group g;
  for (const listed_case& c : cases)
    g.entries.push_back(te(c.path, 1, c.is_dir, c.is_dir ? 0 : 5, c.hash));
  d_->refresh_cloud_tree();
  ASSERT_TRUE(d_->get_tree_in_flight);
  tree_.read_paths.clear();
  d_->notify_tree_update(1, 1, {}, {g});
  const std::set<std::string> read(tree_.read_paths.begin(),
                                   tree_.read_paths.end());
  const std::set<std::string> fetched = tree_.fetched();
  for (const listed_case& c : cases) {
    EXPECT_EQ(c.read, read.count(u8(c.path)) == 1) << u8(c.path);
    EXPECT_EQ(c.fetched, fetched.count(u8(c.path)) == 1) << u8(c.path);
  }

  EXPECT_EQ(0u, journal_.seen_record_count());
  tree_group again;
  again.entries.push_back(te(u"/same.txt", 1, 0, 5, id));
  again.entries.push_back(te(u"/dir", 1, 1, 0, ""));
  tree_.read_paths.clear();
  tree_.change_batches.clear();
  d_->refresh_cloud_tree();
  d_->notify_tree_update(1, 1, {}, {again});
  EXPECT_EQ((std::set<std::string>{"/dir", "/same.txt"}),
            std::set<std::string>(tree_.read_paths.begin(),
                                  tree_.read_paths.end()));
  EXPECT_TRUE(tree_.fetched().empty());
}

TEST_F(TreeTest, AFolderTheJournalHoldsCommittedIsNotMadeAgain) {
  const std::string held(20, '\x05');
  struct folder_case {
    const char16_t* path;
    bool in_journal;
    uint8_t local_state;
    uint8_t local_dir;
    int64_t local_ns;
    uint8_t updated_state;
    uint8_t listed_dir;
    bool fetched;
  };
  const folder_case cases[] = {
      {u"/kept", true, kLocalStateCommitted, 1, 0, 0, 1, false},
      {u"/kept/deeper", true, kLocalStateCommitted, 1, -1, 0, 1, false},
      {u"/kept/file.txt", true, kLocalStateCommitted, 0, 0, 0, 0, false},
      {u"/waits", true, kLocalStateCommitted, 1, 0, kUpdatedStatePending, 1,
       true},
      {u"/failed", true, kLocalStateCommitted, 1, 0, kUpdatedStateFailed, 1,
       true},
      {u"/uncommitted", true, kLocalStatePending, 1, 0, 0, 1, true},
      {u"/new", false, 0, 0, 0, 0, 1, true},
      {u"/shared_elsewhere", true, kLocalStateCommitted, 1, 7, 0, 1, true},
      {u"/now_a_file", true, kLocalStateCommitted, 1, 0, 0, 0, true},
  };
  tree_group g;
  for (const folder_case& c : cases) {
    if (c.in_journal) {
      file_journal_entry e =
          entry(c.path, c.local_state, c.updated_state, c.local_dir);
      e.local.ns = c.local_ns;
      if (c.local_dir == 0) {
        e.local.fj_hash = held;
        e.local.size = 5;
      }
      tree_.put(e);
    }
    g.entries.push_back(c.listed_dir == 1 ? te(c.path, 1, 1, 0, "")
                                          : te(c.path, 1, 0, 5, held));
  }
  d_->notify_tree_update(1, 1, {}, {g});
  const std::set<std::string> fetched = tree_.fetched();
  for (const folder_case& c : cases)
    EXPECT_EQ(c.fetched, fetched.count(u8(c.path)) == 1) << u8(c.path);
  EXPECT_EQ((std::vector<std::string>{"cancel /failed", "cancel /waits"}),
            tree_.named("cancel"));

  // A download to a chosen folder takes the folder whatever the journal
  // holds.
  const std::u16string target =
      platform::utf8_to_utf16((fresh_test_folder() / "to").string());
  tree_reply chosen;
  chosen.groups.push_back({0, u"", 0, {te(u"/kept", 1, 1, 0, "")}});
  d_->notify_get_tree_success(chosen, 1, target, 0, 0);
  ASSERT_EQ(1u, d_->download_queue.size());
  EXPECT_EQ(u"/kept", d_->download_queue[0]);
}

// A committed edit whose replaced version a listing had queued for
// download: that download is withdrawn (the journal then forgets the
// version), so the engine never downloads what it just replaced. A queued
// download of another version stays.
TEST_F(TreeTest, ACommittedEditWithdrawsTheDownloadOfTheVersionItReplaced) {
  const std::string details =
      R"({"is_dir":"0","old_gcid":"0707070707070707070707070707070707070707"})";
  file_journal_entry replaced = changed_file(u"/replaced.txt", "S");
  replaced.local.pending_details = details;
  replaced.updated.state = kUpdatedStatePending;
  replaced.updated.fj_hash = std::string(20, '\x07');
  tree_.put(replaced);
  file_journal_entry newer = replaced;
  newer.path = server_path(u"/newer.txt");
  newer.updated.fj_hash = std::string(20, '\x08');
  tree_.put(newer);
  d_->commit_retry = true;
  d_->check_commit();
  ASSERT_EQ(1u, tree_.commits.size());
  ASSERT_EQ(1u, tree_.commits[0].size()) << "the newer version waits";
  EXPECT_EQ("/replaced.txt", tree_.commits[0][0].path);
  d_->notify_commit_success({{"/replaced.txt", 0}});
  EXPECT_EQ(std::vector<std::string>{"cancel /replaced.txt"},
            tree_.named("cancel"));
  ASSERT_EQ(1u, tree_.committed.size());
  EXPECT_EQ(std::vector<server_path>{server_path(u"/replaced.txt")},
            tree_.committed[0]);
}

TEST_F(TreeTest, UploadedCloudFilesAreToldToTheClient) {
  tree_.put(entry(u"/up.txt", 1, 0));
  tree_.put(entry(u"/off", 1, 0, 1));
  tree_.cloud_info[u"/up.txt"] = u"";
  // A target whose record is gone is not told.
  tree_.cloud_info[u"/gone.txt"] = u"";
  tree_.ignored = {u"/off"};
  d_->notify_upload_cloud_files({u"/up.txt", u"/off", u"/none", u"/gone.txt"});
  bool raised = false;
  for (const auto& e : sink_->events())
    raised |= e.rfind("OnUploadCloudFiles", 0) == 0;
  EXPECT_TRUE(raised);
  ASSERT_EQ(1u, sink_->upload_lists().size());
  EXPECT_EQ(std::vector<std::u16string>{u"/up.txt"}, sink_->upload_lists()[0]);
}

TEST_F(TreeTest, OneRemovedItemIsNamedInItsTip) {
  tree_.put(entry(u"/lone", 1, kUpdatedStateDeleted, 1));
  fs::create_directories(local("/lone"));
  d_->deferred_changes = {u"/lone"};
  d_->process_deferred_changes();
  EXPECT_FALSE(fs::exists(local("/lone")));
  EXPECT_EQ(std::vector<std::string>{"removed_tip " + local("/lone")},
            tree_.named("removed"));
}

}  // namespace

}  // namespace engine
