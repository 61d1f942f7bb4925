// engine_journal_links: the journal (comp_tree) joined to the running
// engine: the namespace rows of the engine database, the download queue's
// cancels, the dispatcher's list of pending cloud paths, and the names that
// cannot be synced because their server path folds onto another name's
// record (counted for the status report until the next scan).
//
// What stays neutral: selective sync's question and the cloud-file
// operations' root (neither object is joined yet), the dispatcher's share
// of new cloud records and operation items (the tree side), and the
// progress of moving an old journal table.
//
// Thread-safety: the journal calls these from any thread. The namespace
// lookup reads DatabaseSync (safe from any thread); the download cancel and
// the pending paths are posted to the sync thread; the unsyncable names
// are kept under a lock of their own.
#pragma once

#include <mutex>
#include <set>

#include "engine/content_manager/journal_links.h"

namespace engine {

class DatabaseSync;

class engine_journal_links : public journal_links {
 public:
  // Over `db` (null: the engine's DatabaseSync, looked up at each call).
  explicit engine_journal_links(DatabaseSync* db = nullptr);
  ~engine_journal_links() override;

  bool find_namespace(int64_t ns, namespace_row* out) override;
  void cancel_downloads(const server_path& path) override;
  void queue_cloud_paths(const std::vector<server_path>& paths) override;
  void unsyncable_name(const local_path& path) override;

  // Still neutral (see above): nothing is excluded, no root, the tree side's
  // records and items and the conversion's progress go nowhere.
  bool is_ignored_by_selective_sync(const server_path&, bool) override {
    return false;
  }
  local_path cloud_operations_root() override { return local_path(); }
  void take_new_cloud_entries(std::vector<file_journal_entry>*) override {}
  void notify_operation_items(const std::vector<file_journal_entry>&,
                              uint32_t) override {}
  void conversion_progress(uint32_t) override {}

  // Names reported since the last clear; a scan reports each again.
  uint32_t unsyncable_count() const;
  void clear_unsyncable();

 private:
  DatabaseSync* db() const;

  DatabaseSync* db_;
  mutable std::mutex lock_;
  std::set<std::u16string> unsyncable_;
};

}  // namespace engine
