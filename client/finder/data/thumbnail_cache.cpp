/*
 * Keeps rendered thumbnails in a leveldb store of one account, which Rebuild empties before it is
 * used. Save flattens a picture into tightly packed rows and writes them as an encoded record
 * under the path's key; Load decodes that record, compares its time with the caller's and turns
 * the rows back into a new picture. Calls on the store share lock_, while Rebuild holds it
 * exclusively because it replaces the database under them. A null db_ is the sign that no store is
 * available.
 */
#include "client/finder/data/thumbnail_cache.h"

#include <QImage>

#include <leveldb/db.h>
#include <leveldb/options.h>

#include <cstring>
#include <mutex>

#include "client/common/zembra_paths.h"
#include "client/coresync/account/user_mgr.h"
#include "client/finder/data/file_item_info.h"
#include "client/finder/data/thumbnail_record.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"

ThumbnailCache::ThumbnailCache() {
  UserInfo info;
  Rebuild(UserMgr::GetUserInfo(&info) ? info.user_id : 0);
}

ThumbnailCache::~ThumbnailCache() = default;

void ThumbnailCache::Rebuild(int64_t user_id) {
  std::unique_lock<std::shared_mutex> hold(lock_);
  // The open database goes first: leveldb keeps a lock on the folder while a handle lives, so
  // DestroyDB on the same path would fail.
  db_.reset();
  path_.clear();
  user_id_ = user_id;
  std::string user_data;
  if (user_id <= 0 || !PathService::Get(zembra::USER_DATA_FOLDER, &user_data))
    return;
  // The folder is the account's own, in the user's private configuration
  // folder: the hidden and system attributes have no counterpart.
  const std::string folder =
      user_data + "/" + std::to_string(user_id) + "/Thumb";
  if (!platform::make_dir_chain(folder)) {
    ZLOG_WARNING("the thumbnail folder cannot be made: " + folder);
    return;
  }
  // Set before the store is emptied or opened, so path() names the folder even when either step
  // fails and db_ stays null.
  path_ = folder + "/thumb_cache";
  leveldb::Options options;
  leveldb::Status status = leveldb::DestroyDB(path_, options);
  if (!status.ok()) {
    ZLOG_WARNING("the thumbnail store cannot be emptied: " + status.ToString());
    return;
  }
  options.create_if_missing = true;
  leveldb::DB* db = nullptr;
  status = leveldb::DB::Open(options, path_, &db);
  if (!status.ok()) {
    ZLOG_WARNING("the thumbnail store cannot be opened: " + status.ToString());
    return;
  }
  db_.reset(db);
}

int64_t ThumbnailCache::user_id() const {
  std::shared_lock<std::shared_mutex> hold(lock_);
  return user_id_;
}

std::string ThumbnailCache::path() const {
  std::shared_lock<std::shared_mutex> hold(lock_);
  return path_;
}

bool ThumbnailCache::Load(const std::u16string& path,
                          FileItemInfo* record,
                          int64_t time_us) {
  std::shared_lock<std::shared_mutex> hold(lock_);
  if (!db_)
    return false;
  const std::string key = MakePathKey(path);
  std::string value;
  if (!db_->Get(leveldb::ReadOptions(), key, &value).ok())
    return false;
  ThumbnailRecord stored;
  if (!DecodeThumbnailRecord(value, &stored))
    return false;
  // The record holds 100 ns units and the caller passes microseconds: a stored 4294967298 matches
  // 429496729. Times within the same microsecond count as equal.
  if (static_cast<int64_t>(stored.time / 10) != time_us) {
    db_->Delete(leveldb::WriteOptions(), key);
    return false;
  }
  record->sFileName = stored.name;
  record->sFolderPath = stored.folder;
  record->fileData.ftLastWriteTime = stored.time;
  record->pThumbnail.reset();
  // A record whose pixel block did not fit its size decodes without pixels; the lookup still
  // succeeds, with pThumbnail left null.
  if (!stored.pixels.empty()) {
    auto image = std::make_unique<QImage>(stored.width, stored.height,
                                          QImage::Format_ARGB32_Premultiplied);
    if (!image->isNull()) {
      const size_t row = static_cast<size_t>(stored.width) * 4;
      for (int y = 0; y < stored.height; ++y)
        std::memcpy(image->scanLine(y), stored.pixels.data() + row * y, row);
      record->pThumbnail = std::move(image);
    }
  }
  return true;
}

bool ThumbnailCache::Save(const std::u16string& path,
                          const FileItemInfo& record) {
  if (!record.pThumbnail || record.pThumbnail->isNull())
    return false;
  // The same format Load builds. It takes 4 bytes a pixel, so a row is width * 4 bytes without
  // padding. Converting and encoding come before the lock, so a waiting Rebuild is not held up by
  // them.
  const QImage image =
      record.pThumbnail->convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ThumbnailRecord r;
  r.name = record.sFileName;
  r.folder = record.sFolderPath;
  r.time = record.fileData.ftLastWriteTime;
  r.height = image.height();
  r.width = image.width();
  const size_t row = static_cast<size_t>(image.width()) * 4;
  r.pixels.reserve(row * static_cast<size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y)
    r.pixels.append(reinterpret_cast<const char*>(image.constScanLine(y)), row);
  const std::string value = EncodeThumbnailRecord(r);
  std::shared_lock<std::shared_mutex> hold(lock_);
  const bool saved =
      db_ && db_->Put(leveldb::WriteOptions(), MakePathKey(path), value).ok();
  if (saved)
    ++saves_;
  return saved;
}

bool ThumbnailCache::Remove(const std::u16string& path) {
  std::shared_lock<std::shared_mutex> hold(lock_);
  return db_ && db_->Delete(leveldb::WriteOptions(), MakePathKey(path)).ok();
}
