// file_change_transaction: the engine's single intake for changes of local
// files. Engine parts that learn that a local path was added, changed or
// removed (the dispatcher after a commit, the upload pipeline, the
// cloud-file operations, the hashing completion, the start-up tree
// comparison) hand it batches of file_request. For each request it builds
// journal items (local_add_item, local_delete_item) for the journal helpers,
// withdraws transfers the change makes obsolete, and tells the file change
// manager and the dispatcher which paths changed.
//
// Changes arrive only as these batches: from those parts, from the folder
// watcher (folder_watcher.h, add_watched_changes) and from the start-up scan
// (dirtraverse.h). Until the first scan has completed, add_requests only
// queues, keeping the newest request per path in the order of last
// arrival; the scan's completion processes the whole queue at once, with
// the unchanged-file check (a file whose size and time are those of its
// committed record brings nothing new).
//
// Removing a folder removes its journalled subtree: one delete item per
// path, the deepest first (reverse key order), never two for one path in a
// batch. A removal inside a folder excluded by selective sync is no change
// to send, unless it comes with a source file.
//
// It also starts and stops the scan thread and takes its results (downloads
// to queue, shares whose folder is gone, share folders found on disk),
// refreshes folder records on the dispatcher's request, and keeps a
// delayed-removal list: a path given to delete_later is removed if it
// appears within five ticks of 5 s.
//
// The queue and the delete check are hash maps, so a first scan of 100,000
// queued changes stays linear.
//
// Thread-safety: lives on the sync thread; every method runs there (the
// scan thread's results arrive as posted tasks). It holds no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/database/file_journal_entry.h"
#include "engine/database/sync_path.h"
#include "engine/scan/file_request.h"
#include "platform/base/timer.h"

namespace engine {

class comp_tree;
class dirtraverse;
class scan_links;

class file_change_transaction {
 public:
  static constexpr uint64_t kDeleteTickMs = 5000;
  static constexpr uint32_t kDeleteMaxTries = 4;  // then a fifth, last tick

  // The engine's intake, made on first use (engine_singleton), over the
  // engine's journal and scan thread.
  static file_change_transaction* GetInstance();

  // Over `tree` and `scanner` (null: the engine's singletons). Not owned.
  explicit file_change_transaction(comp_tree* tree = nullptr,
                                   dirtraverse* scanner = nullptr);
  ~file_change_transaction();
  file_change_transaction(const file_change_transaction&) = delete;
  file_change_transaction& operator=(const file_change_transaction&) = delete;

  // The neighbours; null restores the neutral links. Not owned.
  void set_links(scan_links* links);

  // The intake: queued before the first scan completes, else processed
  // now. Direct callers pass check_unchanged false.
  void add_requests(std::unique_ptr<std::vector<file_request>> batch,
                    bool check_unchanged);
  // The folder watcher's requests: as add_requests with the unchanged test
  // (the engine's own writes, a download placed or given its times, bring
  // nothing new), and a folder's removal is stale, as a file's is, once the
  // folder is back (made again since the watcher looked).
  void add_watched_changes(std::unique_ptr<std::vector<file_request>> batch);
  // The tree comparison's requests: processed now, without the staleness,
  // selective-sync and unchanged tests and without subtree collection, in
  // their order, kDetectedSlice at a time (each slice's items go to the
  // journal, then its paths to the change manager, before the next slice is
  // built): the first scan of a large folder finds every file, and only one
  // slice's items are held at once.
  static constexpr size_t kDetectedSlice = 1000;
  void apply_detected_changes(std::unique_ptr<std::vector<file_request>> batch);
  // The scan's end: forgets the records of `filtered` (with their subtrees)
  // and processes the queue.
  void on_scan_complete(std::unique_ptr<std::vector<server_path>> filtered);
  // New local halves for the folder records of `paths` (the list stays the
  // caller's).
  void refresh_directories(const std::vector<server_path>& paths);

  // Results of the scan thread.
  void queue_cache_downloads(std::unique_ptr<std::vector<server_path>> paths,
                             std::unique_ptr<std::vector<CacheDLInfo>> infos);
  void queue_downloads(std::unique_ptr<std::vector<server_path>> paths);
  void remove_missing_shares(std::unique_ptr<std::vector<server_path>> paths);
  void check_added_shares(std::unique_ptr<std::vector<local_path>> folders);

  // Removes `path` (one file) if it appears within the next five ticks.
  void delete_later(const local_path& path);
  // One tick of the delayed removal.
  void on_delete_timer();

  // Starts the scan of `root` (one per start), then tells the selective-sync
  // observers; stop_scan waits for a running scan to end.
  // `before_listing` as dirtraverse::start's.
  void start_scan(
      const local_path& root,
      std::function<void(const server_path&)> before_listing = {});
  void stop_scan();
  dirtraverse* scanner();

  bool scan_done() const { return scan_done_; }
  // The queued requests in the order they will be processed.
  std::vector<file_request> pending() const;
  size_t delete_later_count() const {
    return removal_.delete_later_list.size();
  }
  bool delete_timer_running() const {
    return removal_.delete_timer.is_running();
  }

 private:
  struct delete_later_entry {
    local_path path;
    uint32_t tries = 0;
  };
  // The items and changed paths of one batch.
  struct batch_items {
    std::vector<local_add_item> adds;
    std::vector<local_delete_item> deletes;
    std::vector<server_path> changed;
    std::unordered_set<std::string> deleted_hashes;
  };

  comp_tree& tree() const;
  scan_links& links() const;
  void flush_pending();
  void process_requests(std::vector<file_request>& batch, bool check_unchanged);
  // False when the request is stale (dropped).
  bool process_request(const file_request& request,
                       const server_path& server,
                       batch_items* items,
                       bool check_unchanged);
  void hand_over(batch_items* items, bool force);
  local_add_item make_add_item(const file_request& request,
                               const server_path& server,
                               const file_journal_entry* entry) const;
  void add_delete_item(const server_path& path, batch_items* items);
  void withdraw_transfers(const server_path& path);
  bool unchanged(const file_journal_entry& entry, const local_add_item& item);

  comp_tree* tree_;
  dirtraverse* scanner_;
  scan_links* links_;

  // The queue before the first scan: newest request per path, in order of
  // last arrival, with an index by path.
  std::list<file_request> pending_;
  std::unordered_map<std::u16string, std::list<file_request>::iterator>
      pending_index_;
  bool scan_done_ = false;

  // The delayed removal: its timer runs while the list is not empty.
  struct {
    platform::repeating_timer delete_timer;
    std::vector<delete_later_entry> delete_later_list;
  } removal_;
};

}  // namespace engine
