// Shared pieces of the scan tests: links that record what the intake, the
// comparison and the scan thread tell their neighbours (and answer from
// tables the test fills), and a fixture with a journal, a sync folder and a
// message loop on the test's thread standing in for the sync thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "engine/content_manager/journal_test_util.h"
#include "engine/database/file_journal_entry.h"
#include "engine/scan/scan_links.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "platform/text/utf.h"

namespace engine {

namespace scan_test {

// `path` is `folder` or lies below it (ASCII letter case folded).
inline bool under(const server_path& path, const std::u16string& folder) {
  // Only the letters a to z change, so u"/docs" meets u"/Docs", while an accented letter in
  // another case stays a different name.
  auto fold = [](std::u16string s) {
    for (char16_t& c : s) {
      if (c >= u'a' && c <= u'z')
        c = static_cast<char16_t>(c - 0x20);
    }
    return s;
  };
  const std::u16string p = fold(path.str());
  const std::u16string f = fold(folder);
  // The character after the prefix has to be a slash, so "/Docs" covers "/docs/a" but not
  // "/Docs2". The size test comes first so that this character exists.
  return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 &&
                    p[f.size()] == u'/');
}

// Answers come from fields the test fills beforehand, and calls are appended to vectors or counted
// for the test to check afterwards. The two sides share only these public fields. Calls that touch
// the tables or vectors hold the mutex for their whole body, since the code under test may call
// from a thread of its own.
class recording_scan_links : public scan_links {
 public:
  // --- Answers ---
  bool is_open() override { return open; }
  bool finish_journal_migration() override {
    ++migrations;
    return migration_ok;
  }
  // Paths come out in ascending namespace id, the order of the map, and whatever the caller's
  // vector held is dropped.
  void list_namespace_paths(std::vector<server_path>* out) override {
    std::lock_guard<std::mutex> hold(mutex);
    out->clear();
    for (const auto& [id, row] : namespaces)
      out->push_back(row.path);
  }
  void copy_to_update_list(std::vector<server_path>* out) override {
    std::lock_guard<std::mutex> hold(mutex);
    *out = to_update;
  }
  void copy_namespaces(std::map<int64_t, namespace_row>* out) override {
    std::lock_guard<std::mutex> hold(mutex);
    *out = namespaces;
  }
  bool find_namespace(int64_t ns, namespace_row* out) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = namespaces.find(ns);
    if (it == namespaces.end())
      return false;
    *out = it->second;
    return true;
  }
  void get_selective_sync_ignore_list(std::vector<server_path>* out) override {
    std::lock_guard<std::mutex> hold(mutex);
    *out = ignore_list;
  }
  // On a miss the caller's path is left as it was, so only the return value tells whether it was
  // filled.
  bool get_cloud_info_field(const server_path& path, local_path* out) override {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = cloud_info.find(path);
    if (it == cloud_info.end())
      return false;
    *out = it->second;
    return true;
  }
  bool is_ignored_by_selective_sync(const server_path& path, bool) override {
    std::lock_guard<std::mutex> hold(mutex);
    for (const server_path& folder : ignore_list) {
      if (under(path, folder.str()))
        return true;
    }
    return false;
  }
  // Judges by the list the caller passes, not by ignore_list, and so needs no lock. The tree
  // comparison passes what copy_to_update_list gave it at the start of its pass.
  bool entry_ignored_by_selective_sync(
      const server_path& path,
      const std::vector<server_path>& list) override {
    for (const server_path& folder : list) {
      if (under(path, folder.str()))
        return true;
    }
    return false;
  }
  // Takes no lock itself: the call below does, and std::mutex must not be locked twice by one
  // thread.
  bool folder_excluded(const server_path& path) override {
    return is_ignored_by_selective_sync(path, false);
  }
  local_path make_cache_path(const server_path&) override {
    return cache_folder;
  }
  bool is_downloading(const std::string& path_hash) override {
    std::lock_guard<std::mutex> hold(mutex);
    return downloading.count(path_hash) != 0;
  }
  // The id is kept visible, so 12 gives "<12>" and a test can tell which text was asked for
  // without any locale data.
  std::u16string load_string(uint32_t id) override {
    return u"<" + platform::utf8_to_utf16(std::to_string(id)) + u">";
  }
  std::u16string computer_name() override { return u"PC1"; }
  // The task is only queued here. Under ScanFixture it runs when the test calls run_posted, so a
  // batch the comparison posts has no effect before that.
  bool post_to_sync_thread(const platform::location& from,
                           platform::closure task) override {
    return runner->post_task(from, std::move(task));
  }

