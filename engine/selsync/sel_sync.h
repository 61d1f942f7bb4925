// sel_sync: the engine's selective-sync state. The ignore list names the
// cloud folders kept off this computer; the to-update list and the
// re-download queue name the folders taken out of it whose cloud content
// still has to come down. The lists are stored in the account's file cache
// ("selective_sync_ignore_list", "selective_sync_to_update_list", through
// DatabaseSync); earlier generations kept them in "pref.db", from where
// take_over_pref_lists moves them once.
//
// The list operations used when the user changes the selection are here
// too: the order of server paths, the reduction of a list to its top-most
// folders, the difference of two selections and the containment test.
//
// The re-download queue brings re-included folders down one at a time: the
// journal forgets what it held below the folder, the local folder is made,
// and the server's tree of the folder is asked for (selsync_links); a
// failed request is asked again after 120 seconds (error 56 with result
// 10723 counts as done). The queue is stored after every change.
//
// cloud_oper (cloud_oper.h) derives from this class; the engine works with
// its one instance.
//
// Thread-safety: every operation runs on the thread of its caller, which in
// the engine is the sync thread (the retry timer needs its message loop);
// update_list_item alone takes the object's lock. The observer list is
// process-wide and may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/selsync/selsync_links.h"
#include "platform/base/timer.h"

namespace engine {

using path_list = std::vector<std::u16string>;

// The selective-sync observers: told the ignore list after it changed and
// after the configuration was loaded, on the thread that did it.
class SelSyncObserver {
 public:
  virtual void OnSelSyncListChanged(const path_list& ignore_list) = 0;
  virtual void OnSelSyncListLoaded(const path_list& ignore_list) = 0;

 protected:
  virtual ~SelSyncObserver() = default;
};

// The process-wide observer list. Observers are called in registration
// order on a copy of the list; one removed during a walk is not called
// after its removal.
class selsync_observers {
 public:
  static void add(SelSyncObserver* observer);
  static void remove(SelSyncObserver* observer);
  static void notify_changed(const path_list& ignore_list);
  static void notify_loaded(const path_list& ignore_list);
};

// One entry of the local copies waiting to be deleted.
struct delete_record {
  std::u16string path;
  std::string tag;
  uint32_t number = 0;
  uint8_t flag = 0;
};

// One node of the folder tree sent to the client's selective-sync window.
struct sel_sync_item {
  uint32_t id = 0;
  uint32_t parent_id = 0;
  std::u16string name;
  uint8_t selected = 1;

  friend bool operator==(const sel_sync_item&, const sel_sync_item&) = default;
};

// The caption of the tree's root item: the user's whole cloud space.
inline constexpr char16_t kSelSyncRootCaption[] = u"我的云盘";

// Operations of the re-download queue (redownload_queue).
enum redownload_op : uint32_t {
  kQueueAdd = 1,
  kQueueRemove = 2,
  kQueuePeek = 3,
  kQueueFinished = 4,
  kQueueRetry = 5,
};

// The retry delay of a failed tree request.
inline constexpr uint64_t kRedownloadRetryMs = 120000;
// A failed request that counts as done: error 56 with this result code.
inline constexpr int32_t kRedownloadServerError = 56;
inline constexpr int32_t kRedownloadGoneResult = 10723;
// The locale text naming a folder set aside before one of its name comes
// down.
inline constexpr int32_t kAsideLabelId = 10156;

class sel_sync {
 public:
  sel_sync();
  sel_sync(const sel_sync&) = delete;
  sel_sync& operator=(const sel_sync&) = delete;

  // The engine parts this object uses; null restores the standalone links.
  // Not owned.
  void set_links(selsync_links* links);
  selsync_links& links() const;

  // Called by the queue in place of store_ignore_list for a finished folder
  // of a caller of kind 2. Empty here.
  virtual void on_ignore_list_changed();
  // Hook for the cloud-file operations; empty here.
  virtual void on_delete_queue_drained();

  // --- Lists ---

  // Stores the ignore list (DatabaseSync); when that worked, tells every
  // observer. The store's answer.
  bool store_ignore_list();
  // Empties the ignore list and stores it; true.
  bool clear_ignore_list();
  // Under the lock: `path` (exact text) removed when `add` is false and it
  // is present, appended when `add` is true and it is absent, then stored;
  // otherwise nothing. True.
  bool update_list_item(std::u16string path, bool add);
  // Adds the entries of `list` the to-update list lacks and stores the
  // to-update list; the store's answer.
  bool merge_to_update_list(const path_list& list);
  // Takes the lists "pref.db" still holds: when either is not empty both
  // replace the ignore and the to-update list and the answer is false;
  // true, changing nothing, when both are empty.
  bool take_over_pref_lists();

