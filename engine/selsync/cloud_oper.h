// cloud_oper: the engine's one object for selective sync and the
// operations of the client's cloud browser on cloud-side files. It derives
// from sel_sync (the lists and the re-download queue).
//
// Here: the selective-sync path tests the whole engine asks (is a path in a
// folder kept off this computer), full-cloud mode (every folder below the
// cloud root kept off while the local sync folder has no sub-folder), the
// bookkeeping that keeps an excluded folder excluded across a rename, the
// journal walks of the conversions, the loading of the selective-sync
// configuration, the selection tree for the client, the work at database
// open and the delete queue; and the operations of the client's cloud
// browser and selection window: the listing, deletion, opening, downloads
// into a folder, uploads into cloud folders, the new selection and the
// conversions to cloud-only and back (cloud_oper_*.cpp).
//
// Paths are server paths unless said otherwise; the tests also take a local
// path in the sync folder (converted first). They compare with the
// containment test of sel_sync::path_in_folder: lexical, any length, A-Z
// without case.
//
// Thread-safety: the tests (is_ignored_by_selective_sync and its variants,
// has_ignored_descendant, is_pending_rename, is_cloud_path) may be called
// from any thread: they read DatabaseSync's ignore list (a copy under its
// lock), the journal, the full-cloud flag (atomic) and the pending renames
// (under their own lock). The listing (make_item, build_items, list_folder)
// runs on the client's thread and keeps no member but the listed folder,
// which has its own lock; the ready flag is atomic. UploadFileToCloud and
// make_request touch no member and may run on any thread. Every other
// operation runs on the sync thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/selsync/sel_sync.h"
#include "interfaces/plexa.h"

namespace engine {

struct file_journal_entry;
struct file_request;
struct tree_reply;

// The target of a queued download into a chosen folder. A fresh one opens
// its file once it is down.
struct download_op {
  std::u16string target;
  uint8_t open_after = 1;
  uint8_t is_dir = 0;
};

// The client's selection flags (set_sel_sync, get_sel_sync_path_list).
enum sel_sync_flags : int32_t {
  kSelSyncCompareLoaded = 1,  // listing: ask the server for the tree
  kSelSyncApplyNow = 2,       // listing: from the journal
  kSelSyncCancel = 4,
  kSelSyncClear = 8,
};

// Request bytes of the cloud-tree requests.
inline constexpr uint8_t kTreeOfFolder = 0;
inline constexpr uint8_t kTreeOfFile = 2;
inline constexpr uint8_t kTreeOfSelection = 5;

// Locale texts of the cloud-file operations' tips.
enum cloud_tip_text : int32_t {
  kTipUnreadableSource = 15808,
  kTipUploadTitle = 15809,
  kTipExcludeChanged = 15810,
  kTipIncludeChanged = 15811,
  kTipChangedDetail = 15812,
  kTipSkippedTitle = 15813,
  kTipSkippedDetail = 15814,
  kTipAsideFailedBefore = 15817,
  kTipAsideFailedMiddle = 15818,
  kTipAsideFailedAfter = 15819,
  kTipFileExists = 15820,
  kTipFolderExists = 15821,
};

// Upload requests go to the change intake in batches of this many.
inline constexpr size_t kUploadBatchSize = 200;
// The shell's answer when no program is associated with a file's type.
inline constexpr int32_t kOpenNoAssociation = 31;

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
  // The deferred selection's local copies, once the journal of the opened
  // databases can tell what changed: the synced, unchanged files of the
  // folders still excluded are deleted (their folders when that empties
  // them); the list is emptied. True.
  bool apply_deferred_exclusions();

  // --- Listing rows (any thread unless said otherwise) ---

  // The client's row of `entry` against `root`, the record of the listed
  // folder.
  cloud_item make_item(const file_journal_entry& entry,
                       const file_journal_entry& root);
  // The rows of the children of `folder` to list: cloud-only ones, or every
  // one when the folder is kept off this computer.
  void build_items(const file_journal_entry& folder,
                   bool parent_excluded,
                   std::vector<cloud_item>* out);
  // The client's listing of `folder`: stores it as the listed folder and
  // fills *out (empty when the journal has no record of it).
  void list_folder(const file_journal_entry& folder,
                   std::vector<cloud_item>* out);
  void set_root(const server_path& path);
  std::u16string get_root();
  void set_ready() { ready_.store(true); }
  bool ready() const { return ready_.load(); }
  bool listing_ready() { return ready() && started(); }
  // `path` is handled on the cloud side (kept off this computer or not yet
  // downloaded).
  bool is_cloud_path(const server_path& path);
  bool has_local_path(const server_path& path);
  // The parent of a local or server path in UTF-8 ("\" wins over "/").
  static void parent_path_utf8(const std::u16string& path, std::string* out);
  // A visible file with an ignored name is never uploaded.
  static bool is_refused_source(const file_request& item);
  static bool is_unreadable_source(const local_path& path);

  // --- Deletion, opening, downloads into a folder (sync thread) ---

