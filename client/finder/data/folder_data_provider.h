// FolderDataProvider: the file browser's single source of item records.
//
//   FolderDataProvider* p = FolderDataProvider::GetInstance();
//   std::vector<FileItemInfo> items;
//   p->ListFolder(u"/home/u/Sync/docs", &items);     // UI thread
//   p->GetFiles(paths, false, generation);            // answers later
//
// ListFolder merges the engine's cloud-only entries of a folder
// (IPlexa2::GetCloudFileList) with the local folder: local folders by name,
// then the cloud entries in the engine's order (while cloud items are
// shown), then local files by name. A local entry that is also a cloud
// entry of the folder is listed once, as the cloud record; local entries
// the skip rule holds for (file_name_rules.h) are not listed and go to the
// hidden set. A folder that lies under a folder kept off the disk by
// selective sync lists no local entries.
//
// Cloud entries whose name is empty, ".", "..", holds "/" or is not
// terminated, or whose parent text has a ".." component, are dropped: they
// could not be placed on any file system. The skip rule is not applied to
// cloud entries.
//
// Details of listed items (states over the engine's socket, thumbnails) are
// made off the UI thread, by the provider thread "FolderDataProvider" and a
// pool of one worker "FolderDataProvider pool", and come back through the
// observer on the UI thread (docs/file_browser_items.md): each processed
// record with its state and thumbnail is routed to OnItemAdded,
// OnItemRemoved, OnItemChanged or the next OnItemsUpdated batch (every
// 300 ms, OnPreviewTimer); a re-query set is drained ten paths at a time
// every 1500 ms (DoTimer). The watcher of the shown folder (watcher_thread.h)
// and the cloud entries the engine adds and removes reach the workers
// through QueueItem and QueueRemovedItem. Timers and tick counts read the
// process's clock (platform/base/clock.h).
//
// Paths use "/"; folders end in "/". Paths compare exactly.
//
// Thread-safety: see each operation. Every shared member has its own lock;
// the cloud-entry lock is the only one held while another is taken (the
// show-cloud-items, extension-icon, current-folder and hidden-set locks and
// the state client's), never the reverse. Work crosses threads as posted
// tasks carrying copies and through the request queue with its event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/finder/data/file_item_info.h"
#include "interfaces/plexa.h"

class FileStatClient;
class QImage;
class ThumbnailCache;
class watcher_thread;
namespace platform {
class event;
class location;
class task_thread;
}  // namespace platform

// The engine's record of one cloud-only entry (1592 bytes, the layout of
// interfaces/plexa.h).
using CloudFileEntry = cloud_item;

// What the provider reports to the browser's view, on the UI thread.
class FolderDataObserver {
 public:
  virtual ~FolderDataObserver() = default;
  virtual void OnItemStat(const std::u16string& name,
                          const FileItemInfo& item) = 0;
  virtual void OnItemsUpdated(const std::vector<FileItemInfo>& items) = 0;
  virtual void OnItemAdded(const std::u16string& name,
                           const FileItemInfo& item) = 0;
  virtual void OnItemRemoved(const std::u16string& path) = 0;
  virtual void OnItemChanged(const std::u16string& name,
                             const FileItemInfo& item) = 0;
};

class FolderDataProvider {
 public:
  // The process's provider, made on the first call from any thread
  // (concurrent first callers wait for it); deleted by DestroyInstance at
  // shut-down.
  static FolderDataProvider* GetInstance();
  // Whether it has been made.
  static bool HasInstance();
  // Stops and deletes the provider (shut-down, tests); UI thread.
  static void DestroyInstance();

  // The observer (UI thread).
  void SetObserver(std::shared_ptr<FolderDataObserver> observer);
  std::shared_ptr<FolderDataObserver> GetObserver() const;

