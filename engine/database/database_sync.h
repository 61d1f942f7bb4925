// DatabaseSync: the sync engine's one access object over its four SQLite
// stores in the account's database folder, and the in-memory copies of what
// the engine reads often.
//
//   "filecache.db"  FileCacheSqlite  account settings (config), namespaces,
//                                    cloud paths of items, the URL table
//   "usbimport.db"  UsbImportSqlite  photo-import records and settings
//   "sigstore.db"   SigStoreSqlite   block signatures
//   "historys.db"   HistorySqlite    operation history
//
// The stores open in two groups: the three sync stores together
// (open_sync_db, on the sync thread) and the history store alone
// (open_history_db, on the history thread). Opening the sync stores loads
// the account's settings, the URL table, the namespace table, the
// selective-sync ignore list and the import settings into memory; closing
// them empties every cache, so nothing of one account reaches the next.
// A failed opening closes the group again and empties its caches too.
//
// Caches (database_sync_caches.cpp) and selective-sync lists
// (database_sync_selsync.cpp) are written through to the file cache first,
// then to memory.
//
// Every store and every file this object opens is made the owner's alone
// (folder 0700, files 0600) before SQLite touches it (engine_store.h).
//
// Thread-safety: every public member may be called from any thread.
//   store_lock_       the three sync stores and their open state; held for
//                     the whole of each operation that uses a sync store
//                     (SQL included), so one operation's store write and its
//                     cache update are never split by another writer.
//   ignore_list_lock_ the live selective-sync ignore list.
//   cache_lock_       every other in-memory value (settings, namespaces,
//                     cloud info, upload paths, URL table, applied ignore
//                     list); held only for memory work, never across SQL or
//                     a call out, so readers on the frame and scan threads
//                     wait for a map lookup at most.
//   history_lock_     the history store and its open state.
// Locks are taken in the order store_lock_, ignore_list_lock_, cache_lock_;
// history_lock_ is never held with another. The links (database_sync_links.h)
// are called with store_lock_ held.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/content_manager/journal_row_source.h"
#include "engine/database/database_error.h"
#include "engine/database/filecache.h"
#include "engine/database/history.h"
#include "engine/database/import_file_item.h"
#include "engine/database/sigstore.h"
#include "engine/protocol/svr_file_item.h"
#include "interfaces/plexa.h"

namespace engine {

class UsbImportSqlite;
class database_sync_links;

// File names of the stores in the database folder.
inline constexpr char16_t kFileCacheDbName[] = u"filecache.db";
inline constexpr char16_t kUsbImportDbName[] = u"usbimport.db";
inline constexpr char16_t kSigStoreDbName[] = u"sigstore.db";
inline constexpr char16_t kHistoryDbName[] = u"historys.db";

// Settings of the USB import store.
inline constexpr char kUsbVersionKey[] = "usb_version";
inline constexpr char kAutoUploadJpegPathKey[] = "AutoUploadJpegSvrPath";
// The cloud folder that receives imported photos when none is stored.
inline constexpr char16_t kDefaultAutoUploadJpegPath[] = u"/导入的照片";

// The URL index that stands for "no index"; indexes 0 to 254 are handed out.
inline constexpr uint8_t kNoUrlIndex = 255;

// The text form of a selective-sync list: every non-empty element in UTF-8,
// each followed by "|" ("/a|/b|"; the empty list is the empty text).
//
// compose_selsync_list_text refuses (false, *out untouched) a list with an
// element that the form cannot carry unchanged: one holding "|" (it would
// split into two elements) or beginning or ending with white space (the
// reader trims it). split_selsync_list_text splits at every "|", trims white
// space from both ends of each part and drops the empty parts.
bool compose_selsync_list_text(const std::vector<std::u16string>& list,
                               std::string* out);
std::vector<std::u16string> split_selsync_list_text(const std::string& text);

class DatabaseSync : public DatabaseError, private journal_row_source {
 public:
  // The engine's instance, made on first use (engine_singleton: deleted when
  // the engine runs its at-exit list). Tests may make their own.
  static DatabaseSync* GetInstance();

  DatabaseSync();
  // Deletes the stores (closing their files): history, signatures, USB
  // import, file cache.
  ~DatabaseSync() override;
  DatabaseSync(const DatabaseSync&) = delete;
  DatabaseSync& operator=(const DatabaseSync&) = delete;