  // --- Records ---
  void apply_local_adds(std::vector<local_add_item>& items) override {
    // Appends, so items from several calls stay in call order. The caller's vector is left
    // unchanged although it is passed as mutable.
    std::lock_guard<std::mutex> hold(mutex);
    adds.insert(adds.end(), items.begin(), items.end());
  }
  void apply_local_deletes(std::vector<local_delete_item>& items) override {
    std::lock_guard<std::mutex> hold(mutex);
    deletes.insert(deletes.end(), items.begin(), items.end());
  }
  void forget_paths(const std::vector<server_path>& paths) override {
    std::lock_guard<std::mutex> hold(mutex);
    forgotten.insert(forgotten.end(), paths.begin(), paths.end());
  }
  void remove_share_by_path(const server_path& path) override {
    std::lock_guard<std::mutex> hold(mutex);
    removed_shares.push_back(path);
  }
  void check_share_marker(const local_path& folder,
                          const file_journal_entry&) override {
    std::lock_guard<std::mutex> hold(mutex);
    checked_markers.push_back(folder);
  }
  void adopt_cloud_version(const file_journal_entry& entry) override {
    std::lock_guard<std::mutex> hold(mutex);
    adopted.push_back(entry.path);
  }
  void update_icon_state(const file_journal_entry& entry, uint32_t) override {
    std::lock_guard<std::mutex> hold(mutex);
    icons.push_back(entry.path);
  }
  // With `icon_runs` set, states are given apart (the record's local state
  // as the state) and their runs recorded.
  bool icon_state_of(const file_journal_entry& entry,
                     uint32_t,
                     uint8_t* state) override {
    // False makes the comparison fall back to update_icon_state, one call a path. True makes it
    // collect states and hand them to queue_icon_states.
    if (!icon_runs)
      return false;
    *state = entry.local.state;
    return true;
  }
  void queue_icon_states(
      const std::vector<std::pair<server_path, uint8_t>>& states) override {
    std::lock_guard<std::mutex> hold(mutex);
    // One size for each call: with the comparison's run length of 256, a walk that notes 300
    // states records 256 and then 44.
    icon_run_sizes.push_back(states.size());
    for (const auto& [path, state] : states) {
      // Paths join the same list update_icon_state fills. Placeholders for missing folders still
      // go through that call with icon_runs set, so icons can be longer than icon_run_states and
      // their indexes need not match.
      icons.push_back(path);
      icon_run_states.push_back(state);
    }
  }
  void queue_cloud_paths(const std::vector<server_path>& paths) override {
    std::lock_guard<std::mutex> hold(mutex);
    cloud_queue.insert(cloud_queue.end(), paths.begin(), paths.end());
  }
  void queue_downloads(const std::vector<server_path>& paths,
                       const std::vector<CacheDLInfo>& infos) override {
    std::lock_guard<std::mutex> hold(mutex);
    download_paths.insert(download_paths.end(), paths.begin(), paths.end());
    download_infos.insert(download_infos.end(), infos.begin(), infos.end());
  }
  void show_tip(uint32_t kind,
                const std::u16string& title,
                const std::u16string& text) override {
    std::lock_guard<std::mutex> hold(mutex);
    // Title and text are joined by a bar, so one string comparison checks both: "A" and "b" are
    // kept as "A|b".
    tips.push_back({kind, title + u"|" + text});
  }
  void folder_watch_trouble(uint32_t kind, const local_path& folder) override {
    std::lock_guard<std::mutex> hold(mutex);
    watch_troubles.push_back({kind, folder.str()});
  }
  void notify_rebuild_sharing_icon(const local_path& folder) override {
    std::lock_guard<std::mutex> hold(mutex);
    rebuilt_icons.push_back(folder);
  }
  void notify_is_sel_sync() override {
    std::lock_guard<std::mutex> hold(mutex);
    ++sel_sync_notices;
  }
  void report_not_synced(int32_t cause, const local_path& path) override {
    std::lock_guard<std::mutex> hold(mutex);
    not_synced.push_back({cause, path});
  }
  void notify_upload_cloud_files(
      const std::vector<server_path>& paths) override {
    std::lock_guard<std::mutex> hold(mutex);
    notified.insert(notified.end(), paths.begin(), paths.end());
  }
  void report_e1123_daily() override { ++e1123; }
  void report_e1125_daily() override { ++e1125; }
  void remove_path(const server_path& path, bool) override {
    std::lock_guard<std::mutex> hold(mutex);
    upload_removed.push_back(path);
  }
  void check_paths(const std::vector<server_path>& paths, bool force) override {
    std::lock_guard<std::mutex> hold(mutex);
    // Paths are flattened across calls, while the two vectors below gain one element a call. Two
    // calls with 3 and 1 paths leave 4 entries here and 2 in each of those.
    checked.insert(checked.end(), paths.begin(), paths.end());
    check_forced.push_back(force);
    // Lets a test prove order: with 2 adds and 1 delete applied before the check this records 3,
    // and had the check come first it would record 0.
    items_at_check.push_back(adds.size() + deletes.size());
  }
  void cancel_path(const server_path& path) override {
    std::lock_guard<std::mutex> hold(mutex);
    hash_cancelled.push_back(path);
  }
  void notify_observers() override { ++observer_notices; }

