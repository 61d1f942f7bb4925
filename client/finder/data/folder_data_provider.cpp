/*
 * Lists one folder for the file browser by merging the engine's cloud entries with the entries on
 * disk, then completes the items in the background and reports them to an observer on the UI
 * thread. A request travels from the caller to the provider thread, which builds the records, then
 * through a shared queue to a pool of workers, which find or make the picture and hand the record
 * to Deliver. Plain updates are batched for a timer, while additions, removals and renames are
 * posted at once. Shared state is split over several mutexes; where two are held together,
 * cloud_lock_ is taken first. Outside search mode, paths that are not directly in the current
 * folder are dropped, so ListFolder has to set that folder before other requests have any effect.
 */
#include "client/finder/data/folder_data_provider.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/finder/data/file_icon_registry.h"
#include "client/finder/data/file_name_rules.h"
#include "client/finder/data/file_stat_client.h"
#include "client/coresync/finder_link.h"
#include "client/finder/data/item_thumbnails.h"
#include "client/finder/data/thumbnail_cache.h"
#include "client/finder/data/thumbnail_record.h"
#include "client/finder/data/watcher_thread.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "interfaces/plexa.h"
#include "platform/base/clock.h"
#include "platform/base/task_thread.h"
#include "platform/fs/file_enumerator.h"
#include "platform/fs/whole_file.h"
#include "platform/log/log.h"
#include "platform/sync/event.h"
#include "platform/text/utf.h"

namespace {

std::mutex g_instance_lock;
FolderDataProvider* g_instance = nullptr;  // guarded by g_instance_lock

// Fetched again for each use instead of being kept; the result may be null, so callers test it
// before use.
platform::com_ptr<IPlexa2> Engine() {
  return platform::com_ptr<IPlexa2>(DownloadService::GetInstance()->plexa2());
}

// An empty path becomes "/". The folder strings compared here all end in "/", which is what makes
// plain string equality enough to tell whether a path lies in the current folder.
std::u16string WithSlash(std::u16string path) {
  if (path.empty() || path.back() != u'/')
    path += u'/';
  return path;
}

// "/a/b/c.txt" -> "/a/b/" and "c.txt".
void SplitPath(const std::u16string& path,
               std::u16string* folder,
               std::u16string* name) {
  // The folder part keeps its "/", so it can be compared with current_folder_ directly. A path
  // ending in "/" yields an empty name, and one without any "/" yields an empty folder.
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos) {
    folder->clear();
    *name = path;
    return;
  }
  *folder = path.substr(0, slash + 1);
  *name = path.substr(slash + 1);
}

// FILETIME (100 ns since 1601-01-01 UTC) of a POSIX time.
uint64_t FileTime(const struct timespec& t) {
  constexpr int64_t kEpochDelta = 11644473600LL;  // 1601 to 1970, seconds
  // Seconds are shifted to the 1601 epoch before scaling, and the nanoseconds are divided by 100.
  // POSIX time 0 thus gives 11644473600 * 10000000 = 116444736000000000 ticks.
  const int64_t ticks =
      (static_cast<int64_t>(t.tv_sec) + kEpochDelta) * 10000000LL +
      t.tv_nsec / 100;
  // A time before 1601 would wrap to a huge unsigned value, so it is clamped to 0.
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

// The find data of an entry, from lstat (links are not followed, as the
// system's enumeration does not follow them): read-only when the owner
// may not write, hidden for a leading ".", directory, else normal.
bool AttributeData(const std::u16string& path, FileAttributeData* out) {
  struct stat st {};
  if (::lstat(platform::utf16_to_utf8(path).c_str(), &st) != 0)
    return false;
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode))
    attributes |= kFileAttributeDirectory;
  if (!(st.st_mode & S_IWUSR))
    attributes |= kFileAttributeReadonly;
  const size_t slash = path.rfind(u'/');
  const size_t first = slash == std::u16string::npos ? 0 : slash + 1;
  if (first < path.size() && path[first] == u'.')
    attributes |= kFileAttributeHidden;
  // The normal attribute stands alone, without the others. It also means a successful call never
  // leaves the attributes at 0, which IsHiddenPath relies on to read 0 as "not looked up yet".
  if (attributes == 0)
    attributes = kFileAttributeNormal;
  out->dwFileAttributes = attributes;
  out->ftCreationTime = FileTime(st.st_ctim);
  out->ftLastAccessTime = FileTime(st.st_atim);
  out->ftLastWriteTime = FileTime(st.st_mtim);
  // Directories report size 0, whatever lstat says. The 64-bit size is then split in two words:
  // 5368709120 bytes give a high word of 1 and a low word of 1073741824.
  const uint64_t size =
      S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  out->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  out->nFileSizeLow = static_cast<uint32_t>(size & 0xFFFFFFFF);
  return true;
}

// A text field of an engine row: the units up to the terminator; false
// when the field holds no terminator.
bool FieldText(const char16_t* units, size_t capacity, std::u16string* out) {
  // The search is bounded by the field's capacity, so a field filled to its last unit without a
  // terminator is rejected instead of being read past its end.
  const char16_t* end = std::find(units, units + capacity, u'\0');
  if (end == units + capacity)
    return false;
  out->assign(units, end);
  return true;
}

// Whether an engine row may be placed: a name that is one plain component
// and a parent without ".." components.
bool SafeCloudEntry(const cloud_item& entry,
                    std::u16string* name,
                    std::u16string* parent,
                    std::u16string* info) {
  if (!FieldText(entry.name, 256, name) ||
      !FieldText(entry.parent_folder, 256, parent) ||
      !FieldText(entry.cached_copy, 256, info))
    return false;
  // Both separators are refused, since FillCloudItemIn appends the name to a folder path and a
  // separator inside it would make more than one component.
  if (name->empty() || *name == u"." || *name == u".." ||
      name->find_first_of(u"/\\") != std::u16string::npos)
    return false;
  size_t start = 0;
  // Walks the parent component by component, splitting at either separator. Whole components are
  // compared, so "a/../b" is refused while "a..b" passes. An empty parent is one empty component
  // and is accepted, meaning the sync folder itself.
  while (start <= parent->size()) {
    size_t end = parent->find_first_of(u"/\\", start);
    if (end == std::u16string::npos)
      end = parent->size();
    if (parent->compare(start, end - start, u"..") == 0)
      return false;
    start = end + 1;
  }
  return true;
}

// Timers of the provider thread, milliseconds.
constexpr uint64_t kFirstPreviewTimerMs = 100;
constexpr uint64_t kPreviewTimerMs = 300;
constexpr uint64_t kFirstDoTimerMs = 3000;
constexpr uint64_t kDoTimerMs = 1500;
// DoTimer queues at most this many paths a run.
constexpr int kRequeryPerRun = 10;
// A missing cloud thumbnail is asked for at most once in this long.
constexpr uint32_t kThumbnailRequestGapMs = 999;
// The size a single picture's thumbnail is asked for.
constexpr int kShellThumbSize = 94;

