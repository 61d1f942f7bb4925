// cloud_oper: the engine's one object for selective sync and the
// operations of the client's cloud browser on cloud-side files. It derives
// from sel_sync (the lists and the re-download queue).
//
// Here so far: the selective-sync path tests the whole engine asks (is a
// path in a folder kept off this computer), full-cloud mode (every folder
// below the cloud root kept off while the local sync folder has no
// sub-folder), the bookkeeping that keeps an excluded folder excluded across
// a rename, the journal walks of the conversions, the loading of the
// selective-sync configuration, the selection tree for the client, the work
// at database open and the delete queue. The members of the cloud-file
// operations (listing, open, download into a folder, uploads into excluded
// folders, conversions) are laid out below and filled by those operations.
//
// Paths are server paths unless said otherwise; the tests also take a local
// path in the sync folder (converted first). They compare with the
// containment test of sel_sync::path_in_folder: lexical, any length, A-Z
// without case.
//
// Thread-safety: the tests (is_ignored_by_selective_sync and its variants,
// has_ignored_descendant, is_pending_rename) may be called from any thread:
// they read DatabaseSync's ignore list (a copy under its lock), the journal,
// the full-cloud flag (atomic) and the pending renames (under their own lock).
// Every other operation runs on the sync thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/selsync/sel_sync.h"

namespace engine {

struct file_journal_entry;

// The target of a queued download into a chosen folder.
struct download_op {
  std::u16string target;
  uint8_t open_after = 0;
  uint8_t is_dir = 0;
};

class cloud_oper : public sel_sync {
 public:
  // The engine's instance (engine_singleton).
  static cloud_oper* GetInstance();

  cloud_oper();
  virtual ~cloud_oper();

  // Tells the observers the ignore list, without storing it.
  void on_ignore_list_changed() override;
  void on_delete_queue_drained() override;

  // --- Path tests ---

  bool is_ignored_by_selective_sync(const server_path& path, bool is_dir);
  // A local path in the sync folder; false for one outside it.
  bool is_ignored_by_selective_sync(const local_path& path, bool is_dir);
  // The journal record of `path` (folder or file by the record) lies in a
  // folder of `list`; false without a record.
  bool entry_ignored_by_selective_sync(const server_path& path,
                                       const path_list& list);
  // The same with the live ignore list and the path's letters lowered.
  bool journal_path_ignored_by_selective_sync(const server_path& path);
  // Some excluded folder lies below `path` (or full cloud).
  bool has_ignored_descendant(const server_path& path);
  // Sync thread: reads this object's own ignore list.
  bool is_sel_sync_active();

  // --- Full cloud ---

  // false: off. true: on when the sync folder has no sub-folder (the cache
  // folder and ignored names aside).
  void set_full_cloud(bool flag);
  // The top-level cloud folders the journal knows become the ignore list
  // (stored), full cloud goes off and "full_cloud" is stored as "0".
  void leave_full_cloud();
  void leave_full_cloud_if_set();
  bool full_cloud() const { return full_cloud_.load(); }

  // --- Renames of excluded folders ---

  void track_excluded_rename(const server_path& new_path, bool done);
  bool is_pending_rename(const server_path& path);

  // --- Journal walks ---

  bool has_no_local_changes(const server_path& path);
  void collect_cloud_paths(const file_journal_entry& entry,
                           std::vector<std::u16string>* out);
  void list_folders_from_journal(const server_path& path,
                                 std::vector<std::u16string>* out);

  // --- Configuration load and notices ---

  // Loads the lists of the file cache in `folder` (taking over those
  // "pref.db" of an earlier generation holds, once).
  void reload_selsync_config(const std::u16string& folder);
  // The selection tree for the client: bit 2 from the journal, else bit 1
  // asks the server for the cloud tree of "/" (its reply is the selection
  // changes' to handle); neither: the root alone.
  void get_sel_sync_list(uint32_t flags);
  // The paths of the to-cloud list (and everything below them) get their
  // overlays refreshed as kept off the disk; then the observers hear the
  // ignore list. True.
  bool apply_cloud_conversion();
  // The paths of the to-local list (and everything below them) lose their
  // cloud_info rows; then the observers hear the ignore list. True.
  bool apply_local_conversion();
  // Below `entry`: kind 1 refreshes the overlays, kind 2 deletes the
  // cloud_info rows; other kinds do nothing.
  void walk_subtree(const file_journal_entry& entry, int32_t kind);
  // Appends the server form of each path to the list of `mode` (1: to-cloud
  // and converted paths, 2: to-local, other: the open list).
  void collect_request_paths(const std::vector<std::u16string>& paths,
                             int32_t mode);
  // Deletes the queued local paths, contents before their folder; true.
  bool drain_delete_queue();
  // The work at database open: both lists stored, the delete queue
  // drained, the deferred flag cleared.
  bool apply_stored_selection();

  // Read access for the engine's parts and tests.
  const std::vector<std::u16string>& to_cloud_list() const {
    return to_cloud_list_;
  }
  const std::vector<std::u16string>& to_local_list() const {
    return to_local_list_;
  }
  void add_to_cloud(std::u16string path) {
    to_cloud_list_.push_back(std::move(path));
  }
  void add_to_local(std::u16string path) {
    to_local_list_.push_back(std::move(path));
  }
  const std::vector<std::u16string>& open_list() const { return open_list_; }
  const std::vector<std::u16string>& converted_paths() const {
    return converted_paths_;
  }
  void queue_delete(delete_record record) {
    _deleteQueue.push_back(std::move(record));
  }

 private:
  // The ignore list the tests read: DatabaseSync's live copy.
  path_list live_ignore_list();
  // `path` in server form; false for a local path outside the sync folder.
  bool server_form(const server_path& path, server_path* out) const;

  // --- Members of the cloud-file operations ---
  path_list to_cloud_list_;
  path_list to_local_list_;
  std::vector<std::u16string> download_queue_;
  std::vector<std::u16string> open_list_;
  std::vector<std::u16string> pending_renames_;  // guarded by renames_lock_
  std::vector<std::u16string> cloud_paths_;
  bool download_busy_ = false;
  std::map<std::u16string, download_op> download_targets_;
  bool ready_ = false;
  std::unique_ptr<path_list> deleted_excluded_list_;
  std::unique_ptr<std::vector<std::u16string>> remote_delete_list_;
  path_list deferred_exclude_list_;
  std::u16string listed_folder_;
  std::vector<std::u16string> converted_paths_;
  std::u16string selection_list_folder_;
  std::atomic<bool> full_cloud_{true};

  std::mutex renames_lock_;
};

}  // namespace engine
