// CloudDbclickInfo: which cloud file each opened copy came from.
//
// When the user opens a file that selective sync keeps off the disk, the
// engine downloads a copy and opens it; this store remembers, for each copy,
// the server path of its cloud file, so that the tree comparison can upload
// a copy the user edited and forget copies that are gone. It is the small
// leveldb database "cloud_dbclick" in the account's configuration folder:
// key the copy's local path with ASCII letters lower-cased, value the server
// path, both in the ANSI code page as plain bytes.
//
// The store opens on first use. A database that reports corruption is
// deleted and created anew (its records are lost); any other failure to open
// (a lock held elsewhere, no access) leaves the files alone, and the next
// operation tries again. When the database folder has vanished under an open
// store, the next operation opens a new, empty one.
//
// Thread-safety: every method may be called from any thread (cloud-file
// operations put, the sync thread removes); one lock serialises them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/database/sync_path.h"

namespace leveldb {
class DB;
}

namespace engine {

class CloudDbclickInfo {
 public:
  CloudDbclickInfo();
  ~CloudDbclickInfo();
  CloudDbclickInfo(const CloudDbclickInfo&) = delete;
  CloudDbclickInfo& operator=(const CloudDbclickInfo&) = delete;

  // The engine's store, made on first use (engine_singleton: deleted when
  // the engine runs its at-exit list).
  static CloudDbclickInfo* GetInstance();

  // The account's configuration folder; the store opens below it. True.
  bool set_folder(const std::u16string& folder);
  // True when the store is open or opens now (folder mode 0700).
  bool open();
  void close();
  // Closes the store and deletes its database folder; true on success.
  bool destroy_db();

  // Remembers that `copy` came from `cloud`; false when the store does not
  // open or the write fails.
  bool put(const local_path& copy, const server_path& cloud);
  // The server path remembered for `copy` (any ASCII letter case).
  bool get(const local_path& copy, server_path* cloud);
  // Forgets `copy` (any ASCII letter case); true also when it was not there.
  bool remove(const local_path& copy);
  // Every record, in key order: the copy's path as stored (ASCII letters
  // lower-cased) and its server path. Read through this object's own
  // handle, so that it works while the store is open (leveldb allows one
  // handle per database and process). False when the store does not open.
  bool list_records(std::vector<std::pair<local_path, server_path>>* out);
  // The tree comparison's clean-up: forgets every listed copy in one write.
  // An empty list does not open the store.
  void remove_records(std::unique_ptr<std::vector<local_path>> copies);

 private:
  bool open_locked();
  void close_locked();
  std::string db_path() const;

  std::mutex mutex_;
  bool opened_ = false;              // guarded by mutex_
  std::u16string folder_;            // guarded by mutex_
  std::unique_ptr<leveldb::DB> db_;  // guarded by mutex_
};

}  // namespace engine
