// journal_links: what the journal asks of, and tells, the engine parts around
// it (the sync dispatcher, selective sync, the downloads, the engine
// database and the engine's events).
//
// The journal holds one pointer to a links object (comp_tree::set_links).
// Every member is pure: the running engine's object (engine/assembly/
// engine_journal_links.h) answers each. Until one is set, the journal stands
// alone (comp_tree.cpp): nothing is excluded, no namespace is known, and
// every notice goes nowhere.
//
// Thread-safety: the journal calls these from whichever thread runs the
// journal operation (the sync thread, the scan thread, other engine
// threads), never while it holds its own write lock, so an override may call
// back into the journal.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/database/sync_path.h"

namespace engine {

class file_journal_entry;

class journal_links {
 public:
  virtual ~journal_links();

  // Selective sync: true when `path` lies in or under a folder kept off the
  // disk. `is_dir` is the record's folder byte as the journal reads it.
  virtual bool is_ignored_by_selective_sync(const server_path& path,
                                            bool is_dir) = 0;

  // Cloud-file operations: the sync folder they hold (empty while unset).
  virtual local_path cloud_operations_root() = 0;

  // Engine database: the namespace row of `ns`.
  struct namespace_row {
    server_path path;
    bool flagged = false;
  };
  virtual bool find_namespace(int64_t ns, namespace_row* out) = 0;

  // Downloads: cancel the queued or running downloads of `path` and below.
  virtual void cancel_downloads(const server_path& path) = 0;

  // Dispatcher: records the journal made from cloud entries, placeholder
  // folders included (the list is the callee's to keep or move from).
  virtual void take_new_cloud_entries(
      std::vector<file_journal_entry>* entries) = 0;
  // Dispatcher: append to the list of pending cloud paths.
  virtual void queue_cloud_paths(const std::vector<server_path>& paths) = 0;
  // Dispatcher: the operation-items event to the client (`code` 9 for a
  // deleted subtree).
  virtual void notify_operation_items(
      const std::vector<file_journal_entry>& entries,
      uint32_t code) = 0;

  // Engine events: progress (0 to 100) of moving the old journal table into
  // the journal.
  virtual void conversion_progress(uint32_t percent) = 0;

  // A local name whose server path folds (letter case) onto a record that
  // another local name holds: it is not synced, and left alone on disk.
  virtual void unsyncable_name(const local_path& path) = 0;
};

}  // namespace engine