  // The engine parts around this object; null makes it stand alone again
  // (database_sync.cpp).
  // Not owned; set before the object is shared.
  void set_links(database_sync_links* links);

  // --- Opening and closing ---

  // True at once when the sync stores are open (whatever `folder` is).
  // Otherwise opens the file cache, the USB import store and the signature
  // store in `folder`, loading their data on the way (in this order: file
  // cache, its settings and selective-sync lists, namespaces, USB import
  // store, its settings, signature store) and stopping at the first step
  // that fails. On failure every sync store is closed and deleted, the
  // caches are emptied and the answer is false; the history store is not
  // touched.
  bool open_sync_db(const std::u16string& folder);
  // True at once when open; else opens "historys.db" in `folder`. False (no
  // store held) when it does not open.
  bool open_history_db(const std::u16string& folder);
  // Closes the three sync stores and empties every cache; always true.
  bool close_sync_db();
  // Closes the history store; always true.
  bool close_history_db();
  bool is_sync_db_open() const { return sync_db_open_.load(); }
  bool is_history_db_open() const;
  // Whether the file cache last read by read_folder_selsync_data was
  // upgraded from an older generation (versions 1 to 3); it shapes the next
  // opening of the sync stores.
  bool legacy_upgrade() const;
  // Empties the sync tables of the file cache and the signature store and
  // reloads the namespace cache. False when the file cache is closed or the
  // reload fails; else the signature store's answer.
  bool clear_sync_data();

  // --- Account settings ---
  // Getters answer the in-memory value (0 / empty until loaded or set).
  // Setters write the store first and change memory only when that worked;
  // they answer false when the store's group is closed.

  bool get_root_version_ldb(int32_t* out);
  // False for a negative version.
  bool set_root_version_ldb(int32_t version);
  // Stores "1" or "0" under "full_cloud" (memory is not changed).
  bool set_full_cloud(bool full_cloud);
  bool get_usb_version(int32_t* out);
  // False for a negative version.
  bool set_usb_version(int32_t version);
  bool get_auto_upload_jpeg_path(std::u16string* out);
  // False for an empty path or the path already held; raises no event.
  bool set_auto_upload_jpeg_path(const std::u16string& path);

  // --- History (on the history thread) ---
  // False while the history store is closed; the records are freed on every
  // way out.

  bool add_history(std::unique_ptr<OperatrionHistory> record);
  bool add_history_list(
      std::unique_ptr<std::vector<OperatrionHistory>> records);
  // Deletes the n oldest rows; n below 1 empties the table.
  bool delete_oldest_history(int32_t n);
  bool count_history(int32_t* out);
  // The newest rows into `set`, stored server paths made local below the
  // sync folder (sync_root_path()); false while no sync folder is set.
  bool load_recent_history(tagOPERATRION_HISTORY_SET& set);
  // The newest `capacity` history rows, newest first, copied unread into
  // the client's records; true with none for capacity 0.
  bool load_recent_history(std::vector<recent_sync_file>* out,
                           uint32_t capacity);

  // --- USB import store (usb_import.h); false (0) while closed ---

  bool add_server_hashes(const std::vector<svr_file_item>& items,
                         int32_t* last);
  bool put_import_item(const import_file_item& item, int64_t device_index);
  bool put_import_items(const std::vector<import_file_item>& items,
                        int64_t device_index,
                        int32_t* last);
  bool mark_import_uploaded(const std::string& svr_hash);
  bool load_import_items(std::map<std::string, import_file_item>& by_hash,
                         std::map<std::string, import_file_item>& by_target);
  bool load_device_import_items(int64_t device_index,
                                std::map<std::string, import_file_item>& out);
  int64_t find_or_add_import_device(const std::string& device_info);
  // Fills `by_device_hash` from the store, hands a copy to the import
  // manager, and replaces `server_items` with a copy of the manager's items
  // known from the server. The store's answer.
  bool load_import_items_by_device_hash(
      std::map<std::string, import_file_item>& by_device_hash,
      std::map<std::string, import_file_item>& server_items);

  // --- Signature store and file cache; false while closed ---