// Waits (bounded, 30 s) for `done`, looking every millisecond.
bool test_wait(const std::function<bool()>& done) {
  // Polls up to 30000 times with a 1 ms sleep, then looks one last time so that a condition met
  // during the final sleep still counts.
  for (int i = 0; i < 30000; ++i) {
    if (done())
      return true;
    ::usleep(1000);
  }
  return done();
}

}  // namespace

// ---- Life ----

FolderDataProvider* FolderDataProvider::GetInstance() {
  // The constructor runs with this lock held. Since std::mutex is not recursive, nothing the
  // constructor calls on the same thread may come back to GetInstance or HasInstance.
  std::lock_guard<std::mutex> hold(g_instance_lock);
  if (!g_instance)
    g_instance = new FolderDataProvider();
  return g_instance;
}

bool FolderDataProvider::HasInstance() {
  std::lock_guard<std::mutex> hold(g_instance_lock);
  return g_instance != nullptr;
}

void FolderDataProvider::DestroyInstance() {
  FolderDataProvider* instance;
  {
    // The pointer is taken out under the lock but deleted after it is released. The destructor
    // joins threads, and one of them waiting for g_instance_lock would otherwise block the join
    // forever.
    std::lock_guard<std::mutex> hold(g_instance_lock);
    instance = g_instance;
    g_instance = nullptr;
  }
  delete instance;
}

FolderDataProvider::FolderDataProvider()
    : queue_event_(
          std::make_unique<platform::event>(platform::event::manual_reset)),
      provider_thread_(
          std::make_unique<platform::task_thread>("FolderDataProvider")) {
  // The workers may start before the cache and the stat client exist, because they wait on
  // queue_event_ until a record is queued. The timers are posted last, as DoTimer's work reaches
  // the stat client.
  provider_thread_->start();
  for (int i = 0; i < worker_count_; ++i) {
    workers_.emplace_back([this] {
      // "FolderDataProvider pool", cut to the 15 characters a name holds.
      pthread_setname_np(pthread_self(), "FolderDataProvi");
      Run();
    });
  }
  thumbnail_cache_ = std::make_unique<ThumbnailCache>();
  stat_client_ = std::make_unique<FileStatClient>();
  InitTempExtensions();
  watcher_ = std::make_unique<watcher_thread>(this);
  PostProviderTask(FROM_HERE_NAMED("FolderDataProvider::OnPreviewTimer"),
                   [this] { OnPreviewTimer(); }, kFirstPreviewTimerMs);
  PostProviderTask(FROM_HERE_NAMED("FolderDataProvider::DoTimer"),
                   [this] { DoTimer(); }, kFirstDoTimerMs);
}

FolderDataProvider::~FolderDataProvider() {
  // Set before anything is torn down: from here PostProviderTask refuses new work, so the timers
  // no longer rearm themselves, and the workers drop the records they take.
  stopping_ = true;
  // The watcher's thread goes first; the object stays until the provider
  // thread, which may still run its deliveries, has ended.
  watcher_->Stop();
  // The stop signals go first: pending records are dropped.
  std::list<std::unique_ptr<FileItemInfo>> stops;
  // A null record is the stop signal, and a worker takes at most one before it returns. One per
  // worker is therefore enough to wake and end them all.
  for (int i = 0; i < worker_count_; ++i)
    stops.push_back(nullptr);
  Enqueue(std::move(stops), true, true);
  for (std::thread& worker : workers_)
    worker.join();
  workers_.clear();
  // The provider thread ends before the cache and the stat client are released, since its tasks
  // use the stat client. The workers, which use the cache, were joined before.
  provider_thread_->stop();
  provider_thread_.reset();
  watcher_.reset();
  ClearPending();
  stat_client_.reset();
  thumbnail_cache_.reset();
  SetObserver(nullptr);
}

void FolderDataProvider::SetObserver(
    std::shared_ptr<FolderDataObserver> observer) {
  std::lock_guard<std::mutex> hold(observer_lock_);
  observer_ = std::move(observer);
}

std::shared_ptr<FolderDataObserver> FolderDataProvider::GetObserver() const {
  std::lock_guard<std::mutex> hold(observer_lock_);
  return observer_;
}

// ---- Listing ----

bool FolderDataProvider::ListFolder(const std::u16string& given,
                                    std::vector<FileItemInfo>* items) {
  {
    // Hidden paths belong to one listing, so the set starts empty and is filled again while the
    // disk is enumerated.
    std::lock_guard<std::mutex> hold(hidden_lock_);
    hidden_.clear();
  }
  items->clear();
  if (stopping_ || given.empty())
    return true;
  SyncFolder();  // kept for the workers, when the caller is the UI thread
  CheckAccount();
  const std::u16string folder = WithSlash(given);
  // The engine and the disk are asked for the folder without its "/".
  std::u16string path = given;
  // The root is kept as "/". For a given "/a/b/" the two forms are "/a/b/" in folder, used for
  // comparisons, and "/a/b" in path, used for the engine and the enumerator.
  while (path.size() > 1 && path.back() == u'/')
    path.pop_back();
  bool changed;
  {
    std::lock_guard<std::mutex> hold(folder_lock_);
    changed = folder != current_folder_;
  }
  // Listing the same folder again keeps the queue and the watch. Only a change of folder makes the
  // waiting records useless. The lock is released in between so that it is not held during
  // ClearPending and SetWatchPath.
  if (changed) {
    ClearPending();
    watcher_->SetWatchPath(folder);
  }
  {
    std::lock_guard<std::mutex> hold(folder_lock_);
    current_folder_ = folder;
  }
  // Asked again at each listing. Anything other than S_OK, or having no engine, makes this an
  // ordinary folder whose disk entries are listed as well.
  platform::com_ptr<IPlexa2> engine = Engine();
  const bool cloud_only =
      engine && engine->IsSelSyncIgnored(path.c_str(), 1) == S_OK;
  {
    std::lock_guard<std::mutex> hold(cloud_only_lock_);
    cloud_only_folder_ = cloud_only;
  }
  ListFolderItems(path, items);
  return true;
}

