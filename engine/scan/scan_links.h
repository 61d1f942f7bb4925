// scan_links: what the change intake, the tree comparison and the scan
// thread ask of, and tell, the engine parts around them: the engine
// database, selective sync and the cloud-file operations, the journal
// helpers that turn items into records, the sync dispatcher, the transfer
// pipelines, the file change manager, the locale pack and the sync thread.
//
// Each of the three holds one pointer to a links object (set_links). Every
// member is pure: the running engine's object (engine/assembly/
// engine_scan_links.h) answers each. Until one is set they stand alone
// (standalone_scan_links.h): the engine database is open and empty, nothing
// is excluded, no download runs, every notice goes nowhere, and posted work
// runs on the engine's sync thread.
//
// Thread-safety: the intake calls these on the sync thread; the tree
// comparison and the scan thread call the queries, the notices they are
// given for the scan thread (rename tips excepted, which travel posted) and
// post_to_sync_thread from the scan thread, and the folder watcher the same
// and folder_watch_trouble from its own thread. An override must allow
// every one of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/scan/file_request.h"
#include "platform/base/location.h"
#include "platform/base/task.h"

namespace engine {

struct file_journal_entry;

class scan_links {
 public:
  virtual ~scan_links();

  // --- Engine database ---

  // The file-cache store is open (the scan compares only then).
  virtual bool is_open() = 0;
  // Moves the rows of the older SQLite journal table into the journal, once
  // (the file cache's journal migration; its progress reaches the client);
  // true when nothing was left to move or the move succeeded.
  virtual bool finish_journal_migration() = 0;
  // The server path of every namespace (share or space).
  virtual void list_namespace_paths(std::vector<server_path>* out) = 0;
  // The selective-sync to-update list.
  virtual void copy_to_update_list(std::vector<server_path>* out) = 0;
  // A namespace row as the scan and the intake read it.
  struct namespace_row {
    server_path path;
    uint32_t last_version = 0;
  };
  // Every namespace row by ascending id.
  virtual void copy_namespaces(std::map<int64_t, namespace_row>* out) = 0;
  virtual bool find_namespace(int64_t ns, namespace_row* out) = 0;
  // The server paths of the folders selective sync keeps off the disk.
  virtual void get_selective_sync_ignore_list(std::vector<server_path>* out) = 0;
  // The download target stored for `path` (its cloud-info record); false
  // when none.
  virtual bool get_cloud_info_field(const server_path& path, local_path* out) = 0;

  // --- Selective sync and cloud-file operations ---

  // `path` lies in or under a folder kept off the disk.
  virtual bool is_ignored_by_selective_sync(const server_path& path,
                                            bool is_dir) = 0;
  // The journal record of `path` lies in a folder of `list`.
  virtual bool entry_ignored_by_selective_sync(
      const server_path& path,
      const std::vector<server_path>& list) = 0;
  // The folder of `path` is excluded from syncing.
  virtual bool folder_excluded(const server_path& path) = 0;
  // Tell the selective-sync observers the current lists.
  virtual void notify_observers() = 0;
  // The folder in the cloud cache that holds the copy of `path` (empty:
  // none).
  virtual local_path make_cache_path(const server_path& path) = 0;

  // --- Journal helpers (records from items) ---