  // --- List operations ---

  // *list = the non-empty parts of `text` split at "|", in order.
  static void parse_path_list(const std::u16string& text, path_list* list);
  // *out = the UTF-8 form of every non-empty entry, each followed by "|".
  static void join_path_list(const path_list& list, std::string* out);
  // Erases the first entry equal to `path` ignoring case.
  static void remove_path_ignore_case(path_list* list,
                                      const std::u16string& path);
  // Sorts the list (path_order_less) and keeps its top-most folders.
  static void normalize_list(path_list* list);
  // Turns a new and an old selection into the newly excluded folders (left
  // in *added) and the folders no longer excluded (left in *removed).
  static void diff_ignore_lists(path_list* added, path_list* removed);
  // The order of server paths: a folder right before its descendants.
  static bool path_order_less(std::u16string a, std::u16string b);
  // `path` is an excluded folder or lies inside one.
  bool is_under_ignore_list(const std::u16string& path) const;
  // Descending path order (a folder's contents before the folder).
  static bool delete_record_greater(delete_record a, delete_record b);

  // Equality ignoring case (every code unit upper-cased on its own).
  static bool equals_ignore_case(const std::u16string& a,
                                 const std::u16string& b);
  // `path` lies under `folder`, component by component ("/" and "\" both
  // separate), compared exactly; never under itself.
  static bool lies_under(const std::u16string& path,
                         const std::u16string& folder);
  // The containment test of the whole engine: `path` is `folder` or lies
  // inside it, after both were made lexically absolute ("." and ".."
  // resolved, "\" made "/", repeated separators folded), comparing A-Z
  // without case and every other code unit exactly. Any length.
  static bool path_in_folder(const std::u16string& path,
                             const std::u16string& folder);
  // The first entry of `list` that holds `path` (path_in_folder).
  static bool path_in_folder_list(const std::u16string& path,
                                  const path_list& list,
                                  std::u16string* matched = nullptr);

  // --- Re-download queue ---

  void redownload_queue(path_list* list, uint32_t op, int32_t kind);
  void start_next_redownload();
  // The dispatcher's answer for the front folder's tree request; `has_reply`
  // false stands for a request that produced no reply record.
  void on_redownload_tree_result(int32_t error,
                                 bool has_reply,
                                 int32_t result_code,
                                 bool failed,
                                 int32_t kind);
  void set_retry_timer(bool start);
  void on_retry_timer();
  void drop_queued_under(const std::u16string& path);
  bool forget_journal_below(const std::u16string& path);
  // A free name beside `local` for what exists there, or `local` itself.
  void make_aside_path(std::u16string* out, const std::u16string& local);

  // --- Folder tree for the client ---

  void build_tree_list(path_list* paths,
                       std::vector<sel_sync_item>* items,
                       bool sort) const;
  // Appends every folder below `path` the journal knows, depth first; false
  // when the journal has no record of `path`.
  bool collect_folders_below(const std::u16string& path, path_list* out);

  // Set on the sync thread, read by the client's listing on its own.
  void start() { _started.store(true); }
  void stop() { _started.store(false); }
  bool started() const { return _started.load(); }

  // Read access for the engine's parts and tests.
  const path_list& ignore_list() const { return _ignoreList; }
  const path_list& to_update_list() const { return _toUpdateList; }
  const path_list& redownload_list() const { return _reDownloadList; }
  bool redownload_busy() const { return _reDownloadBusy; }
  bool retry_timer_running() const { return _retryTimerRunning; }

 protected:
  ~sel_sync();

  path_list _ignoreList;
  path_list _toUpdateList;
  path_list _reDownloadList;
  path_list _pendingSelection;
  std::atomic<bool> _started{false};
  bool _reDownloadBusy = false;
  bool _deferredApply = false;
  uint32_t _selSyncFlags = 0;
  std::vector<delete_record> _deleteQueue;
  bool _retryTimerRunning = false;
  platform::one_shot_timer _retryTimer;
  std::recursive_mutex _lock;

 private:
  void store_queue();
  selsync_links* links_;
};

}  // namespace engine