void FolderDataProvider::ListFolderItems(const std::u16string& path,
                                         std::vector<FileItemInfo>* items) {
  // 1. The engine's cloud-only entries of the folder, in its order.
  if (platform::com_ptr<IPlexa2> engine = Engine()) {
    // The first call passes no buffer and only obtains the number of rows; the second fills them.
    // A failure in either leaves no cloud rows, and the disk entries are still listed.
    uint32_t count = 0;
    if (FAILED(engine->GetCloudFileList(path.c_str(), nullptr, 0, &count)))
      count = 0;
    // Held until the map is rebuilt, so that other threads do not see it half filled.
    // visible_lock_ and sync_folder_lock_ are taken inside it; taking cloud_lock_ while holding
    // one of those could deadlock.
    std::lock_guard<std::mutex> hold(cloud_lock_);
    cloud_entries_.clear();
    if (count > 0) {
      std::vector<cloud_item> rows(count);
      for (cloud_item& row : rows) {
        // A row the engine leaves untouched keeps an empty name, which SafeCloudEntry rejects.
        std::memset(&row, 0, sizeof row);
        row.is_directory = 1;
      }
      uint32_t copied = 0;
      if (FAILED(engine->GetCloudFileList(path.c_str(), rows.data(), count,
                                          &copied)))
        copied = 0;
      bool shown;
      {
        std::lock_guard<std::mutex> visible(visible_lock_);
        shown = show_cloud_items_;
      }
      const std::u16string sync_folder = SyncFolder();
      // The folder can change between the two calls, so the loop is bounded by the rows reported
      // as copied and by the size of the buffer.
      for (uint32_t i = 0; i < copied && i < count; ++i) {
        FileItemInfo item;
        if (!FillCloudItemIn(rows[i], sync_folder, &item))
          continue;
        // Recorded even when cloud items are not shown: FillLocalItem looks entries up here, and a
        // disk entry with the same key is left out below in either case. The copy has to come
        // before the move that follows.
        cloud_entries_[MakePathKey(item.FullPath())] = item;
        if (shown)
          items->push_back(std::move(item));
      }
    }
  }
  // 2. The local entries, unless the folder is kept off the disk.
  if (IsCloudOnlyFolder())
    return;
  // Multisets keep entries whose names compare equal, where a set would drop all but one of them.
  auto less = [](const FileItemInfo& a, const FileItemInfo& b) {
    return FileItemNameLess(a, b);
  };
  std::multiset<FileItemInfo, decltype(less)> folders(less);
  std::multiset<FileItemInfo, decltype(less)> files(less);
  file_util::FileEnumerator entries(path, false,
                                    file_util::FileEnumerator::FILES |
                                        file_util::FileEnumerator::DIRECTORIES);
  for (std::u16string entry = entries.Next(); !entry.empty() && !stopping_;
       entry = entries.Next()) {
    FileItemInfo item;
    SplitPath(entry, &item.sFolderPath, &item.sFileName);
    // An entry that vanishes between the enumeration and lstat is treated like a skipped name: it
    // is recorded as hidden and not listed.
    if (!AttributeData(entry, &item.fileData) ||
        IsHiddenPath(entry, item.fileData.dwFileAttributes)) {
      SetHidden(entry, true);
      continue;
    }
    SetHidden(entry, false);
    const bool folder =
        (item.fileData.dwFileAttributes & kFileAttributeDirectory) != 0;
    if (folder) {
      item.dwShellAttributes = kSfgaoFolder;
      item.nTypeImageId = GetFileTypeImageId(entry, true, false);
    } else {
      ChooseFileIcon(entry, false, &item);
    }
    std::lock_guard<std::mutex> hold(cloud_lock_);
    if (cloud_entries_.count(MakePathKey(entry)))
      continue;  // the cloud entry stands for it
    (folder ? folders : files).insert(std::move(item));
  }
  // Folders go before the cloud entries already in the list and files after them. Local folders a
  // and b, a cloud entry c and a local file d come out as a, b, c, d, even when c is a file.
  items->insert(items->begin(), folders.begin(), folders.end());
  items->insert(items->end(), files.begin(), files.end());
}

void FolderDataProvider::ChooseFileIcon(const std::u16string& path,
                                        bool by_name_only,
                                        FileItemInfo* item) {
  const std::u16string ext = LowerExtension(path);
  // These types can carry an icon of their own, so the index is looked up by the file's name and
  // is not shared through extension_icons_.
  if (ext == u".lnk" || ext == u".exe" || ext == u".ico") {
    item->nIconIndex =
        FileIconIndexForName(std::u16string(LastComponent(path)));
    return;
  }
  item->nTypeImageId = GetFileTypeImageId(path, false, by_name_only);
  if (item->nTypeImageId != 0 || ext.empty())
    return;
  std::lock_guard<std::mutex> hold(icon_lock_);
  // One index is kept per extension, looked up with a made-up name such as "file.xyz". A value of
  // 0 means not found yet, so such an extension is tried again next time. The lock stays held
  // because index refers into the map.
  int& index = extension_icons_[ext];
  if (index == 0)
    index = FileIconIndexForName(u"file" + ext);
  item->nIconIndex = index;
}

bool FolderDataProvider::IsHiddenPath(const std::u16string& path,
                                      uint32_t attributes) {
  // Attributes of 0 mean the caller has not read them. The path is then checked on disk, and one
  // that cannot be read counts as hidden. Otherwise the name alone decides; the hidden attribute
  // for a leading "." is not consulted.
  if (attributes == 0) {
    FileAttributeData data;
    if (!AttributeData(path, &data))
      return true;
  }
  return IsSkippedName(LastComponent(path));
}

void FolderDataProvider::SetHidden(const std::u16string& path, bool hidden) {
  std::lock_guard<std::mutex> hold(hidden_lock_);
  if (hidden)
    hidden_.insert(path);
  else
    hidden_.erase(path);
}

// The account's record is the UI thread's alone (UserMgr takes no lock): the
// UI thread reads it and keeps the folder here, the workers read the folder
// kept. Without a UI thread (the provider driven alone) the record is read
// where the caller is.
std::u16string FolderDataProvider::SyncFolder() const {
  uint32_t ui = 0;
  const bool has_ui = ZembraThread::GetUIThreadId(&ui);
  std::lock_guard<std::mutex> hold(sync_folder_lock_);
  // A worker gets the folder as last stored by the UI thread, or an empty string if none was
  // stored yet. That is why ListFolder and GetFiles call this method just for its effect before
  // handing work on.
  if (!has_ui || ZembraThread::CurrentlyOn(ZembraThread::UI)) {
    UserInfo info;
    UserMgr::GetUserInfo(&info);
    sync_folder_ = info.sync_dir;
  }
  return sync_folder_;
}

bool FolderDataProvider::FillCloudItem(const CloudFileEntry& entry,
                                       FileItemInfo* item) {
  return FillCloudItemIn(entry, SyncFolder(), item);
}