  // Deletes what the client selected: local copies with local changes of
  // excluded paths go to the change intake (waiting in the deleted-excluded
  // set for their commit), others from the disk; the paths that are only in
  // the cloud are left to the web request (remote-delete list). True when
  // the hand-over to the web request may happen at once.
  bool delete_cloud_files(std::vector<std::u16string> paths);
  std::vector<std::u16string> remote_delete_list() const {
    return *remote_delete_list_;
  }
  std::set<server_path>* deleted_excluded_set() {
    return deleted_excluded_list_.get();
  }
  // Opens the first path (a cached copy, else downloaded into the cache
  // first) or, with a target folder, downloads every path into it.
  void cache_cloud_files(std::vector<std::u16string> paths,
                         const std::u16string& target);
  // The download queue (redownload_op values 1, 3, 4, 5).
  void download_queue(std::vector<std::u16string>* paths,
                      std::vector<download_op>* ops,
                      uint32_t op);
  void start_next_download();
  void on_download_tree_result(int32_t error,
                               const tree_reply& reply,
                               bool failed);
  // A download into the cache of cloud-only copies ended (download thread).
  bool on_open_download_done(const server_path& path,
                             const local_path& copy,
                             bool open,
                             bool count_in_cache);
  bool download_busy() const { return download_busy_; }
  bool download_retry_running() const { return download_retry_running_; }
  const std::vector<std::u16string>& queued_downloads() const {
    return download_queue_;
  }

  // --- Uploads into cloud folders ---

  // Sync thread: drops the sources whose name meets an item of the other
  // kind in the destination, then posts UploadFileToCloud.
  void CheckConflict(std::vector<std::u16string> sources,
                     const std::u16string& destination);
  // Any thread: turns the sources into change requests whose data is read
  // where it lies. Always true.
  bool UploadFileToCloud(std::vector<std::u16string> sources,
                         const std::u16string& destination);
  void make_request(const std::vector<std::u16string>& sources,
                    const std::u16string& destination,
                    std::vector<file_request>* requests);
  // Links uploaded folders that carried a share marker to their namespace.
  void apply_share_markers(
      std::vector<std::pair<local_path, server_path>> markers);
  // A new cloud file from a built-in template (sync thread).
  void add_cloud_file(const server_path& path, int32_t kind);
  void reupload_file(const file_journal_entry& entry);

  // --- Selection changes (sync thread) ---

  void set_sel_sync(int32_t flags, std::vector<std::u16string> list);
  void convert_to_cloud(int32_t value, std::vector<std::u16string> paths);
  void convert_to_sync(int32_t value, std::vector<std::u16string> paths);
  void collect_sibling_folders(const path_list& selection, path_list* siblings);
  // Brings the folders back (moving an existing local folder aside first);
  // the ones that cannot come back leave `list` and go back to the cloud.
  bool re_sync_dir(path_list* list, int32_t kind);
  void re_sync_pending();
  void get_sel_sync_path_list(const std::u16string& path, int32_t flags);
  void on_sel_sync_tree(int32_t error, const tree_reply* reply, bool failed);
  // The dispatcher's answer to a request of request_redownload_tree, routed
  // by its request byte.
  void on_selsync_tree_result(int32_t error,
                              const tree_reply& reply,
                              bool failed);
  void queue_local_delete(const server_path& path);
  bool sel_listing_outstanding() const { return sel_listing_outstanding_; }
  const path_list& deferred_exclude_list() const {
    return deferred_exclude_list_;
  }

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
  // True when no folder is excluded: neither full cloud nor a listed
  // folder. Asked first by the tests of every path (the start-up scan and
  // a listing's hand-over ask one a record), so that they neither copy the
  // list nor make the path's forms.
  bool nothing_excluded();
  // `path` in server form; false for a local path outside the sync folder.
  bool server_form(const server_path& path, server_path* out) const;

  // Drops from *list every path that is not free of local changes; true
  // when any was dropped.
  bool drop_changed(path_list* list);
  void tip(int32_t first, int32_t second);
  void delete_step(const file_journal_entry& entry,
                   std::vector<file_request>* requests);
  void walk_delete(const file_journal_entry& entry,
                   std::vector<file_request>* requests);
  // Each folder of `folders` has left the sync: the downloads of the files
  // at and below it (journal states 4, 5) are cancelled for good, which
  // takes their side files away.
  void cancel_downloads_below(const path_list& folders);
  void cancel_downloads_in(const file_journal_entry& entry);
  void open_copy(const local_path& copy);
  void post_requests(std::vector<file_request>* requests);

  // --- Members of the cloud-file operations ---
  path_list to_cloud_list_;
  path_list to_local_list_;
  std::vector<std::u16string> download_queue_;
  std::vector<std::u16string> open_list_;
  std::vector<std::u16string> pending_renames_;  // guarded by renames_lock_
  std::vector<std::u16string> cloud_paths_;
  bool download_busy_ = false;
  std::map<std::u16string, download_op> download_targets_;
  std::atomic<bool> ready_{false};
  // The local changes of excluded paths whose deletion waits for a commit
  // (CPlexa edits it in place on the sync thread).
  std::unique_ptr<std::set<server_path>> deleted_excluded_list_;
  std::unique_ptr<std::vector<std::u16string>> remote_delete_list_;
  path_list deferred_exclude_list_;
  std::u16string listed_folder_;  // guarded by listed_lock_
  std::vector<std::u16string> converted_paths_;
  std::u16string selection_list_folder_;
  std::atomic<bool> full_cloud_{true};

  bool sel_listing_outstanding_ = false;
  bool download_retry_running_ = false;
  platform::one_shot_timer download_retry_;

  std::mutex renames_lock_;
  std::mutex listed_lock_;
};

}  // namespace engine
