// ThumbnailCache: the thumbnails the browser's data provider renders for
// local pictures and folders, kept in a leveldb store so that a folder shown
// again is not decoded again. The store is
// "<user data>/<user id>/Thumb/thumb_cache" of the signed-in account and is
// emptied whenever it is (re)built: it lives as long as the provider, and a
// change of account rebuilds it for the new one.
//
//   ThumbnailCache cache;                         // the signed-in account's
//   if (!cache.Load(path, &item, item.fileData.ftLastWriteTime / 10)) {
//     ... render ...; cache.Save(path, item);
//   }
//
// Keys are MakePathKey(path) (thumbnail_record.h); values are
// ThumbnailRecords. A stored time other than the item's current one makes
// the entry stale: Load removes it and answers false. Without an account,
// or when the store cannot be destroyed or opened, there is no database and
// every call answers false without touching the disk.
//
// Thread-safety: Load, Save and Remove from any thread at once (leveldb is
// safe for concurrent readers and writers); Rebuild takes the handle's lock
// exclusively, so it waits for calls in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

namespace leveldb {
class DB;
}
struct FileItemInfo;

class ThumbnailCache {
 public:
  // Builds the store of the signed-in account (UserMgr::GetUserInfo).
  ThumbnailCache();
  ~ThumbnailCache();
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  // Drops the open store and builds the one of `user_id` (0: none), empty.
  void Rebuild(int64_t user_id);
  // The account the store belongs to (0: none).
  int64_t user_id() const;
  // The store's folder path (empty without an account).
  std::string path() const;

  // `time_us`: the item's last-write time in microseconds since 1601. True
  // with the stored name, folder, time and a new thumbnail in *record when
  // an entry exists and its time is `time_us`.
  bool Load(const std::u16string& path, FileItemInfo* record, int64_t time_us);
  // Stores the record's name, folder, last-write time and thumbnail (which
  // it must have); true when the store took it.
  bool Save(const std::u16string& path, const FileItemInfo& record);
  // True when the store reports success (a missing key included).
  bool Remove(const std::u16string& path);
  // Pictures stored so far (tests).
  int save_count() const { return saves_.load(); }

 private:
  mutable std::shared_mutex lock_;
  std::unique_ptr<leveldb::DB> db_;  // guarded by lock_
  std::string path_;                 // guarded by lock_
  int64_t user_id_ = 0;              // guarded by lock_
  std::atomic<int> saves_{0};
};
