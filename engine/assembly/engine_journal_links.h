// engine_journal_links: the journal (comp_tree) joined to the running
// engine: selective sync's path test (cloud_oper), the sync folder as the
// cloud-file operations' root, the namespace rows of the engine database,
// the download queue's cancels, the dispatcher's list of pending cloud
// paths and its operation items (a record at or directly under the sync
// folder deleted: code 9), and the names that cannot be synced because
// their server path folds onto another name's record (counted for the
// status report until the next scan; each reported once by its path through
// the client's invalid-file event).
//
// The progress of moving the older journal table into the journal goes to
// the client (OnConvertToleveldb: 0, the tenths, 100).
//
// What stays neutral: the dispatcher's share of new cloud records
// (take_new_cloud_entries: the dispatcher has no handling of them, and the
// journal's merge of cloud entries that would hand them over has no caller).
//
// Thread-safety: the journal calls these from any thread. The namespace
// lookup reads DatabaseSync and the path test cloud_oper's copy of the
// ignore list (both safe from any thread); the download cancel, the pending
// paths and the operation items are posted to the sync thread; the
// unsyncable names are kept under a lock of their own.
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

  bool is_ignored_by_selective_sync(const server_path& path,
                                    bool is_dir) override;
  local_path cloud_operations_root() override;
  void notify_operation_items(const std::vector<file_journal_entry>& entries,
                              uint32_t code) override;

  void conversion_progress(uint32_t percent) override;

  // Neutral (see above): new cloud records go nowhere.
  void take_new_cloud_entries(std::vector<file_journal_entry>*) override {}

  // Names reported since the last clear; a scan reports each again.
  uint32_t unsyncable_count() const;
  void clear_unsyncable();

 private:
  DatabaseSync* db() const;

  DatabaseSync* db_;
  mutable std::mutex lock_;
  std::set<std::u16string> unsyncable_;
  // Every name reported by its event, for the engine's life: a scan counts
  // it again but does not report it again.
  std::set<std::u16string> reported_;
};

}  // namespace engine