  virtual void apply_local_adds(std::vector<local_add_item>& items) = 0;
  virtual void apply_local_deletes(std::vector<local_delete_item>& items) = 0;
  // A batch's journal writes and then its intake: apply_local_adds,
  // apply_local_deletes, check_paths(`changed`, `force`), in that order. An
  // engine may hand the intake the records the adds wrote instead of reading
  // them again.
  virtual void apply_and_check(std::vector<local_add_item>& adds,
                               std::vector<local_delete_item>& deletes,
                               const std::vector<server_path>& changed,
                               bool force) {
    if (!adds.empty())
      apply_local_adds(adds);
    if (!deletes.empty())
      apply_local_deletes(deletes);
    if (!changed.empty())
      check_paths(changed, force);
  }
  // Deletes the records of `paths` with their subtrees.
  virtual void forget_paths(const std::vector<server_path>& paths) = 0;
  // Removes the share whose folder is `path`.
  virtual void remove_share_by_path(const server_path& path) = 0;
  // Checks the marker of a share folder found on disk.
  virtual void check_share_marker(const local_path& folder,
                                  const file_journal_entry& entry) = 0;
  // The cloud version of `entry` becomes its local one (no download).
  virtual void adopt_cloud_version(const file_journal_entry& entry) = 0;

  // --- Sync dispatcher ---

  // The overlay state of a record (`bits` 4 from the scan).
  virtual void update_icon_state(const file_journal_entry& entry,
                                 uint32_t bits) = 0;
  // The state update_icon_state would queue for `entry`, into *state, for
  // the walk to queue many together (queue_icon_states); false where these
  // links give none apart (no state, or the links only take whole calls of
  // update_icon_state, which the walk then makes).
  virtual bool icon_state_of(const file_journal_entry& entry,
                             uint32_t bits,
                             uint8_t* state) {
    (void)entry;
    (void)bits;
    (void)state;
    return false;
  }
  // Queues states icon_state_of gave, in their order, in one go.
  virtual void queue_icon_states(
      const std::vector<std::pair<server_path, uint8_t>>& states) {
    (void)states;
  }
  // Append to the list of pending cloud paths.
  virtual void queue_cloud_paths(const std::vector<server_path>& paths) = 0;
  // Append to the download queue (vectors of equal length).
  virtual void queue_downloads(const std::vector<server_path>& paths,
                               const std::vector<CacheDLInfo>& infos) = 0;
  virtual void show_tip(uint32_t kind,
                        const std::u16string& title,
                        const std::u16string& text) = 0;
  // The folder watcher's trouble (folder_watcher::kTrouble*), about
  // `folder`: some changes are found by comparing the folder again.
  virtual void folder_watch_trouble(uint32_t kind, const local_path& folder) = 0;
  virtual void notify_rebuild_sharing_icon(const local_path& folder) = 0;
  // The start's scan could not list these folders (server paths): they are
  // tried again while the engine runs. Scan thread.
  virtual void unreadable_folders(const std::vector<server_path>& folders) {
    (void)folders;
  }
  // An item of the sync folder the sync leaves out, for `cause`
  // (plexa_not_synced_cause, interfaces/plexa.h), told to the client. Any
  // thread.
  virtual void report_not_synced(int32_t cause, const local_path& path) = 0;
  virtual void notify_is_sel_sync() = 0;
  // The paths a batch of local changes touched.
  virtual void notify_upload_cloud_files(const std::vector<server_path>& paths) = 0;
  // Statistics events "E1123" and "E1125", once per local day each.
  virtual void report_e1123_daily() = 0;
  virtual void report_e1125_daily() = 0;

  // --- Transfers and hashing ---

  // A download of the path with this path hash is under way.
  virtual bool is_downloading(const std::string& path_hash) = 0;
  // Withdraw `path` from the upload queues (restarting them).
  virtual void remove_path(const server_path& path, bool restart) = 0;
  // The file change manager's intake and withdrawal.
  virtual void check_paths(const std::vector<server_path>& paths, bool force) = 0;
  virtual void cancel_path(const server_path& path) = 0;

  // --- Locale pack and threads ---

  // The text of a locale string.
  virtual std::u16string load_string(uint32_t id) = 0;
  // This computer's name, which a folder renamed aside carries.
  virtual std::u16string computer_name() = 0;
  // Runs `task` later on the sync thread; false (task deleted) when it is
  // gone.
  virtual bool post_to_sync_thread(const platform::location& from,
                                   platform::closure task) = 0;
};

}  // namespace engine
