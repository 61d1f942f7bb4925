// folder_watcher: the sync folder watched while the engine runs, so that a
// file saved, edited, renamed or removed there reaches the change intake
// without a new start. It is one more source of the intake's batches of
// file_request (file_change_transaction::add_watched_changes), beside the
// engine parts that learn of local changes and the start-up scan: the
// intake stays the single way in, with its queue until the start-up scan
// completes and its newest-request-per-path rule.
//
// On a thread of its own ("folder_watch"), never on the sync thread's time:
//   1. start() watches every folder of the sync folder (platform::
//      folder_watch, inotify), by the scan's rules: the cache folder,
//      ignored names, links, other spellings of a name and folders kept off
//      the disk are not walked. Then `ready` runs, and the engine starts its
//      scan: a change made after a folder is watched is told, one made
//      before is found by the scan, nothing falls between the two. With
//      `options::ready_at_open` the scan runs beside the set-up instead:
//      `ready` runs once the watch is open, the set-up walks in the scan's
//      order (depth first, each folder's items by key), and the scan asks
//      wait_watched() before it lists each folder, so that the same holds
//      per folder while the two walks overlap.
//   2. A notice marks its path unsettled. A path is handed over once it has
//      been still for the settle time (a write, a rename and a close of one
//      save are one change, and a file being written is hashed once, after
//      its last write), or after the longest wait even while it still
//      changes (then again once it settles).
//   3. Handing a path over asks the tree comparison what is there now
//      (tree_comparison::examine_path): a file, a folder, a removal, or
//      nothing (a link, an ignored name, a file the engine itself placed,
//      whose size and time are its record's). A folder that appeared (made,
//      moved in, renamed to), or whose watch was lost, is walked by the
//      comparison of its subtree with the journal, which watches each of
//      its folders before reading it and gives its contents as requests;
//      notices below such a folder wait with it.
//   4. Each round's requests go to the intake on the sync thread as one
//      batch; the intake tests each again there (a stale request, a
//      download under way, a file unchanged against its record).
//
// Moves. The halves of a move carry one cookie: a folder renamed within the
// sync folder keeps its watches under its new path. A half without its
// pair within a few milliseconds is a move out (the folder's watches are
// dropped) or in (its folder is watched and walked).
//
// Trouble is never silent (each told once per start through
// scan_links::folder_watch_trouble, and logged):
//   - the kernel's notices overflowed (fs.inotify.max_queued_events): the
//     whole folder is compared again once the flood has settled;
//   - a folder's watch was lost (its file system unmounted): the folder is
//     compared again and watched anew;
//   - the watch limit is reached (fs.inotify.max_user_watches): the folders
//     without a watch are compared again every rescan period, and watched
//     as soon as watches are free;
//   - no watcher could be made (fs.inotify.max_user_instances): the whole
//     folder is compared again every rescan period.
//
// busy() is true while anything waits here: the set-up, notices in the
// kernel's queue not read yet or being read, an unsettled path, a round
// being handed over, or a batch the intake has not taken yet. The status is
// not "up to date" while it is: a change the kernel has told is never
// missed, from the moment the call that made it returned.
//
// Thread-safety: start(), stop() and the posted batches run on the sync
// thread (tests: on their own loop); the watcher's own state lives on its
// thread; busy(), holds() and the counts may be read from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/scan/file_request.h"
#include "platform/base/clock.h"
#include "platform/fs/folder_watch.h"
#include "platform/sync/event.h"

namespace engine {

class comp_tree;
class file_change_transaction;
class scan_links;
class tree_comparison;

class folder_watcher final : private platform::clock_observer {
 public:
  struct options {
    uint64_t settle_ms = 1500;    // "plexa"/"watch_settle_ms"
    uint64_t max_wait_ms = 30000; // "plexa"/"watch_max_wait_ms"
    uint64_t rescan_ms = 60000;   // "plexa"/"watch_rescan_ms"
    // Stand-ins for the system's limits ("watch_limit", "watch_queue_limit").
    platform::folder_watch::limits limits;
    // `ready` runs once the watch is open, before the set-up's walk (see
    // step 1 above); else once every folder is watched.
    bool ready_at_open = false;
  };
  // The kinds of trouble told (as the client's folder notices' kinds).
  static constexpr uint32_t kTroubleWatchLimit = 60;
  static constexpr uint32_t kTroubleOverflow = 61;
  static constexpr uint32_t kTroubleWatchLost = 62;
  static constexpr uint32_t kTroubleNoWatcher = 63;

  // The engine's watcher, made on first use (engine_singleton).
  static folder_watcher* GetInstance();

  // Over the given parts (null: the engine's singletons). Not owned.
  explicit folder_watcher(comp_tree* tree = nullptr,
                          file_change_transaction* intake = nullptr);
  // Stops a running watcher first.
  ~folder_watcher();
  folder_watcher(const folder_watcher&) = delete;
  folder_watcher& operator=(const folder_watcher&) = delete;

  // The neighbours; null restores the neutral links. Not owned; set while
  // the watcher is stopped.
  void set_links(scan_links* links);

  // Starts watching `root` (a trailing "/" dropped); `ready` runs on the
  // watcher's thread once every folder is watched, with the run's number.
  // Answers that number (never 0), or 0 when running already or `root` is
  // empty.
  using ready_fn = std::function<void(uint64_t run)>;
  uint64_t start(const local_path& root, const options& o, ready_fn ready);
  // Ends the watching and waits for the thread; batches posted before and
  // not yet taken are dropped when they come.
  void stop();
  // The running watcher's number; 0 while stopped.
  uint64_t run() const { return run_.load(); }
  // Returns once `folder` is watched by the start's set-up, or the set-up
  // is over (every folder it could watch is watched; it never reaches
  // `folder`), or none runs: the scan may list `folder` then. Any thread
  // but the watcher's.
  void wait_watched(const server_path& folder) const;

