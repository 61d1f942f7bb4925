// journal_ops_links: what the journal operations (journal_operations.h),
// the shared-folder marks (shared_folder_marks.h) and the journal batches
// (journal_batches.h) ask of, and tell, the engine parts around them: the
// sync dispatcher (overlay icons, operation items, the sharing icon, the
// paused flag), the cloud-file operations (selective sync, their root, a
// new upload), selective sync's lists, the downloads and the change
// batching.
//
// The operations take one journal_context: the journal, the engine database
// (may be null: no namespace or cloud-info row is known or written) and a
// links object. Every member is pure: the running engine's object
// (engine/assembly/engine_journal_ops_links.h) answers each, and the scan's
// links give their own (engine/assembly/engine_scan_links.cpp).
//
// Thread-safety: the operations run on the sync thread and call these there,
// never while the journal holds its write lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"

namespace engine {

class DatabaseSync;
class comp_tree;
struct file_journal_entry;

// One item of a cloud tree reply that changed or appeared.
struct server_change_record {
  uint8_t is_dir = 0;
  uint8_t base = 255;  // index of the URL table the item is fetched from
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t namespace_id = 0;
  std::string hash;       // content id, raw bytes
  std::string path_hash;  // 16 raw bytes
  std::string extra;      // the item's id in the storage service
  server_path path;
};

// One item of a cloud tree reply that was removed.
struct server_deletion_record {
  uint8_t is_dir = 0;
  std::string path_hash;  // 16 raw bytes
  std::string hash;       // content id, raw bytes (empty for a folder)
  server_path path;
};

// One item removed on this machine, found by change tracking.
struct local_deletion_record {
  server_path path;
  std::string path_hash;  // 16 raw bytes
  std::string action_id;  // raw bytes
};

class journal_ops_links {
 public:
  virtual ~journal_ops_links();

  // Dispatcher: the overlay of one record changed (`bits` 4 here).
  virtual void update_icon_state(const file_journal_entry& entry,
                                 uint32_t bits) = 0;
  // Dispatcher: recompute the overlays of these paths.
  virtual void update_icon_states(const std::vector<server_path>& paths) = 0;
  // Dispatcher: refresh the overlays of these records.
  virtual void refresh_entry_icons(
      const std::vector<file_journal_entry>& entries) = 0;
  // Dispatcher: the client's operation items (`kind` 5: new items directly
  // under the sync folder).
  virtual void notify_operation_items(
      const std::vector<file_journal_entry>& entries,
      uint32_t kind) = 0;
  // Dispatcher: the client rebuilds the sharing icon of a shared folder.
  virtual void notify_rebuild_sharing_icon(const local_path& folder) = 0;
  // Dispatcher: whether the sync is paused.
  virtual bool paused() = 0;

  // Cloud-file operations: `path` lies in or under a folder that selective
  // sync keeps off this computer.
  virtual bool is_ignored_by_selective_sync(const server_path& path,
                                            bool is_dir) = 0;
  // Cloud-file operations: the sync folder they hold (empty: none, so no
  // item counts as lying directly under it).
  virtual local_path get_root() = 0;
  // Cloud-file operations: upload `path` again (a newer local change of a
  // file whose older version the server just committed, or a user's file
  // the journal never took in whose cloud change went away).
  virtual void reupload_file(const server_path& path) = 0;

  // Selective sync: drop `path` from its lists.
  virtual void update_list_item(const server_path& path) = 0;

  // Downloads: cancel the queued or running download of `path`.
  virtual void cancel_path(const server_path& path) = 0;

  // Change batching: delete the file `path` should it appear shortly.
  virtual void delete_later(const local_path& path) = 0;
};

// What every journal operation works on.
struct journal_context {
  comp_tree& tree;
  DatabaseSync* db;  // may be null
  journal_ops_links& links;
};

}  // namespace engine