// Turns an engine row into a record without touching the disk. The sync folder is a parameter so
// that ListFolderItems can read it once for all rows. False means the row was refused, and the
// item must not be used.
bool FolderDataProvider::FillCloudItemIn(const CloudFileEntry& entry,
                                         const std::u16string& sync_folder,
                                         FileItemInfo* item) {
  std::u16string name, parent, info;
  if (!SafeCloudEntry(entry, &name, &parent, &info)) {
    ZLOG_INFO("a cloud entry that cannot be placed is left out");
    return false;
  }
  item->bCloud = true;
  static const char16_t kHex[] = u"0123456789ABCDEF";
  item->sContentHash.clear();
  // Two upper-case digits per byte, high half first: 0x3F becomes "3F". RunImpCloud accepts the
  // result only at 40 digits, which is 20 bytes.
  for (uint8_t b : entry.content_hash) {
    item->sContentHash.push_back(kHex[b >> 4]);
    item->sContentHash.push_back(kHex[b & 0xF]);
  }
  item->dwState = entry.valid;
  std::u16string parent_path = parent;
  std::replace(parent_path.begin(), parent_path.end(), u'\\', u'/');
  if (entry.is_directory == 1) {
    item->fileData.dwFileAttributes |= kFileAttributeDirectory;
    item->nTypeImageId = entry.ns != 0 ? kImageSharedFolder : kImageEmptyFolder;
    item->dwShellAttributes = kSfgaoFolder;
  } else {
    // By name only: nothing of a cloud entry is on the disk.
    ChooseFileIcon(WithSlash(parent_path) + name, true, item);
  }
  const uint64_t size = static_cast<uint64_t>(entry.size);
  item->fileData.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  item->fileData.nFileSizeLow = static_cast<uint32_t>(size & 0xFFFFFFFF);
  item->sFileName = name;
  item->nShareId = entry.ns;
  item->sCloudInfo = info;
  item->sCloudParent = parent;
  // The sync folder and the parent, one "/" between and one at the end.
  std::u16string root = sync_folder;
  while (!root.empty() && root.back() == u'/')
    root.pop_back();
  while (!parent_path.empty() && parent_path.front() == u'/')
    parent_path.erase(0, 1);
  while (!parent_path.empty() && parent_path.back() == u'/')
    parent_path.pop_back();
  item->sFolderPath =
      root + u"/" + (parent_path.empty() ? u"" : parent_path + u"/");
  // The factor 10 turns microseconds into the 100 ns units of a file time. A time of 0 or less
  // leaves the field as it was.
  if (entry.mtime > 0)
    item->fileData.ftLastWriteTime = static_cast<uint64_t>(entry.mtime) * 10;
  return true;
}

int FolderDataProvider::FillLocalItem(const std::u16string& path,
                                      FileItemInfo* item,
                                      bool query_state) {
  // Fills a record from the stored cloud entry if there is one, else from the disk. Returns 0 when
  // filled and -1 when the path cannot be read, in which case only the folder and name have been
  // set.
  SplitPath(path, &item->sFolderPath, &item->sFileName);
  // Only the low byte holds the path's state; the higher bits are kept. With dwState 0x105 and a
  // state of 3 the result is 0x103. If the query fails, the old value stays.
  auto query = [&] {
    uint8_t state;
    if (stat_client_->GetPathState(path, &state))
      item->dwState = (item->dwState & ~0xFFu) | state;
  };
  {
    // The state query runs after the copy, since the copy overwrites the whole record. Callers
    // must likewise set their own fields, such as bAdded and nGeneration, after this method
    // returns.
    std::unique_lock<std::mutex> hold(cloud_lock_);
    auto it = cloud_entries_.find(MakePathKey(path));
    if (it != cloud_entries_.end()) {
      *item = it->second;
      if (query_state)
        query();
      return 0;
    }
    if (!AttributeData(path, &item->fileData))
      return -1;
  }
  const bool hidden = IsHiddenPath(path, item->fileData.dwFileAttributes);
  item->bHidden = hidden;
  SetHidden(path, hidden);
  if (item->fileData.dwFileAttributes & kFileAttributeDirectory) {
    item->dwShellAttributes = kSfgaoFolder;
    item->nTypeImageId = GetFileTypeImageId(path, true, false);
  } else {
    ChooseFileIcon(path, false, item);
  }
  if (query_state)
    query();
  return 0;
}

// ---- Requests for the workers ----

void FolderDataProvider::GetFiles(const std::vector<std::u16string>& paths,
                                  bool at_front,
                                  uint64_t generation) {
  // The lookups ask the stat client and read the disk, so they are done on the provider thread and
  // the caller does not wait for them.
  if (!paths.empty() && !stopping_) {
    SyncFolder();  // kept for the workers, when the caller is the UI thread
    provider_thread_->post_task(
        FROM_HERE_NAMED("FolderDataProvider::GetFilesImp"),
        [this, paths, at_front, generation] {
          GetFilesImp(paths, at_front, generation);
        });
  }
  // Done even when paths is empty: a new request replaces the paths that DoTimer still had to look
  // at again.
  std::lock_guard<std::mutex> hold(requery_lock_);
  requery_.clear();
}

void FolderDataProvider::GetFilesImp(const std::vector<std::u16string>& paths,
                                     bool at_front,
                                     uint64_t generation) {
  std::list<std::unique_ptr<FileItemInfo>> list;
  const bool search = IsSearchMode();
  const std::u16string shown = current_folder();
  // A path still waiting for the workers from an earlier request of the
  // same listing is not queued again: the view asks for what it shows every
  // 2 s, and a slow item (a large picture to decode) must not make the
  // queue grow with each round, which left the badges seconds behind.
  std::set<std::u16string> waiting;
  {
    // Null entries are stop signals and have no path. Records of another generation do not count
    // as waiting, because their results would belong to an earlier listing.
    std::lock_guard<std::mutex> hold(queue_lock_);
    for (const auto& queued : queue_) {
      if (queued && !queued->bRemoved && queued->nGeneration == generation)
        waiting.insert(queued->FullPath());
    }
  }
  for (const std::u16string& path : paths) {
    if (stopping_)
      return;
    if (waiting.count(path))
      continue;
    if (!search) {
      std::u16string folder, name;
      SplitPath(path, &folder, &name);
      if (folder != shown)
        continue;
    }
    auto item = std::make_unique<FileItemInfo>();
    FillLocalItem(path, item.get(), true);
    // Set after FillLocalItem, whose cloud branch replaces the whole record and would lose it.
    item->nGeneration = generation;
    list.push_back(std::move(item));
  }
  if (list.empty() || stopping_)
    return;
  // A list of unique_ptr cannot be copied, and neither could a lambda holding it, so the task
  // shares ownership of the list and moves the records out when it runs.
  auto shared = std::make_shared<std::list<std::unique_ptr<FileItemInfo>>>(
      std::move(list));
  provider_thread_->post_task(FROM_HERE_NAMED("FolderDataProvider::Enqueue"),
                              [this, shared, at_front] {
                                Enqueue(std::move(*shared), false, at_front);
                              });
}