  bool busy() const;
  // For tests: `path` waits to settle (or lies in a folder that waits).
  bool holds(const server_path& path) const;
  size_t watch_count() const;

  // Folders that could not be listed (their mode, an error of the file
  // system): the start's scan hands them here (any thread), and the
  // watcher's own walks add theirs. Each is walked again when its mode
  // changes, when a walk of a folder above it runs, and on its own, 2 s
  // after it was found, then after twice as long each time, up to the
  // rescan period; a walk that lists it takes it off. While one waits the
  // sync cannot be called up to date: unreadable_count() counts it among
  // what cannot be synced.
  void unreadable_found(const std::vector<server_path>& folders);
  size_t unreadable_count() const { return unreadable_count_.load(); }

 private:
  struct pending {
    uint64_t first_ms = 0;
    uint64_t due_ms = 0;
    bool is_dir = false;
    bool walk = false;  // a folder to compare (made, moved in, lost)
  };
  struct move_half {
    server_path path;
    bool is_dir = false;
  };

  void on_clock_changed() override;
  bool going() const { return going_.load(std::memory_order_relaxed); }
  void thread_main(uint64_t run, ready_fn ready);
  std::string local(const server_path& path) const;
  scan_links& links() const;

  // Watches `top` and every folder below it that the scan walks, in the
  // scan's order.
  void watch_tree(const server_path& top);
  // The set-up's walk is over (ended or stopped): wait_watched() returns.
  void end_set_up();
  // Watches one folder; a refusal for the limit marks it unwatched.
  void watch_one(const server_path& folder);
  void drop_watches(const server_path& folder);
  void rename_watches(const server_path& from, const server_path& to);
  void forget_watch(int32_t watch);

  void read_notices();
  void handle(const platform::watch_notice& notice);
  // Marks `path` unsettled (or the folder it waits in); `due_now` hands it
  // over at the next round.
  void touch(const server_path& path, bool is_dir, bool walk,
             bool due_now = false);
  void resolve_moves();
  void rescan_unwatched(uint64_t now);
  // Walks again the unreadable folders whose time has come.
  void retry_unreadable(uint64_t now);
  bool is_unreadable(const server_path& folder) const;
  // A walk of `folder` ended: what it could not list waits anew (longer
  // each time), what it listed no longer waits.
  void walked(const server_path& folder,
              const std::vector<server_path>& unlisted);
  // `folder` (and what lies below it) is gone or no folder now.
  void forget_unreadable(const server_path& folder);
  void hand_over(uint64_t now);
  void walk(const server_path& folder, std::vector<file_request>* batch);
  void post(std::vector<file_request> batch, uint64_t run);
  uint32_t time_to_next(uint64_t now) const;
  void tell(uint32_t kind, const server_path& folder);
  void publish_count();

  comp_tree* tree_;
  file_change_transaction* intake_;
  scan_links* links_;

  std::thread thread_;
  std::atomic<bool> going_{false};
  std::atomic<uint64_t> run_{0};
  uint64_t last_run_ = 0;
  platform::event wake_{platform::event::auto_reset};
  std::atomic<bool> setting_up_{false};
  // The folders the set-up has watched, while it runs (ready_at_open).
  mutable std::mutex set_up_lock_;
  mutable std::condition_variable set_up_moved_;
  bool set_up_walking_ = false;                      // guarded by set_up_lock_
  std::unordered_set<std::u16string> set_up_done_;   // guarded by set_up_lock_
  std::atomic<bool> reading_{false};
  std::atomic<bool> handing_{false};
  std::atomic<size_t> unsettled_count_{0};
  std::atomic<int64_t> in_flight_{0};
  std::atomic<size_t> watches_{0};

  // The watcher thread's own (set up by start() before it runs).
  local_path root_;
  options opts_;
  platform::clock* clock_ = nullptr;
  std::unique_ptr<platform::folder_watch> watch_;  // set under watch_lock_
  mutable std::mutex watch_lock_;  // busy()'s reads of watch_ from any thread
  std::unique_ptr<tree_comparison> comparison_;
  std::atomic<bool> comparison_going_{true};
  std::unordered_map<int32_t, server_path> folder_of_;
  std::map<std::u16string, int32_t> watch_of_;
  std::unordered_set<int32_t> dropped_;  // ends that tell nothing new
  std::unordered_map<uint32_t, move_half> moves_;
  std::set<std::u16string> unwatched_;   // refused for the limit
  uint64_t next_rescan_ms_ = 0;
  std::set<uint32_t> told_;
  bool root_gone_told_ = false;
  size_t walks_ = 0;  // unsettled entries with `walk`
  std::set<std::pair<uint64_t, std::u16string>> due_;
  mutable std::mutex lock_;
  std::map<std::u16string, pending> unsettled_;  // guarded by lock_

  struct retry {
    uint64_t due_ms = 0;
    uint64_t step_ms = 0;
  };
  static constexpr uint64_t kFirstRetryMs = 2000;
  mutable std::mutex unreadable_lock_;
  std::map<std::u16string, retry> unreadable_;  // guarded by unreadable_lock_
  std::atomic<size_t> unreadable_count_{0};
};

}  // namespace engine