  // UI thread. Lists `path` into *items (emptied first); always true.
  bool ListFolder(const std::u16string& path, std::vector<FileItemInfo>* items);
  // UI thread. Asks for fresh records of `paths`; they come through the
  // observer. Empties the re-query set in any case.
  void GetFiles(const std::vector<std::u16string>& paths,
                bool at_front,
                uint64_t generation);
  // UI thread. A record from an engine entry; always true.
  bool FillCloudItem(const CloudFileEntry& entry, FileItemInfo* item);
  // Provider or worker thread. A record of the local path (or of the cloud
  // entry listed under it); the state over the engine's socket when
  // `query_state`. 0, or -1 when the attributes cannot be read.
  int FillLocalItem(const std::u16string& path,
                    FileItemInfo* item,
                    bool query_state);
  // UI thread. The cloud entries the engine added to or deleted from a
  // folder (the controller's operation items): an entry of the shown folder
  // is stored and queued (an addition), or dropped from the store and
  // queued as a removal. Entries of other folders change nothing.
  void AddCloudFile(const CloudFileEntry& entry);
  void DelCloudFile(const CloudFileEntry& entry);
  // UI thread. The state of one item over the engine's socket: OnItemStat
  // (its name, the record with the answer's low byte, or as it came when
  // the engine does not answer), whatever the shown folder.
  void GetItemStat(const FileItemInfo& item);

  // Provider thread. Queues one path for the workers: nothing outside
  // search mode when its folder is not the shown one; `old_path` (or
  // empty) the path before a rename.
  void QueueItem(const std::u16string& path,
                 bool added,
                 const std::u16string& old_path,
                 bool at_front,
                 bool query_state);
  // Provider thread. Queues a removal: OnItemRemoved(path).
  void QueueRemovedItem(const std::u16string& path);
  // Any thread: runs `work` on the provider thread after `delay_ms`; false
  // once the provider is stopping.
  bool PostProviderTask(const platform::location& from,
                        std::function<void()> work,
                        uint64_t delay_ms);
  // The watcher of the shown folder.
  watcher_thread* watcher() const { return watcher_.get(); }

  // UI thread: search mode (answers are then not filtered by the shown
  // folder); entering or leaving it drops every pending record.
  void SetSearchMode(bool on);
  // Any thread.
  bool IsSearchMode() const;
  // Any thread: the shown folder lies under a folder kept off the disk (set
  // by the last ListFolder).
  bool IsCloudOnlyFolder() const;
  // UI thread: "user_experience.finder.isvisible" of the profile (read
  // once, true without a profile).
  bool IsCloudItemsVisible();
  // UI thread: stores the flag (and the preference) and shows the open
  // browser's folder again (the sync folder when it is now hidden).
  void SetCloudItemsVisible(bool on);
  // UI thread: the engine is reachable, does not keep `path` off the disk,
  // and the path does not exist.
  bool IsMissingSyncedPath(const std::u16string& path);
  // UI thread: navigates the open browser's active view to `path`, or to
  // the sync folder when cloud items are hidden and `path` is kept off the
  // disk.
  void ShowFolderOrRoot(const std::u16string& path);

  // The account the thumbnail store belongs to changed: the store is
  // rebuilt for the signed-in account (UI thread).
  void CheckAccount();

  // The shown folder (ends in "/"); any thread.
  std::u16string current_folder() const;
  // The local entries the skip rule hid in the last listing; any thread.
  std::set<std::u16string> hidden_paths() const;
  // The cloud entries held for the shown folder (by full path); any thread.
  std::vector<std::u16string> cloud_entry_paths() const;
  // Records waiting for the worker; any thread.
  size_t queued_count() const;
  ThumbnailCache* thumbnail_cache() const { return thumbnail_cache_.get(); }
  FileStatClient* stat_client() const { return stat_client_.get(); }
  // Runs `task` on the provider thread and waits for it and for what it
  // queued there before (tests).
  bool FlushProviderThreadForTesting();
  // Waits until the workers have processed every queued record (tests).
  bool FlushWorkersForTesting();
  // Adds paths to the re-query set that DoTimer drains (tests: nothing in
  // the browser adds to it yet).
  void AddRequeryPathsForTesting(const std::vector<std::u16string>& paths);
  std::vector<std::u16string> requery_paths() const;
  // The thumbnail request stamps (full path -> tick count), tests.
  std::map<std::u16string, uint32_t> thumbnail_request_times() const;

  // Worker. The desktop's thumbnail of a picture or video file fitted in
  // width x height (item_thumbnails.h), null when none.
  std::unique_ptr<QImage> MakeShellThumbnail(const std::u16string& path,
                                             int width,
                                             int height);
  // Worker. A 100 x 100 preview of up to four pictures among the folder's
  // first nine files in name order, null without one.
  std::unique_ptr<QImage> MakeFolderPreview(const std::u16string& folder);

 private:
  FolderDataProvider();
  ~FolderDataProvider();