void FolderDataProvider::Enqueue(std::list<std::unique_ptr<FileItemInfo>> items,
                                 bool clear_first,
                                 bool at_front) {
  if (items.empty())
    return;
  // Declared before the lock guard so that it is destroyed after it: the dropped records are freed
  // once the queue is unlocked.
  std::list<std::unique_ptr<FileItemInfo>> old;
  std::lock_guard<std::mutex> hold(queue_lock_);
  if (clear_first)
    old.swap(queue_);
  // The new records keep their own order in both cases: a and b put in front of a queued c give a,
  // b, c.
  queue_.splice(at_front ? queue_.begin() : queue_.end(), items);
  // Set under queue_lock_, as the workers reset it under that lock too. Otherwise a reset could
  // follow this set and leave the workers asleep with records waiting.
  queue_event_->set();
}

void FolderDataProvider::Run() {
  for (;;) {
    if (stopping_ && !queued_count())
      return;
    // The event is a manual-reset one, so a single record may wake several workers. Those that
    // find the queue empty reset it and wait again.
    queue_event_->wait();
    std::unique_ptr<FileItemInfo> item;
    {
      std::lock_guard<std::mutex> hold(queue_lock_);
      if (queue_.empty()) {
        queue_event_->reset();
        continue;
      }
      item = std::move(queue_.front());
      queue_.pop_front();
      if (queue_.empty())
        queue_event_->reset();
      // Counted before the lock is released, so a taken record is visible either in the queue or
      // in this count. FlushWorkersForTesting depends on it.
      if (item)
        ++busy_workers_;
    }
    if (!item)
      return;  // the stop signal
    // The destructor lowers the count on every way out of this pass, including the early continue
    // and an exception.
    struct Done {
      std::atomic<int>* busy;
      ~Done() { --*busy; }
    } done{&busy_workers_};
    if (stopping_)
      continue;
    // An exception leaving a thread's function would end the process, so a failing item is logged
    // and the worker goes on with the next.
    try {
      if (item->bRemoved) {
        // A removal needs no lookup or picture, so it skips Deliver. Its record carries the full
        // path in sFolderPath, as QueueRemovedItem stored it.
        if (std::shared_ptr<FolderDataObserver> observer = GetObserver()) {
          ZembraThread::PostTask(ZembraThread::UI,
                                 FROM_HERE_NAMED("FolderDataProvider::Run"),
                                 [observer, path = item->sFolderPath] {
                                   observer->OnItemRemoved(path);
                                 });
        }
      } else if (item->bCloud) {
        RunImpCloud(*item);
      } else {
        RunImp(*item);
      }
    } catch (const std::exception& e) {
      ZLOG_WARNING(std::string("a browser item could not be processed: ") +
                   e.what());
    }
  }
}