  bool fill_signatures(std::vector<signature_record>& records);
  bool store_signatures(const std::vector<signature_record>& records);
  // The same write on the signature store's writer thread
  // (SigStoreSqlite::store_signatures_later): true when the store is open
  // and took the records.
  bool store_signatures_later(std::vector<signature_record> records);
  bool read_block_hashes(const std::string& key,
                         std::vector<signature_record>* out);
  bool has_cache_path(const std::string& key_text);
  // Moves the old journal table's rows into the file journal (once; see
  // FileCacheSqlite::finish_journal_migration), reading them through
  // read_journal_page.
  bool finish_journal_migration();
  // The file cache's read_journal_page, except for a database upgraded from
  // an older generation whose ignore list is not empty: then true without
  // reading (*out left as it is), so its old journal is not carried over.
  bool read_journal_page(std::vector<file_journal_entry>* out,
                         int64_t offset,
                         int64_t count);

  // --- File journal ---

  // Appends the server paths of the journal entries whose local content hash
  // is `hash` and that have no cloud change waiting; whether any.
  bool find_paths_by_hash(const std::string& hash,
                          std::vector<std::u16string>* out);
  // The journal entry with local content hash `hash` (and local size `size`
  // unless it is -1) and no cloud change waiting: its server path, block
  // list text and local size. False, the outs untouched, when there is none.
  bool find_entry_by_hash(const std::string& hash,
                          std::u16string* path,
                          std::string* block_list,
                          int64_t* local_size,
                          int64_t size);

  // --- Namespace cache (database_sync_caches.cpp) ---

  // Refills the cache from the store. For a database upgraded from an older
  // generation whose ignore list is not empty the namespaces are left out
  // (true, nothing loaded).
  bool reload_namespaces();
  bool find_namespace(uint64_t ns, namespace_record* out);
  // The first record, by ascending id, whose server_path_w equals `path`
  // exactly.
  bool find_namespace_by_path(const std::u16string& path,
                              namespace_record* out);
  // Sets record.checksum (CRC-32 of the decimal id), writes the row, then
  // the cache.
  bool put_namespace(namespace_record& record);
  // False, writing nothing, when the id is not cached; the cache keeps the
  // new version when the store write fails.
  bool set_namespace_version(const namespace_record& record, uint32_t version);
  // Deletes the row; false when that fails or the id was not cached.
  bool delete_namespace(const namespace_record& record);
  // *out = every cached server_path_w by ascending id; whether any.
  bool list_namespace_paths(std::vector<std::u16string>* out);
  // *out = a copy of the cache; whether it is not empty.
  bool copy_namespaces(std::map<uint64_t, namespace_record>* out);

  // --- Cloud info and upload paths (database_sync_caches.cpp) ---

  bool get_cloud_info(const std::string& key_text, cloud_info_record* out);
  // The cached dl_path of `server_path`.
  bool get_cloud_info_field(const std::u16string& server_path,
                            std::string* out);
  // `record.path_hash` holds the raw key. Writes the row, then the caches; a
  // record without local paths removes the cached copy file, but only when
  // it lies inside the sync folder's cache folder.
  bool put_cloud_info(const cloud_info_record& record, bool insert_if_missing);
  // `kind` is a cloud_info_kind; the cache keeps the value when the store
  // write fails.
  bool set_cloud_info_path(const std::string& key,
                           int32_t kind,
                           const std::string& value);
  bool remove_cloud_info(const std::string& key);
  // Empties dl_path; removes the row when no local path is left.
  bool delete_cloud_info(const std::string& key);
  // Empties up_path and cathe_path; removes the row when no local path is
  // left.
  bool clear_upload_path(const std::u16string& server_path);
  // The upload source recorded for `server_path`, or empty. Memory only.
  std::u16string get_local_path(const std::u16string& server_path);
  // Merges the store's upload paths into the map, then copies it to *out.
  bool load_upload_paths(std::map<std::string, std::u16string>* out);

  // --- URL table (database_sync_caches.cpp) ---

  // The index of `url`, interning it under the lowest free index when new.
  // kNoUrlIndex when the file cache is closed, `url` is empty, all 255
  // indexes are taken or the store refuses.
  uint8_t intern_url(const std::string& url);
  // The text of `index`, or empty.
  std::string get_url(uint8_t index);

