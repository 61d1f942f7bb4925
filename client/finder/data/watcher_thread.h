// watcher_thread: keeps the browser's listing of the shown folder up to
// date. It watches the folder with inotify, reduces the stream of changes
// to additions, removals and renames of the folder's own entries, and hands
// them in batches to the folder data provider, its owner.
//
//   watcher_thread watcher(provider);         // the thread "tavsync_watcher"
//   watcher.SetWatchPath(u"/home/u/Sync/docs/");  // UI thread, cheap
//
// What is watched: the shown folder (entries created, deleted, moved in or
// out; a move inside it is one rename, its two halves paired by the
// kernel's cookie, an unpaired half is a removal or an addition), and the
// folder itself and each of its ancestors for their removal or move. Each
// SetWatchPath moves the watch to the new folder; sub-folders are not
// watched.
//
// A batch (the changes one read returns) is dropped while the provider is
// in search mode or shows a folder kept off the disk. Otherwise its changes
// are filtered by the shown folder and coalesced into the queue: a create
// and delete of one entry cancel out, renames a->b->c make one a->c, a
// rename back makes nothing. The queue is delivered to the provider 300 ms
// after the read, on the provider's thread: an addition as
// QueueItem(path, true, "", false, false), a rename as
// QueueItem(new, false, old, false, true), a removal as
// QueueRemovedItem(path) while the provider has an observer.
//
// The shown folder or an ancestor removed or moved: the open browser is
// asked to check its location (Finder::RecheckActiveFolder, UI thread) and,
// for an ancestor, the queue is emptied. The kernel's queue overflowing:
// the queue is emptied and the open browser reads its folder again
// (Finder::RefreshActiveView) rather than losing the changes.
//
// Thread-safety: SetWatchPath from any thread (it takes the shown-folder
// lock only and never waits for the watcher); the queue lock may be held
// while the shown-folder lock is taken, never the reverse. The destructor
// stops and joins the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FolderDataProvider;

// One queued change.
struct WatcherAction {
  static constexpr int kAdded = 1;
  static constexpr int kRemoved = 2;
  static constexpr int kRename = 45681354;  // ours, never the system's

  int action = 0;
  std::u16string path;      // the new path of a rename
  std::u16string old_path;  // a rename's former path
};

class watcher_thread {
 public:
  // The change kinds of one record, as handle_monitor_action reads them.
  enum class Change {
    kAdded = 1,
    kRemoved = 2,
    kModified = 3,
    kRenamedOld = 4,
    kRenamedNew = 5,
  };

  explicit watcher_thread(FolderDataProvider* owner);
  ~watcher_thread();
  watcher_thread(const watcher_thread&) = delete;
  watcher_thread& operator=(const watcher_thread&) = delete;

  // Ends and joins the thread (the destructor does it too); the queue and
  // the deliveries already posted stay valid until the object goes.
  void Stop();

  // The folder shown in the browser, ending in "/".
  void SetWatchPath(const std::u16string& folder);

  // One record of a read (the watcher thread; tests): `path` is a full
  // path. A removal or move of the shown folder or an ancestor asks for
  // the location check; the rest goes through AddAction.
  void HandleChange(Change change, const std::u16string& path);
  // Delivers the queue to the owner (the provider's thread).
  void PostActions();
  // The kernel's queue overflowed: the queue is emptied and the open
  // browser reads its folder again (the watcher thread; tests).
  void HandleOverflow();

  // Readers (tests).
  std::vector<WatcherAction> queued_actions() const;
  std::u16string current_folder() const;
  // The folder whose watches are in place (set once they are).
  std::u16string watched_folder() const;
  // Reads the watcher finished (each a batch, delivered or dropped).
  uint64_t batches_read() const { return batches_read_.load(); }
  // Location checks and re-reads asked for.
  int location_checks() const { return location_checks_.load(); }
  int rereads() const { return rereads_.load(); }
  // Actions handed to the provider so far.
  uint64_t actions_delivered() const { return delivered_.load(); }
  // Deliveries posted (each due 300 ms after it was posted).
  uint64_t deliveries_scheduled() const { return scheduled_.load(); }

 private:
  void Run();
  void AddAction(WatcherAction action);  // queue lock held
  void PostLocationCheck();
  void OpenPending(const std::u16string& folder);
  void CloseWatches();
  // Reads what the kernel has; false when the descriptor failed.
  bool ReadBatch();
  void ScheduleDelivery();

  FolderDataProvider* const owner_;
  std::atomic<bool> stop_{false};
  int inotify_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd: a new folder, or stop

  mutable std::mutex folder_lock_;
  std::u16string current_folder_;  // guarded by folder_lock_
  std::u16string pending_folder_;  // guarded by folder_lock_
  bool has_pending_ = false;       // guarded by folder_lock_

  // Watcher thread only (but for the reader, under folder_lock_).
  std::u16string watched_folder_;  // without the trailing "/"
  int folder_watch_ = -1;
  std::map<int, std::u16string> ancestor_watches_;  // descriptor -> path
  std::vector<char> buffer_;
  std::u16string old_name_;

  mutable std::mutex queue_lock_;
  std::list<WatcherAction> queue_;  // guarded by queue_lock_

  std::atomic<uint64_t> batches_read_{0};
  std::atomic<int> location_checks_{0};
  std::atomic<int> rereads_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> scheduled_{0};
  std::thread thread_;
};
