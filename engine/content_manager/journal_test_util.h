// Shared pieces of the journal tests: a links object that records what the
// journal tells its neighbours, and a fixture with a journal opened in the
// test's own folder and a sync folder beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_links.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace journal_test {

inline server_path sp(const char16_t* text) {
  return server_path(text);
}

inline std::u16string wide(const std::filesystem::path& p) {
  return platform::utf8_to_utf16(p.string());
}

// Stands in for the journal's neighbours: the answers come from fields a test fills (excluded,
// root, namespaces) and most notices are appended to lists under the mutex. Root and namespaces
// are read without the mutex, so set them before other threads use the journal.
class recording_links : public journal_links {
 public:
  bool is_ignored_by_selective_sync(const server_path& path, bool) override {
    std::lock_guard<std::mutex> hold(mutex);
    for (const std::u16string& folder : excluded) {
      const std::u16string& p = path.str();
      // A folder covers itself and what lies below it, so the unit after the prefix must be a
      // slash: with "/a/b" excluded, "/a/b" and "/a/b/c" match but "/a/bc" does not. The
      // comparison is exact, so excluded texts must be spelled as path.str() gives them.
      if (p == folder || (p.size() > folder.size() &&
                          p.compare(0, folder.size(), folder) == 0 &&
                          p[folder.size()] == u'/')) {
        return true;
      }
    }
    return false;
  }
  local_path cloud_operations_root() override { return root; }
  bool find_namespace(int64_t ns, namespace_row* out) override {
    auto it = namespaces.find(ns);
    if (it == namespaces.end())
      return false;
    *out = it->second;
    return true;
  }
  void cancel_downloads(const server_path& path) override {
    std::lock_guard<std::mutex> hold(mutex);
    cancelled.push_back(path);
  }
  void take_new_cloud_entries(std::vector<file_journal_entry>* e) override {
    std::lock_guard<std::mutex> hold(mutex);
    // The entries are copied, so the caller's list keeps its contents.
    for (file_journal_entry& entry : *e)
      new_entries.push_back(entry);
  }
  void queue_cloud_paths(const std::vector<server_path>& paths) override {
    std::lock_guard<std::mutex> hold(mutex);
    queued.insert(queued.end(), paths.begin(), paths.end());
  }
  void notify_operation_items(const std::vector<file_journal_entry>& e,
                              uint32_t code) override {
    std::lock_guard<std::mutex> hold(mutex);
    for (const file_journal_entry& entry : e)
      operation_items.push_back({entry.path, code});
  }
  void conversion_progress(uint32_t percent) override {
    progress.push_back(percent);
    // The hook runs after its value is recorded and without the mutex held, so it may look at the
    // lists or call back into the methods that lock.
    if (on_progress)
      on_progress(percent);
  }
  void unsyncable_name(const local_path& path) override {
    std::lock_guard<std::mutex> hold(mutex);
    unsyncable.push_back(path);
  }

  std::mutex mutex;
  std::vector<std::u16string> excluded;
  local_path root;
  std::map<int64_t, namespace_row> namespaces;
  std::vector<server_path> cancelled;
  std::vector<file_journal_entry> new_entries;
  std::vector<server_path> queued;
  std::vector<std::pair<server_path, uint32_t>> operation_items;
  std::vector<uint32_t> progress;
  std::function<void(uint32_t)> on_progress;
  std::vector<local_path> unsyncable;
};

// A journal in <test folder>/config, the sync folder <test folder>/Sync.
class JournalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "Sync");
    ASSERT_TRUE(set_sync_root_path(local_path(wide(dir_ / "Sync"))));
    // The links go in before the open, so anything the journal reports while opening already
    // reaches links_.
    tree_.set_links(&links_);
    ASSERT_TRUE(tree_.open(config()));
  }

  std::u16string config() const { return wide(dir_ / "config"); }
  local_path local(const std::string& relative) const {
    return local_path(wide(dir_ / "Sync" / relative));
  }

  // A record with the given local and updated states (a file unless `dir`).
  file_journal_entry record(const char16_t* path,
                            uint8_t local_state,
                            uint8_t updated_state = 0,
                            uint8_t dir = 0) {
    // Both halves get the same dir value; fields not set here keep their defaults, so a test adds
    // hashes, sizes or ids itself.
    file_journal_entry e;
    e.path = server_path(path);
    e.local.state = local_state;
    e.local.dir = dir;
    e.updated.state = updated_state;
    e.updated.dir = dir;
    return e;
  }
  // A failed assertion here returns from put only: the test is marked as failed, but its body goes
  // on after the call.
  void put(const file_journal_entry& e) { ASSERT_TRUE(tree_.put_entry(e)); }

  std::filesystem::path dir_;
  // Declared before tree_, and so destroyed after it: the tree holds a pointer to these links and
  // must not outlive them.
  recording_links links_;
  comp_tree tree_;
};

}  // namespace journal_test

}  // namespace engine