  // Not recursive, so a method holding it must not call another that locks. A test reading a
  // record while another thread may still call in has to hold it too.
  std::mutex mutex;
  // Null until ScanFixture::SetUp sets it. A recorder used without that fixture needs a runner
  // before anything is posted, as post_to_sync_thread dereferences it unchecked.
  std::shared_ptr<platform::task_runner> runner;
  // Answers (set before the code under test runs).
  bool open = true;
  int migrations = 0;         // finish_journal_migration calls
  bool migration_ok = true;   // what they answer
  std::map<int64_t, namespace_row> namespaces;
  // The two lists answer different questions. In the tree comparison, to_update keeps the walk out
  // of a folder, while ignore_list keeps a missing item from being noted as removed. A test of an
  // excluded folder may need it in both.
  std::vector<server_path> to_update, ignore_list;
  std::map<server_path, local_path> cloud_info;
  local_path cache_folder;
  std::set<std::string> downloading;
  // Records.
  std::vector<local_add_item> adds;
  std::vector<local_delete_item> deletes;
  std::vector<server_path> forgotten, removed_shares, adopted, icons,
      cloud_queue, download_paths, notified, upload_removed, checked,
      hash_cancelled;
  std::vector<CacheDLInfo> download_infos;
  bool icon_runs = false;
  std::vector<size_t> icon_run_sizes;
  std::vector<uint8_t> icon_run_states;
  std::vector<local_path> checked_markers, rebuilt_icons;
  std::vector<std::pair<int32_t, local_path>> not_synced;
  std::vector<std::pair<uint32_t, std::u16string>> tips, watch_troubles;
  std::vector<bool> check_forced;
  // Journal items (adds and deletes) recorded when each check came.
  std::vector<size_t> items_at_check;
  int sel_sync_notices = 0, e1123 = 0, e1125 = 0, observer_notices = 0;
};

// The journal fixture with a message loop on the test's thread.
class ScanFixture : public journal_test::JournalFixture {
 protected:
  // The runner is taken from the loop, so the loop has to exist first, and both must be in place
  // before a test body starts code that posts.
  void SetUp() override {
    JournalFixture::SetUp();
    platform::set_current_clock_for_testing(&clock_);
    loop_ = std::make_unique<platform::message_loop>(clock_);
    scan_.runner = loop_->task_runner();
  }
  void TearDown() override {
    // The loop was built on clock_, so it goes first. Clearing the process-wide clock then leaves
    // no pointer to a member that dies with the fixture.
    loop_.reset();
    platform::set_current_clock_for_testing(nullptr);
  }

  std::filesystem::path sync() const { return dir_ / "Sync"; }
  local_path root() const { return local_path(journal_test::wide(sync())); }
  // A file (with `content`) or, for a path ending in "/", a folder, below
  // the sync folder.
  void make(const std::string& relative, const std::string& content = "x") {
    // "a/b/" makes both folders, and "a/b.txt" makes "a" and then the file. The empty test guards
    // back(), which is undefined on an empty string.
    if (!relative.empty() && relative.back() == '/') {
      std::filesystem::create_directories(sync() / relative);
      return;
    }
    std::filesystem::create_directories((sync() / relative).parent_path());
    // Binary mode keeps the size on disk equal to content.size(), which matters as the comparison
    // checks sizes. An existing file is replaced, and the temporary stream closes at the end of
    // the statement, so the bytes are written out before the caller goes on.
    std::ofstream(sync() / relative, std::ios::binary) << content;
  }
  size_t run_posted() { return loop_->run_until_idle(); }

  recording_scan_links scan_;
  // Declared before loop_, so it is destroyed after it, even where TearDown did not drop the loop.
  platform::manual_clock clock_;
  std::unique_ptr<platform::message_loop> loop_;
};

// Order, duplicates and exact spelling are kept, so comparing the result with a literal list also
// checks the order of the calls.
inline std::vector<std::u16string> texts(const std::vector<server_path>& v) {
  std::vector<std::u16string> out;
  for (const server_path& p : v)
    out.push_back(p.str());
  return out;
}

}  // namespace scan_test

}  // namespace engine
