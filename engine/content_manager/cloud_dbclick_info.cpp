/*
 * Maps the local path of a copy to a server path in a leveldb database opened on demand. The
 * record operations lock mutex_, let open_locked() reuse, reopen or create the database, then
 * convert paths to stored bytes or back. set_folder() has to come first, since nothing opens while
 * folder_ is empty. The _locked helpers and db_path() expect the caller to hold mutex_, which is
 * not recursive: calling a public method from inside another would deadlock.
 */
#include "engine/content_manager/cloud_dbclick_info.h"

#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "engine/content_manager/leveldb_owner_env.h"
#include "engine/core/engine_singleton.h"
#include "platform/fs/folders.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr char kDatabaseName[] = "cloud_dbclick";
// The second attempt serves a damaged database: the first reports corruption and deletes it, the
// second creates an empty one.
constexpr int kOpenAttempts = 2;

std::string to_ansi(std::u16string_view text) {
  std::string out;
  platform::utf16_to_code_page(platform::kCodePageAnsi, text, &out);
  return out;
}

// The key of a copy: ASCII letters lower-cased (a fixed rule; no locale).
std::string copy_key(const local_path& copy) {
  std::u16string text = copy.str();
  for (char16_t& c : text) {
    // 'R' (0x52) becomes 'r' (0x72), while U+00C4 lies outside the range and stays. Writes, reads
    // and removals must share this rule, or a record would not be found again.
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c + 0x20);
  }
  return to_ansi(text);
}

}  // namespace

CloudDbclickInfo::CloudDbclickInfo() = default;

CloudDbclickInfo::~CloudDbclickInfo() {
  close();
}

CloudDbclickInfo* CloudDbclickInfo::GetInstance() {
  return engine_singleton<CloudDbclickInfo>::get();
}

bool CloudDbclickInfo::set_folder(const std::u16string& folder) {
  std::lock_guard<std::mutex> hold(mutex_);
  folder_ = folder;
  return true;
}

std::string CloudDbclickInfo::db_path() const {
  std::string path = platform::utf16_to_utf8(folder_);
  // "/a" and "/a/" both give "/a/cloud_dbclick".
  if (!path.empty() && path.back() != '/')
    path += '/';
  return path + kDatabaseName;
}

bool CloudDbclickInfo::open() {
  std::lock_guard<std::mutex> hold(mutex_);
  return open_locked();
}

bool CloudDbclickInfo::open_locked() {
  const std::string path = db_path();
  if (opened_) {
    // An open database whose folder was deleted would keep writing into
    // unlinked files; start a new one instead.
    if (platform::path_exists(path + "/CURRENT"))
      return true;
    // The old handle has to go first, because leveldb refuses a second one on the same path.
    close_locked();
  }
  // An empty folder would make the path relative and put the database in the working directory.
  if (folder_.empty())
    return false;
  leveldb::Options options;
  options.create_if_missing = true;
  options.env = leveldb_owner_env();
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Made here first so that it is the owner's alone (leveldb would use
    // the process's umask).
    platform::make_dir(path);
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, path, &db);
    if (status.ok()) {
      platform::restrict_to_owner(path);
      db_.reset(db);
      opened_ = true;
      return true;
    }
    // Only a damaged database is given up; a locked or unreadable one may
    // open later with its records.
    if (status.IsCorruption())
      leveldb::DestroyDB(path, options);
  }
  return false;
}

void CloudDbclickInfo::close() {
  std::lock_guard<std::mutex> hold(mutex_);
  close_locked();
}

void CloudDbclickInfo::close_locked() {
  db_.reset();
  opened_ = false;
}

bool CloudDbclickInfo::destroy_db() {
  std::lock_guard<std::mutex> hold(mutex_);
  // DestroyDB needs the database's lock, which an open handle holds. folder_ is kept, so a later
  // operation creates an empty store in the same place.
  close_locked();
  if (folder_.empty())
    return false;
  return leveldb::DestroyDB(db_path(), leveldb::Options()).ok();
}

bool CloudDbclickInfo::put(const local_path& copy, const server_path& cloud) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!open_locked())
    return false;
  return db_->Put(leveldb::WriteOptions(), copy_key(copy), to_ansi(cloud.str()))
      .ok();
}

bool CloudDbclickInfo::get(const local_path& copy, server_path* cloud) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!open_locked())
    return false;
  std::string value;
  // A missing record and a failed read look alike to the caller; *cloud is left untouched in both
  // cases.
  if (!db_->Get(leveldb::ReadOptions(), copy_key(copy), &value).ok())
    return false;
  std::u16string text;
  platform::code_page_to_utf16(platform::kCodePageAnsi, value, &text);
  *cloud = server_path(std::move(text));
  return true;
}

bool CloudDbclickInfo::list_records(
    std::vector<std::pair<local_path, server_path>>* out) {
  // Cleared before the open, so that a failure leaves no records of an earlier call.
  out->clear();
  std::lock_guard<std::mutex> hold(mutex_);
  if (!open_locked())
    return false;
  // Declared after the lock and so freed before its release: an iterator must be gone before a
  // close deletes its database.
  std::unique_ptr<leveldb::Iterator> it(
      db_->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    std::u16string copy;
    std::u16string cloud;
    platform::code_page_to_utf16(platform::kCodePageAnsi, it->key().ToString(),
                                 &copy);
    platform::code_page_to_utf16(platform::kCodePageAnsi,
                                 it->value().ToString(), &cloud);
    out->emplace_back(local_path(std::move(copy)),
                      server_path(std::move(cloud)));
  }
  return true;
}

bool CloudDbclickInfo::remove(const local_path& copy) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!open_locked())
    return false;
  return db_->Delete(leveldb::WriteOptions(), copy_key(copy)).ok();
}

void CloudDbclickInfo::remove_records(
    std::unique_ptr<std::vector<local_path>> copies) {
  if (!copies || copies->empty())
    return;
  std::lock_guard<std::mutex> hold(mutex_);
  if (!open_locked())
    return;
  // leveldb applies a batch atomically, so a crash cannot leave only part of the list removed.
  leveldb::WriteBatch batch;
  for (const local_path& copy : *copies)
    batch.Delete(copy_key(copy));
  db_->Write(leveldb::WriteOptions(), &batch);
}

}  // namespace engine