  // --- Selective-sync lists (database_sync_selsync.cpp) ---

  bool get_selective_sync_ignore_list(std::vector<std::u16string>* out);
  // Whether the live list is empty, without a copy of it.
  bool selective_sync_ignore_list_empty();
  // Replaces the live list ("/" left out) and stores its text. False when
  // the file cache is closed (memory is replaced all the same) or the write
  // fails; false, changing nothing, for a list compose_selsync_list_text
  // refuses.
  bool set_selective_sync_ignore_list(const std::vector<std::u16string>& list);
  bool get_applied_ignore_list(std::vector<std::u16string>* out);
  bool set_applied_ignore_list(const std::vector<std::u16string>& list);
  // Appends the stored to-update list; false when closed or unreadable.
  bool load_to_update_list(std::vector<std::u16string>* out);
  // False when closed, refused (see above) or the write fails.
  bool store_to_update_list(const std::vector<std::u16string>& list);
  // Reads both list texts (ignore, to-update) and every cloud_info row from
  // the "filecache.db" in `folder`; when that is the file the sync stores
  // hold open, through their connection (a second one would be refused by
  // its exclusive lock). False, changing nothing, when the folder or file is
  // missing or it does not open; true once it opened.
  bool read_folder_selsync_data(const std::u16string& folder,
                                std::pair<std::string, std::string>* texts);
  // Writes both list texts into the "filecache.db" in `folder` (the same
  // connection rule), both or neither.
  bool write_folder_selsync_lists(
      const std::u16string& folder,
      const std::pair<std::string, std::string>& texts);

 private:
  // journal_row_source, for the old-journal migration.
  bool read_file_journal_rows(std::vector<file_journal_entry>* out,
                              int64_t offset,
                              int64_t limit) override;

  database_sync_links* links() const;
  bool load_sync_config();   // store_lock_ held
  bool load_usb_settings();  // store_lock_ held
  // Empties every cache and setting of the sync group (not legacy_upgrade_,
  // which describes the next opening).
  void reset_caches();
  // A database upgraded from an older generation with a non-empty ignore
  // list: its old journal, namespaces and root version are left out.
  bool legacy_with_ignore_list();
  // The folder operations' store for "filecache.db" in `folder`: the open
  // file cache when it is that file, else a new one opened on it (into
  // *separate). Null when the file is missing or does not open.
  FileCacheSqlite* folder_store(const std::u16string& folder,
                                std::unique_ptr<FileCacheSqlite>* separate);
  // Removes a cached copy file, but only inside the sync folder's cache
  // folder.
  static void remove_cache_file(const std::string& utf8_path);

  std::atomic<database_sync_links*> links_;

  mutable std::recursive_mutex store_lock_;
  std::unique_ptr<FileCacheSqlite> file_cache_store_;  // guarded by store_lock_
  std::unique_ptr<UsbImportSqlite> usb_import_store_;  // guarded by store_lock_
  std::unique_ptr<SigStoreSqlite> sig_store_;          // guarded by store_lock_
  std::atomic<bool> sync_db_open_{false};  // written under store_lock_

  mutable std::recursive_mutex history_lock_;
  std::unique_ptr<HistorySqlite> history_store_;  // guarded by history_lock_

  mutable std::recursive_mutex ignore_list_lock_;
  std::vector<std::u16string> ignore_list_;  // guarded by ignore_list_lock_

  mutable std::mutex cache_lock_;
  // All guarded by cache_lock_:
  std::vector<std::u16string> applied_ignore_list_;
  std::map<std::string, std::u16string> upload_paths_;         // by key text
  std::map<std::string, cloud_info_record> cloud_info_cache_;  // by key text
  std::map<std::string, uint8_t> url_indexes_;
  std::map<uint8_t, std::string> url_texts_;
  int32_t last_url_index_ = -1;  // highest index in use; -1 for none
  std::map<uint64_t, namespace_record> namespaces_;
  int32_t root_version_ldb_ = 0;
  int32_t usb_version_ = 0;
  std::u16string auto_upload_jpeg_path_;
  bool legacy_upgrade_ = false;  // of the last folder read; see selsync
  bool full_cloud_ = false;      // as loaded at the last opening
};

}  // namespace engine