  void ListFolderItems(const std::u16string& path,
                       std::vector<FileItemInfo>* items);
  // FillCloudItem with the sync folder read once by the caller.
  bool FillCloudItemIn(const CloudFileEntry& entry,
                       const std::u16string& sync_folder,
                       FileItemInfo* item);
  void GetFilesImp(const std::vector<std::u16string>& paths,
                   bool at_front,
                   uint64_t generation);
  void Enqueue(std::list<std::unique_ptr<FileItemInfo>> items,
               bool clear_first,
               bool at_front);
  // The worker's loop.
  void Run();
  // The work of GetItemStat (provider thread).
  void GetItemStat2(FileItemInfo item);
  // One queued record, local or cloud (worker).
  void RunImp(FileItemInfo& record);
  void RunImpCloud(FileItemInfo& record);
  // The outgoing copy (framed thumbnail), the folder filter and the
  // routing to the observer.
  void Deliver(const FileItemInfo& record, const std::u16string& full_path);
  // A cloud picture's thumbnail file is missing or there: stamps and
  // engine requests (provider thread).
  void RequestCloudThumbnail(const std::u16string& path, bool have_file);
  void OnPreviewTimer();
  void DoTimer();
  // Posts `call` with the observer to the UI thread; nothing without one.
  void PostToObserver(const char* name,
                      std::function<void(FolderDataObserver*)> call);
  void ClearPending();
  // A file's icon: a system icon for ".lnk", ".exe", ".ico", else its type
  // image, else the icon of its extension.
  void ChooseFileIcon(const std::u16string& path,
                      bool by_name_only,
                      FileItemInfo* item);
  bool IsHiddenPath(const std::u16string& path, uint32_t attributes);
  void SetHidden(const std::u16string& path, bool hidden);
  std::u16string SyncFolder() const;

  mutable std::mutex observer_lock_;
  std::shared_ptr<FolderDataObserver> observer_;  // guarded by observer_lock_

  mutable std::mutex folder_lock_;
  std::u16string current_folder_;  // guarded by folder_lock_

  mutable std::mutex queue_lock_;
  std::list<std::unique_ptr<FileItemInfo>> queue_;  // guarded by queue_lock_
  std::unique_ptr<platform::event> queue_event_;    // set while not empty

  std::unique_ptr<platform::task_thread> provider_thread_;
  std::vector<std::thread> workers_;
  const int worker_count_ = 1;

  std::unique_ptr<ThumbnailCache> thumbnail_cache_;
  std::unique_ptr<FileStatClient> stat_client_;

  // Sizes of a delivered thumbnail and of one picture of a folder preview.
  const int thumb_width_ = 100;
  const int thumb_height_ = 100;
  const int cell_width_ = 37;
  const int cell_height_ = 28;

  std::mutex icon_lock_;
  std::map<std::u16string, int> extension_icons_;  // guarded by icon_lock_

  std::atomic<bool> stopping_{false};
  // Records the workers took and have not finished (tests' flush).
  std::atomic<int> busy_workers_{0};

  std::mutex background_lock_;
  std::unique_ptr<QImage> folder_background_;  // guarded by background_lock_

  std::unique_ptr<watcher_thread> watcher_;

  mutable std::mutex requery_lock_;
  std::set<std::u16string> requery_;  // guarded by requery_lock_

  mutable std::mutex batch_lock_;
  std::vector<FileItemInfo> update_batch_;  // guarded by batch_lock_

  mutable std::mutex cloud_lock_;
  std::map<std::string, FileItemInfo> cloud_entries_;  // guarded by cloud_lock_

  mutable std::mutex times_lock_;
  std::map<std::u16string, uint32_t> thumb_request_times_;  // times_lock_

  mutable std::mutex sync_folder_lock_;
  mutable std::u16string sync_folder_;  // guarded by sync_folder_lock_
  mutable std::mutex hidden_lock_;
  std::set<std::u16string> hidden_;  // guarded by hidden_lock_

  mutable std::mutex search_lock_;
  bool search_mode_ = false;  // guarded by search_lock_

  mutable std::mutex cloud_only_lock_;
  bool cloud_only_folder_ = false;  // guarded by cloud_only_lock_

  mutable std::mutex visible_lock_;
  bool show_cloud_items_ = false;  // guarded by visible_lock_
  bool visible_loaded_ = false;    // guarded by visible_lock_
};