void FolderDataProvider::ClearPending() {
  {
    // Collects the records so that they are freed after the lock, which is declared later and
    // therefore released first.
    std::list<std::unique_ptr<FileItemInfo>> old;
    std::lock_guard<std::mutex> hold(queue_lock_);
    // The stop signals stay: the workers must see them.
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (*it) {
        old.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    // If stop signals remain, the event has to stay set, or the workers would not wake to take
    // them.
    if (queue_.empty())
      queue_event_->reset();
  }
  {
    std::lock_guard<std::mutex> hold(requery_lock_);
    requery_.clear();
  }
  std::lock_guard<std::mutex> hold(times_lock_);
  thumb_request_times_.clear();
}

// ---- The engine's cloud entries and state queries (item states) ----

void FolderDataProvider::AddCloudFile(const CloudFileEntry& entry) {
  FileItemInfo item;
  if (stopping_ || !FillCloudItem(entry, &item))
    return;
  const std::u16string full = item.FullPath();
  {
    // The folder check and the insertion share one hold of cloud_lock_. ListFolderItems rebuilds
    // the map under the same lock, so the two cannot interleave.
    std::lock_guard<std::mutex> hold(cloud_lock_);
    if (item.sFolderPath != current_folder())
      return;
    cloud_entries_[MakePathKey(full)] = item;
  }
  // Queued without a state query, because dwState already comes from the engine's entry.
  PostProviderTask(FROM_HERE_NAMED("FolderDataProvider::QueueItem"),
                   [this, full] { QueueItem(full, true, u"", false, false); },
                   0);
}

void FolderDataProvider::DelCloudFile(const CloudFileEntry& entry) {
  // The folder and name by the rule of a cloud record.
  FileItemInfo item;
  if (stopping_ || !FillCloudItem(entry, &item))
    return;
  if (item.sFolderPath != current_folder())
    return;
  const std::u16string full = item.FullPath();
  {
    // The entry is erased before the removal is queued, so a later FillLocalItem for this path
    // reads the disk instead of the stale cloud record.
    std::lock_guard<std::mutex> hold(cloud_lock_);
    cloud_entries_.erase(MakePathKey(full));
  }
  PostProviderTask(FROM_HERE_NAMED("FolderDataProvider::QueueRemovedItem"),
                   [this, full] { QueueRemovedItem(full); }, 0);
}

void FolderDataProvider::GetItemStat(const FileItemInfo& item) {
  PostProviderTask(FROM_HERE_NAMED("FolderDataProvider::GetItemStat2"),
                   [this, item] { GetItemStat2(item); }, 0);
}

void FolderDataProvider::GetItemStat2(FileItemInfo item) {
  // Goes straight to the observer without passing through the workers. It reports even when the
  // query fails, with the state the item arrived with.
  uint8_t state;
  if (stat_client_->GetPathState(item.FullPath(), &state))
    item.dwState = (item.dwState & ~0xFFu) | state;
  PostToObserver("FolderDataProvider::GetItemStat2",
                 [name = item.sFileName, item](FolderDataObserver* o) {
                   o->OnItemStat(name, item);
                 });
}

bool FolderDataProvider::PostProviderTask(const platform::location& from,
                                          std::function<void()> work,
                                          uint64_t delay_ms) {
  // False means the work was not accepted. During shutdown this is also what ends the timers, as
  // their next run is refused here.
  if (stopping_ || !provider_thread_)
    return false;
  if (delay_ms == 0)
    return provider_thread_->post_task(from, std::move(work));
  return provider_thread_->post_delayed_task(from, std::move(work), delay_ms);
}

void FolderDataProvider::PostToObserver(
    const char* name,
    std::function<void(FolderDataObserver*)> call) {
  // The posted task holds its own reference, so the observer lives until the call has run, even if
  // SetObserver replaces it meanwhile. A replaced observer can therefore still receive calls
  // posted earlier.
  std::shared_ptr<FolderDataObserver> observer = GetObserver();
  if (!observer)
    return;
  ZembraThread::PostTask(
      ZembraThread::UI, FROM_HERE_NAMED(name),
      [observer, call = std::move(call)] { call(observer.get()); });
}

// ---- Queueing (provider thread) ----

void FolderDataProvider::QueueItem(const std::u16string& path,
                                   bool added,
                                   const std::u16string& old_path,
                                   bool at_front,
                                   bool query_state) {
  if (stopping_)
    return;
  // In search mode results come from many folders, so the folder test applies to folder views
  // alone.
  if (!IsSearchMode()) {
    std::u16string folder, name;
    SplitPath(path, &folder, &name);
    if (folder != current_folder())
      return;
  }
  auto record = std::make_unique<FileItemInfo>();
  if (!old_path.empty())
    record->sOldName = std::u16string(LastComponent(old_path));
  // A cloud entry's stored record replaces it whole (no old name).
  FillLocalItem(path, record.get(), query_state);
  record->bAdded = added;
  std::list<std::unique_ptr<FileItemInfo>> list;
  list.push_back(std::move(record));
  Enqueue(std::move(list), false, at_front);
}

void FolderDataProvider::QueueRemovedItem(const std::u16string& path) {
  if (stopping_)
    return;
  auto record = std::make_unique<FileItemInfo>();
  record->bRemoved = true;
  record->sFolderPath = path;
  std::list<std::unique_ptr<FileItemInfo>> list;
  list.push_back(std::move(record));
  Enqueue(std::move(list), false, false);
}

// ---- The workers' processing ----

void FolderDataProvider::RunImp(FileItemInfo& record) {
  const std::u16string full = record.FullPath();
  if (full.empty())
    return;
  // File time is in 100 ns units, so dividing by 10 gives microseconds, still counted from 1601.
  const int64_t time_us =
      static_cast<int64_t>(record.fileData.ftLastWriteTime / 10);
  bool from_cache = false;
  try {
    // Loading into a scratch record keeps a partial or failed load from disturbing the real one;
    // just the picture is moved over.
    FileItemInfo scratch;
    if (thumbnail_cache_->Load(full, &scratch, time_us) &&
        scratch.pThumbnail) {
      record.pThumbnail = std::move(scratch.pThumbnail);
      from_cache = true;
    }
  } catch (...) {
    // The store's trouble is no reason to lose the item.
  }
  if (!record.pThumbnail && record.nTypeImageId > 0) {
    if (record.nTypeImageId == kImagePictureFolder)
      record.pThumbnail = MakeFolderPreview(full);
    else if (IsShellThumbnailType(record.nTypeImageId))
      record.pThumbnail = MakeShellThumbnail(full, kShellThumbSize,
                                             kShellThumbSize);
  }
  // Delivered before saving so that the view does not wait for the store. Deliver frames a copy,
  // which leaves the picture in record unframed for Save. A picture that came from the cache is
  // not written back.
  Deliver(record, full);
  // The picture at its own size, not framed.
  if (record.pThumbnail && !from_cache)
    thumbnail_cache_->Save(full, record);
}

void FolderDataProvider::RunImpCloud(FileItemInfo& record) {
  const std::u16string full = record.FullPath();
  const std::u16string sync_folder = SyncFolder();
  if (full.empty() || sync_folder.empty())
    return;
  // The engine keeps a cloud picture's thumbnail under the sync folder,
  // named by the content digest in lower-case hex; the name is checked so
  // that nothing else is ever read, and no link is followed.
  const std::u16string& hash = record.sContentHash;
  // Requiring exactly 40 hex digits means the name can hold no separator or dot. Without a valid
  // digest relative and thumb_file stay empty, and the thumbnail file is neither looked up nor
  // requested.
  const bool valid_hash =
      hash.size() == 40 &&
      std::all_of(hash.begin(), hash.end(), [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') ||
               (c >= u'a' && c <= u'f');
      });
  std::string relative;
  if (valid_hash) {
    std::string lower = platform::utf16_to_utf8(hash);
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    relative = ".zembra.cache/.thumbnail/" + lower + ".jpg";
  }
  std::string root = platform::utf16_to_utf8(sync_folder);
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  const std::u16string thumb_file =
      valid_hash ? platform::utf8_to_utf16(root + "/" + relative)
                 : std::u16string();
  const int64_t time_us =
      static_cast<int64_t>(record.fileData.ftLastWriteTime / 10);
  if (!thumb_file.empty()) {
    try {
      FileItemInfo scratch;
      if (thumbnail_cache_->Load(thumb_file, &scratch, time_us) &&
          scratch.pThumbnail)
        record.pThumbnail = std::move(scratch.pThumbnail);
    } catch (...) {
    }
  }
  if (!record.pThumbnail && record.nTypeImageId > 0) {
    if (record.nTypeImageId == kImagePictureFolder) {
      record.pThumbnail = MakeFolderPreview(full);
    } else if (IsShellThumbnailType(record.nTypeImageId) && valid_hash) {
      const int fd = platform::open_file_beneath(root, relative);
      struct stat st {};
      // fstat on the opened descriptor describes the very file that is read next, even if the path
      // is replaced in the meantime. Something other than a regular file counts as missing.
      const bool exists = fd >= 0 && ::fstat(fd, &st) == 0 &&
                          S_ISREG(st.st_mode);
      // Sent whether or not the file exists: a missing one may lead to a request to the engine,
      // and a present one clears the remembered request time.
      PostProviderTask(
          FROM_HERE_NAMED("FolderDataProvider::RequestCloudThumbnail"),
          [this, full, exists] { RequestCloudThumbnail(full, exists); }, 0);
      if (exists)
        record.pThumbnail =
            ReadPictureFromFd(fd, kShellThumbSize, kShellThumbSize);
      if (fd >= 0)
        ::close(fd);
    }
  }
  Deliver(record, full);
}

void FolderDataProvider::Deliver(const FileItemInfo& record,
                                 const std::u16string& full) {
  if (stopping_ || !GetObserver())
    return;
  FileItemInfo copy(record);
  if (record.pThumbnail)
    copy.pThumbnail = std::make_unique<QImage>(
        FrameThumbnail(*record.pThumbnail, thumb_width_, thumb_height_));
  // Checked again here because making the picture can take a while and the user may have moved to
  // another folder since the record was queued.
  if (!IsSearchMode()) {
    std::u16string folder, name;
    SplitPath(full, &folder, &name);
    if (folder != current_folder())
      return;
  }
  const char* kWhere = "FolderDataProvider::RunImp";
  // A rename is reported by what the view could see before and after: hidden to hidden is silent,
  // hidden to visible is an addition, visible to hidden removes the old path, and visible to
  // visible is a change. The old path is built from the new folder, so this covers renames within
  // one folder.
  if (!copy.sOldName.empty()) {
    const std::u16string old_path = copy.sFolderPath + copy.sOldName;
    bool old_hidden;
    {
      std::lock_guard<std::mutex> hold(hidden_lock_);
      old_hidden = hidden_.count(old_path) != 0;
    }
    if (old_hidden && copy.bHidden)
      return;
    if (old_hidden) {
      PostToObserver(kWhere, [name = copy.sFileName,
                              copy](FolderDataObserver* o) {
        o->OnItemAdded(name, copy);
      });
    } else if (copy.bHidden) {
      PostToObserver(kWhere, [old_path](FolderDataObserver* o) {
        o->OnItemRemoved(old_path);
      });
    } else {
      PostToObserver(kWhere, [name = copy.sFileName,
                              copy](FolderDataObserver* o) {
        o->OnItemChanged(name, copy);
      });
    }
    return;
  }
  // An update of a known item. One that is now hidden is removed at once; the others wait in the
  // batch, so that many finished thumbnails reach the UI as one call from OnPreviewTimer.
  if (!copy.bAdded) {
    if (copy.bHidden) {
      PostToObserver(kWhere, [full](FolderDataObserver* o) {
        o->OnItemRemoved(full);
      });
      return;
    }
    std::lock_guard<std::mutex> hold(batch_lock_);
    update_batch_.push_back(std::move(copy));
    return;
  }
  if (!copy.bHidden) {
    PostToObserver(kWhere, [name = copy.sFileName, copy](FolderDataObserver* o) {
      o->OnItemAdded(name, copy);
    });
  }
}

std::unique_ptr<QImage> FolderDataProvider::MakeShellThumbnail(
    const std::u16string& path,
    int width,
    int height) {
  return MakeFileThumbnail(path, width, height);
}

std::unique_ptr<QImage> FolderDataProvider::MakeFolderPreview(
    const std::u16string& folder) {
  // The folder's files in name order, as the folder images read them.
  std::vector<std::u16string> files;
  file_util::FileEnumerator entries(folder, false,
                                    file_util::FileEnumerator::FILES);
  for (std::u16string entry = entries.Next(); !entry.empty() && !stopping_;
       entry = entries.Next())
    files.push_back(std::move(entry));
  // The enumeration promises no name order, and the order decides which pictures are considered
  // first.
  std::sort(files.begin(), files.end());
  // Each picture is made at the preview's cell size. The last callback lets the collection stop
  // early at shutdown, after which nothing is returned.
  std::vector<QImage> pictures = CollectPreviewPictures(
      files,
      [this](const std::u16string& file) {
        return MakeShellThumbnail(file, cell_width_, cell_height_);
      },
      [this] { return stopping_.load(); });
  if (pictures.empty() || stopping_)
    return nullptr;
  // Several workers may get here at once. The background is loaded on first use and kept, and the
  // lock covers both that and the layout reading it.
  std::lock_guard<std::mutex> hold(background_lock_);
  if (!folder_background_)
    folder_background_ =
        std::make_unique<QImage>(GetFinderLink()->ThemeImage(kImageFolder));
  return std::make_unique<QImage>(
      LayoutFolderPreview(*folder_background_, pictures));
}

// ---- The timers and the cloud thumbnails' requests (provider thread) ----

void FolderDataProvider::RequestCloudThumbnail(const std::u16string& path,
                                               bool have_file) {
  const uint32_t now = platform::current_clock().tick_count();
  bool ask = false;
  {
    // The first miss only notes the time. With a miss noted at tick 5000, another at 5600 is too
    // soon, and one at 6000 is 1000 ms later, which exceeds 999, so it asks and stores 6000. A
    // file that has arrived forgets the path.
    std::lock_guard<std::mutex> hold(times_lock_);
    auto it = thumb_request_times_.find(path);
    if (it != thumb_request_times_.end()) {
      if (have_file) {
        thumb_request_times_.erase(it);
      } else if (now - it->second > kThumbnailRequestGapMs) {
        ask = true;
        it->second = now;  // renewed even when no engine is reachable
      }
    } else if (!have_file) {
      thumb_request_times_[path] = now;
    }
  }
  if (!ask)
    return;
  // The engine is called after times_lock_ is released, so a slow call does not block others who
  // need the map.
  if (platform::com_ptr<IPlexa2> engine = Engine()) {
    const char16_t* texts[1] = {path.c_str()};
    plexa_text_list list{1, texts};
    engine->RequestThumbnails(&list);
  }
}

void FolderDataProvider::OnPreviewTimer() {
  std::vector<FileItemInfo> batch;
  {
    // Swapping keeps the lock short: workers can add to a fresh batch while this one is posted.
    std::lock_guard<std::mutex> hold(batch_lock_);
    batch.swap(update_batch_);
  }
  if (!batch.empty()) {
    PostToObserver("FolderDataProvider::OnPreviewTimer",
                   [batch](FolderDataObserver* o) { o->OnItemsUpdated(batch); });
  }
  // Rearmed even when there was nothing to send. The next run is scheduled at the end of this one,
  // so runs do not overlap.
  PostProviderTask(FROM_HERE_NAMED("FolderDataProvider::OnPreviewTimer"),
                   [this] { OnPreviewTimer(); }, kPreviewTimerMs);
}

void FolderDataProvider::DoTimer() {
  std::set<std::u16string> paths;
  {
    // The set is taken out whole so that QueueItem, which asks for states, runs without the lock
    // and new paths can be added meanwhile.
    std::lock_guard<std::mutex> hold(requery_lock_);
    paths.swap(requery_);
  }
  int done = 0;
  for (auto it = paths.begin(); it != paths.end() && !stopping_;) {
    QueueItem(*it, false, u"", false, true);
    it = paths.erase(it);
    // With 25 paths, three runs queue 10, 10 and 5. The path just handled is erased first so that
    // it is not put back, and the rest is merged with whatever was added in the meantime.
    if (++done == kRequeryPerRun) {
      std::lock_guard<std::mutex> hold(requery_lock_);
      requery_.insert(paths.begin(), paths.end());
      break;
    }
  }
  PostProviderTask(FROM_HERE_NAMED("FolderDataProvider::DoTimer"),
                   [this] { DoTimer(); }, kDoTimerMs);
}

// ---- Modes and visibility ----

void FolderDataProvider::SetSearchMode(bool on) {
  {
    // Switching in either direction drops what belonged to the previous view: queued records,
    // paths to look at again, undelivered updates, hidden paths and cloud entries. The locks are
    // taken one after another, not nested. A record a worker already holds is not recalled.
    std::lock_guard<std::mutex> hold(search_lock_);
    search_mode_ = on;
  }
  {
    std::list<std::unique_ptr<FileItemInfo>> old;
    std::lock_guard<std::mutex> hold(queue_lock_);
    old.swap(queue_);
    queue_event_->reset();
  }
  {
    std::lock_guard<std::mutex> hold(requery_lock_);
    requery_.clear();
  }
  {
    std::lock_guard<std::mutex> hold(batch_lock_);
    update_batch_.clear();
  }
  {
    std::lock_guard<std::mutex> hold(hidden_lock_);
    hidden_.clear();
  }
  std::lock_guard<std::mutex> hold(cloud_lock_);
  cloud_entries_.clear();
}

bool FolderDataProvider::IsSearchMode() const {
  std::lock_guard<std::mutex> hold(search_lock_);
  return search_mode_;
}

bool FolderDataProvider::IsCloudOnlyFolder() const {
  std::lock_guard<std::mutex> hold(cloud_only_lock_);
  return cloud_only_folder_;
}

bool FolderDataProvider::IsCloudItemsVisible() {
  // Must come before the lock: CheckAccount takes visible_lock_ itself, and a second lock by the
  // same thread would deadlock.
  CheckAccount();
  std::lock_guard<std::mutex> hold(visible_lock_);
  if (visible_loaded_)
    return show_cloud_items_;
  visible_loaded_ = true;
  PrefService* prefs = GetDefaultProfilePrefs();
  // Without a preference service the items are shown. The answer is kept until the account changes
  // or SetCloudItemsVisible sets another.
  show_cloud_items_ = prefs ? prefs->GetBoolean(prefs::kFinderIsVisible) : true;
  return show_cloud_items_;
}

void FolderDataProvider::SetCloudItemsVisible(bool on) {
  {
    std::lock_guard<std::mutex> hold(visible_lock_);
    show_cloud_items_ = on;
    // Marks the value as known, so the next IsCloudItemsVisible does not replace it from the
    // preferences.
    visible_loaded_ = true;
  }
  if (PrefService* prefs = GetDefaultProfilePrefs())
    prefs->SetBoolean(prefs::kFinderIsVisible, on);
  std::u16string folder;
  // Navigating to the active folder makes the new setting take effect. Without an active folder
  // there is nothing to refresh.
  if (GetFinderLink()->GetActiveFolder(&folder))
    ShowFolderOrRoot(folder);
}

void FolderDataProvider::ShowFolderOrRoot(const std::u16string& path) {
  std::u16string current;
  if (!GetFinderLink()->GetActiveFolder(&current))
    return;
  bool shown;
  {
    std::lock_guard<std::mutex> hold(visible_lock_);
    shown = show_cloud_items_;
  }
  platform::com_ptr<IPlexa2> engine = Engine();
  // A cloud-only folder has nothing to show while cloud items are hidden, so the view goes to the
  // sync folder instead.
  if (!shown && engine && engine->IsSelSyncIgnored(path.c_str(), 1) == S_OK)
    GetFinderLink()->NavigateActiveView(SyncFolder(), 1);
  else
    GetFinderLink()->NavigateActiveView(path, 1);
}

bool FolderDataProvider::IsMissingSyncedPath(const std::u16string& path) {
  platform::com_ptr<IPlexa2> engine = Engine();
  // Being off the disk is normal for a cloud-only path, so it is not reported as missing. Without
  // an engine the two cases cannot be told apart, and the answer is false.
  if (!engine || engine->IsSelSyncIgnored(path.c_str(), 1) == S_OK)
    return false;
  // lstat does not follow links, so a link whose target is gone still counts as present.
  struct stat st {};
  return ::lstat(platform::utf16_to_utf8(path).c_str(), &st) != 0;
}

void FolderDataProvider::CheckAccount() {
  UserInfo info;
  // Having no user counts as id 0, so signing out changes the id as well and rebuilds the cache.
  const int64_t user_id = UserMgr::GetUserInfo(&info) ? info.user_id : 0;
  if (thumbnail_cache_ && user_id != thumbnail_cache_->user_id()) {
    thumbnail_cache_->Rebuild(user_id);
    std::lock_guard<std::mutex> hold(visible_lock_);
    visible_loaded_ = false;  // the preference is the new account's
  }
}

// ---- Readers ----

std::u16string FolderDataProvider::current_folder() const {
  std::lock_guard<std::mutex> hold(folder_lock_);
  return current_folder_;
}

std::set<std::u16string> FolderDataProvider::hidden_paths() const {
  std::lock_guard<std::mutex> hold(hidden_lock_);
  return hidden_;
}

std::vector<std::u16string> FolderDataProvider::cloud_entry_paths() const {
  std::lock_guard<std::mutex> hold(cloud_lock_);
  std::vector<std::u16string> out;
  for (const auto& [key, item] : cloud_entries_)
    out.push_back(item.FullPath());
  // The map is keyed by MakePathKey, so the full paths are sorted here to give a stable order.
  std::sort(out.begin(), out.end());
  return out;
}

size_t FolderDataProvider::queued_count() const {
  // Stop signals are counted too, so a stopping worker does not take the queue for empty while one
  // is left.
  std::lock_guard<std::mutex> hold(queue_lock_);
  return queue_.size();
}

bool FolderDataProvider::FlushWorkersForTesting() {
  // The queue is read first and the busy count second; a worker raises the count before its record
  // leaves the locked queue. Work still waiting on the provider thread is not covered.
  return test_wait([this] { return queued_count() == 0 && busy_workers_ == 0; });
}

void FolderDataProvider::AddRequeryPathsForTesting(
    const std::vector<std::u16string>& paths) {
  std::lock_guard<std::mutex> hold(requery_lock_);
  requery_.insert(paths.begin(), paths.end());
}

std::vector<std::u16string> FolderDataProvider::requery_paths() const {
  std::lock_guard<std::mutex> hold(requery_lock_);
  return std::vector<std::u16string>(requery_.begin(), requery_.end());
}

std::map<std::u16string, uint32_t>
FolderDataProvider::thumbnail_request_times() const {
  std::lock_guard<std::mutex> hold(times_lock_);
  return thumb_request_times_;
}

bool FolderDataProvider::FlushProviderThreadForTesting() {
  // Shared with the task, so the event still exists if the wait gives up after 30 s and the task
  // runs later. Tasks that post further work, as GetFilesImp does with Enqueue, need another
  // flush, and delayed timers are not waited for.
  auto done = std::make_shared<platform::event>(platform::event::manual_reset);
  if (!provider_thread_->post_task(FROM_HERE_NAMED("FlushForTesting"),
                                   [done] { done->set(); }))
    return false;
  return done->wait(30000);
}
