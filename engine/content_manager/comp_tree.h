// comp_tree: the file journal, the engine's persistent memory of every synced
// path. One record (file_journal_entry) per server path, in the leveldb
// database "file_journal" inside the account's configuration folder, keyed
// and encoded as journal_record.h describes.
//
// Presence filter. A 1 MiB bit filter (engine/database/path_filter.h) in front
// of the database answers most lookups of paths the journal does not hold
// without touching the store. It holds every path found in the store when the
// journal opens and every path written since, so a lookup that the filter
// turns away is a certain miss: a record written by an earlier process is
// found as soon as open() returns. The filter only grows.
//
// Reads. A record looked up by its path (get_entry and the reads of the
// changed records' index) keeps the table block it came from in a block cache
// of kPointReadCacheBytes, so the next records of the same block (a folder's
// files, read in the order they were walked, hashed and queued) are not read
// and decompressed again. Walks over many records (subtrees, the whole
// journal) leave the cache alone. The cache's size is fixed, whatever the
// number of records.
//
// Atomic updates. Every write that depends on what is stored (update_entry,
// get_or_create_entry, the half writers, the batch updates, the application
// of cloud entries) reads, changes and writes under one write lock, and plain
// writes take the same lock, so no other write of the journal falls between
// the read and the write of one record. A caller that changes a record
// should use update_entry rather than a get_entry / put_entry pair.
//
// Letter case. Keys fold ASCII letter case, as the service compares paths;
// the local file systems here tell case apart. When a local name folds onto a
// record that a differently spelled name holds (that name still has a local
// half, or is on disk), the first name keeps the record: the half writers
// refuse the second, report it through journal_links::unsyncable_name and
// leave it alone.
//
// Paths. Records are written only for valid server paths (journal_paths.h);
// lookups take a server path or a local path in the sync folder.
//
// Thread-safety: every method may be called from any thread. Reads take no
// lock beyond a shared hold on the database handle; writes serialise on the
// write lock. open(), close() and destroy_db() replace the handle under an
// exclusive hold, so they wait for operations under way; the engine opens the
// journal before its parts use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content_manager/journal_links.h"
#include "engine/content_manager/seen_records.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/sync_path.h"
#include "engine/upload/small_bytes.h"

namespace leveldb {
class Cache;
class DB;
class FilterPolicy;
class Iterator;
class WriteBatch;
}  // namespace leveldb

namespace engine {

struct path_filter;
class journal_row_source;

class comp_tree {
 public:
  comp_tree();
  ~comp_tree();
  comp_tree(const comp_tree&) = delete;
  comp_tree& operator=(const comp_tree&) = delete;

  // The block cache of reads by path (see "Reads" above).
  static constexpr size_t kPointReadCacheBytes = 256u << 10;

  // The engine's journal, made on first use (engine_singleton: deleted when
  // the engine runs its at-exit list).
  static comp_tree* GetInstance();

  // The engine parts around the journal; null restores the neutral links.
  // Not owned; set before the journal is shared.
  void set_links(journal_links* links);
  journal_links& links() const;

  // Opens (creating when missing, folder mode 0700) `folder`/file_journal and
  // makes it the journal: writes a fresh root record "/", reads the version
  // record (writing "0.0.0" when there is none) and adds every stored path to
  // the presence filter. False when the database does not open (the previous
  // one is kept) or a write fails.
  bool open(const std::u16string& folder);
  void close();
  // Closes the journal and deletes its database folder; true on success. The
  // presence filter keeps its bits.
  bool destroy_db();
  // Closes the journal and deletes the database folder "file_journal" in
  // `folder`, also when the journal never opened there (a journal that
  // cannot be read is the reason); nothing is deleted for an empty folder.
  void destroy_db_in(const std::u16string& folder);
  // The version text of the open journal ("0.0.0" before the first open).
  std::string version() const;
  // The last open found the database whole: leveldb replayed its log
  // without dropping a record (a log cut at its very end by a kill is
  // whole). False after an open that had to drop damaged records, and
  // before any open.
  bool opened_clean() const;

  // --- The cloud listing's cursor ---
  //
  // The engine database keeps the version the cloud tree was last listed
  // to; the journal keeps a copy, written before it, so that records lost
  // with a damaged or missing log show as a copy behind the cursor.

  // The copy; false when the journal holds none (or is not open).
  bool cloud_cursor(int32_t* out) const;
  bool set_cloud_cursor(int32_t version);

  // --- One record ---

  // Resets *entry, then reads the record of `path` (trailing "/" dropped,
  // backslashes made "/"). False without touching the store when the
  // presence filter has not seen the path; false for an invalid path, a
  // missing record or a read error. The stored path becomes entry->path.
  bool get_entry(const server_path& path, file_journal_entry* entry) const;
  // The same without the block lists (both left empty), for a reader of
  // the record's states, sizes and content ids alone: a listing's entries
  // held against the journal.
  bool get_entry_without_blocks(const server_path& path,
                                file_journal_entry* entry) const;
  // The stored bytes of the records of `paths`, each found as get_entry
  // finds it ((*out)[i] empty where it finds none; decode_journal_entry and
  // its block-less form read them). The records are read in key order
  // whatever the order given, so that each table block is read and
  // decompressed once for all the records it holds, where lookups in
  // another order (a listing's) would read a block for nearly every one.
  void read_stored_entries(const std::vector<server_path>& paths,
                           std::vector<std::string>* out) const;
  // The same for a local path in the sync folder (false outside it).
  bool get_entry(const local_path& path, file_journal_entry* entry) const;
  // Writes `entry` under the key of its path, as given; false for an
  // invalid path or a failed write.
  bool put_entry(const file_journal_entry& entry);
  // Resets *entry to an empty record of `path` and writes it (over any
  // record there).
  bool create_entry(const server_path& path, file_journal_entry* entry);
  // The stored record of `path` in *entry, or create_entry when none.
  bool get_or_create_entry(const server_path& path, file_journal_entry* entry);
  // The store holds the key of `path` (false for ""). A path the presence
  // filter turns away is answered without a store read, as lookups are; one
  // whose key it cannot vouch for (a lone surrogate, which the key's UTF-8
  // spells as another path's) is always read.
  bool has_entry(const server_path& path) const;
  // Some record lies below entry.path.
  bool has_children(const file_journal_entry& entry) const;

  // Reads the record of `path` (a reset entry holding `path` when there is
  // none), lets `change` edit it, and writes it back when `change` answers
  // true, all under the write lock. `change` must keep the key (it may
  // change the spelling) and must not call the journal. *out (may be null)
  // receives the record as written, or as read when nothing was written.
  // True when the record was written.
  using record_change =
      std::function<bool(file_journal_entry& entry, bool found)>;
  bool update_entry(const server_path& path,
                    const record_change& change,
                    file_journal_entry* out = nullptr);
  // update_entry for each of `paths` in order (`change` receives the index
  // of the path), all under one hold of the write lock and written as one
  // batch: the records read for a later path see the writes for an earlier
  // one of the same key. (*written)[i] tells whether the record of paths[i]
  // was written. True when the batch was stored (or held nothing).
  // (*records)[i] (when given) receives the record of paths[i] as written,
  // where (*written)[i] is true, so the caller need not read it back.
  using indexed_record_change =
      std::function<bool(size_t index, file_journal_entry& entry, bool found)>;
  // (*generations)[i] (when given) receives the changed_generation figure
  // that the write of paths[i] brought (0 where it brought none: not
  // written, or neither in nor leaving the changed records' list), which
  // names that write to a reader of changed_entries_since.
  //
  // (*held)[i] (when given) may hold the record of paths[i] as a write of
  // the journal left it, with the generation that write brought (the
  // `generations` of put_new_entries or of this call): while that write is
  // still the key's last, the record is taken from there (moved from) in
  // place of a read of the store; a key written since, or one no longer
  // among the changed records, is read as stored.
  struct held_record {
    file_journal_entry* entry = nullptr;
    uint64_t generation = 0;
  };
  bool update_entries(const std::vector<server_path>& paths,
                      const indexed_record_change& change,
                      std::vector<bool>* written,
                      std::vector<file_journal_entry>* records = nullptr,
                      std::vector<uint64_t>* generations = nullptr,
                      const std::vector<held_record>* held = nullptr);

  // True while the last write of `path`'s record (a normalised server path)
  // is the one that brought `generation` (as update_entries' `generations`
  // name them) and the record is among the changed ones: the store then
  // holds what that write wrote. False for generation 0.
  bool holds_write(const server_path& path, uint64_t generation) const;

  // --- Subtrees (the records whose key begins with the key of P + "/") ---

  // Empties *out, then the records one level below entry.path, in key order.
  // True when any.
  bool list_children(const file_journal_entry& entry,
                     std::vector<file_journal_entry>* out) const;
  // Empties *out, then every record below entry.path in key order.
  bool list_descendants(const file_journal_entry& entry,
                        std::vector<file_journal_entry>* out) const;
  // Puts at the front of *out, so that it ends in reverse key order: the
  // paths below `path` whose local state is not 0 (nor 6 unless
  // `include_removed`), then `path` itself last. A folder's subtree is walked
  // when the record is a folder (or, with include_removed, its updated half
  // is). With `skip_excluded`, records excluded by selective sync are left
  // out, and nothing at all when `path` itself is. Nothing for a path
  // without a record.
  void list_subtree_paths(const server_path& path,
                          std::deque<server_path>* out,
                          bool include_removed,
                          bool skip_excluded) const;
  // Empties *out, then up to `max` stored (key, value) pairs whose key sorts
  // at or after `from_key`, in key order (the version record included when
  // `from_key` is empty). Lets a long walk read the journal in slices
  // without holding it open between them. False when none is left.
  bool read_records(const std::string& from_key,
                    size_t max,
                    std::vector<std::pair<std::string, std::string>>* out)
      const;
  // Appends to *out every record whose local state is pending, failed or
  // deleted, in key order. An index of their keys kept with each write
  // spares the walk of the whole journal.
  void list_changed_entries(std::vector<file_journal_entry>* out) const;
  // The same records, one decoded at a time and handed to `visit` (which may
  // read the journal), so that no more than one is held. A record written
  // during the walk is read as it stands when its turn comes; one that left
  // the list by then is skipped. Without `with_blocks` the records come
  // with both block lists empty (decode_journal_entry_without_blocks).
  void for_each_changed_entry(
      const std::function<void(const file_journal_entry&)>& visit,
      bool with_blocks = true) const;
  // Moves on with every write that adds, changes or drops a record of
  // list_changed_entries (and when the journal opens or closes): while it
  // stands still, that list reads the same.
  uint64_t changed_generation() const {
    return changed_generation_.load(std::memory_order_acquire);
  }
  // What moved in list_changed_entries since generation `since` (a figure
  // of changed_generation or of an earlier call): `visit` gets the key and
  // the record, as it stands now, of each changed record written since, and
  // the key alone (a null record) of each that left the list, each key once
  // and in key order, one record decoded at a time; *generation is where
  // the reader stands afterwards. False, with nothing visited, when the
  // journal cannot tell (it opened or closed since, or the reader fell too
  // far behind): read list_changed_entries whole then. Meant for one
  // reader: what lies at or before `since` is forgotten. The records come
  // as for_each_changed_entry gives them (`with_blocks`). `held` (may be
  // null) is asked first for each key with the generation of its last
  // write: a key it answers true for is neither read nor visited (the
  // reader was handed that very write, update_entries' `generations`).
  using changed_visit = std::function<void(const std::string& key,
                                           const file_journal_entry* entry)>;
  using changed_held =
      std::function<bool(const std::string& key, uint64_t generation)>;
  bool changed_entries_since(uint64_t since,
                             uint64_t* generation,
                             const changed_visit& visit,
                             bool with_blocks = true,
                             const changed_held* held = nullptr) const;
  // Empties *out, then the paths below `path` whose updated state is not 0,
  // then `path`; stays empty when no key sorts at or after `path`'s.
  void list_cloud_subtree(const server_path& path,
                          std::vector<server_path>* out) const;
  // "old_gcid" and "is_dir" of the record's pending details.
  bool get_pending_old_gcid(const server_path& path,
                            std::string* old_gcid,
                            uint8_t* is_dir) const;
  // Scans every record for a local half with `hash`, no action id, namespace
  // `ns` (-1: any) and no cloud change (empty updated hash, updated dir not
  // 1); the last match in key order gives its path, local size and block
  // hash list. False for an empty hash or no match.
  bool find_local_by_hash(const std::string& hash,
                          int64_t ns,
                          server_path* path,
                          int64_t* size,
                          std::string* block_list) const;
  // Appends the path of every record with local `hash` and no cloud change.
  bool list_local_by_hash(const std::string& hash,
                          std::vector<server_path>* out) const;

  // --- Writes of one path ---

  // Replaces the updated half of the stored record of `path`; nothing when
  // there is none. *out is the record afterwards (reset when none).
  void replace_updated_half(const server_path& path,
                            const file_journal_side& updated,
                            file_journal_entry* out);
  // Makes sure the records of a local path in the sync folder and of all its
  // folders exist, creating empty ones; *out is the path's record. False
  // outside the sync folder, for a path with no valid server path, or when
  // another spelling of the name holds the record (reported).
  bool ensure_record_chain(const local_path& path, file_journal_entry* out);
  // ensure_record_chain, then replaces the record's updated half.
  bool set_updated_half_of_path(const local_path& path,
                                const file_journal_side& updated,
                                file_journal_entry* out);
  // ensure_record_chain, then replaces the record's local half; pending
  // details already stored are kept (they describe the version the server
  // still has). The record takes the local name's spelling.
  bool set_local_half_of_path(const local_path& path,
                              const file_journal_side& local,
                              file_journal_entry* out);

  // --- Batch updates (one atomic write each) ---

  // Writes `entries` as given, in one batch. False when a path is not
  // valid (that entry is left out) or the write fails. (*generations)[i]
  // (when given) receives the changed_generation figure the write of
  // entries[i] brought (0 where it brought none, as for update_entries).
  bool put_new_entries(const std::vector<file_journal_entry>& entries,
                       std::vector<uint64_t>* generations = nullptr);
  // Sets the local (`local`) or updated namespace id of each listed record.
  // True when every path had a record and the write succeeded.
  bool set_namespace_ids(const std::vector<server_path>& paths,
                         int64_t ns,
                         bool local);
  // For `path`'s record and its subtree: records whose local ns is `ns` get
  // both ns fields 0; their paths go to the front of *out (reverse key
  // order). True when the write succeeded.
  bool clear_namespace_in_subtree(const server_path& path,
                                  int64_t ns,
                                  std::deque<server_path>* out);
  bool clear_namespace_in_subtree(const server_path& path, int64_t ns);
  // Deletes the record of `path` and its subtree. False when there is no
  // record or the write fails. Tells the client (operation items, code 9)
  // when `path` or its parent is the cloud operations' sync folder.
  bool delete_subtree(const server_path& path);

  // --- Cloud entries ---

  // Applies the server's entries (invalid paths skipped), parents before
  // children; records missing before, and placeholder folders written for
  // missing ancestors, go to links().take_new_cloud_entries, the placeholder
  // paths to links().queue_cloud_paths. Empties *entries.
  void apply_cloud_entries(std::vector<file_journal_entry>* entries);
  // Applies one cloud entry to the stored record of its path (creating it
  // when a half is given): a local half replaces the local half and clears
  // the updated one; an updated half replaces the updated half. A record
  // with no local version whose path selective sync excludes adopts a
  // pending cloud version as its local one. *record is the result.
  void merge_cloud_entry(const file_journal_entry& cloud,
                         file_journal_entry* record);

  // --- Migration ---

  // Replaces the journal with the rows of the old journal table read from
  // `source`: destroys and reopens the database, writes the rows in about
  // ten batches and reports progress 0, 10, 20, ... and 100. False when the
  // rows cannot be read, the database cannot be recreated or a write fails.
  bool migrate_file_journal(journal_row_source& source);

  // --- Committed records as the start-up comparison read them ---
  //
  // (seen_records.h.) The comparison calls begin_seen_records before its
  // first read and hands what it kept to complete_seen_records at its end;
  // from the first on, every key the journal writes is noted. The update
  // after the comparison asks seen_unchanged before it reads a listed put's
  // record, and drop_seen_records once it is taken in. Opening, closing
  // and destroying the journal drop them too.
  uint64_t begin_seen_records();
  void complete_seen_records(uint64_t round,
                             std::vector<seen_records::record> records);
  void drop_seen_records() { seen_.drop(); }
  bool seen_unchanged(std::u16string_view path, uint64_t image) const {
    return seen_.unchanged(path, image);
  }
  size_t seen_record_count() const { return seen_.size(); }

  // How many times the journal has read the store for a single record
  // (get_entry and the like); diagnostics for tests and benchmarks.
  uint64_t store_reads() const {
    return store_reads_.load(std::memory_order_relaxed);
  }
  // How many key ranges the last open read side by side to fill the path
  // filter that held a key; diagnostics for tests.
  size_t last_fill_ranges() const { return last_fill_ranges_; }

  // The store's records read a range a thread at the open: at least this
  // many stored bytes a range, and at most this many ranges.
  static constexpr uint64_t kFillBytesPerRange = 256 * 1024;
  static constexpr size_t kMostFillRanges = 4;

 private:
  using read_lock = std::shared_lock<std::shared_mutex>;

  bool lookup(const server_path& path,
              file_journal_entry* entry,
              bool with_blocks = true) const;
  bool read_value(const std::string& key, std::string* value) const;
  // The values of the `count` keys from `keys`, all read from one snapshot
  // of the store under one hold of it: a key of the same folder as the key
  // before it is reached by an iterator's steps (neighbours cost a step, not
  // a lookup each), any other key is looked up. found[i] tells whether
  // keys[i] has a record, values[i] holds it. *generation is
  // changed_generation() as it stood before the read, so a caller sees
  // whether a changed record was written since. Keys in ascending order
  // read fastest; any order reads right. False when the journal is closed.
  bool read_values(const std::string* keys,
                   size_t count,
                   std::vector<std::string>* values,
                   std::vector<char>* found,
                   uint64_t* generation) const;
  bool write_value(const std::string& key, const std::string& value);
  // `generations` (may be null) receives, one per write of the batch in its
  // order, the generation note_record answered for it.
  bool write_batch(leveldb::WriteBatch* batch,
                   std::vector<uint64_t>* generations = nullptr);
  bool write_locked(leveldb::WriteBatch* batch);  // takes the write lock
  // Calls `visit` (key, value) for `path`'s own record when `with_own` and
  // for each record of its subtree, in key order, while it answers true.
  void walk_subtree(const server_path& path,
                    bool with_own,
                    const std::function<bool(std::string_view,
                                             std::string_view)>& visit) const;
  // Calls `visit` (key, value) for every record in key order.
  void walk_all(const std::function<void(std::string_view, std::string_view)>&
                    visit) const;
  bool key_at_or_after(const std::string& key) const;
  bool ensure_chain(const server_path& path, file_journal_entry* out);
  bool create_locked(const server_path& path, file_journal_entry* entry);
  bool update_locked(const server_path& path,
                     const record_change& change,
                     file_journal_entry* out);
  void set_local_ns_in_subtree(const server_path& path, int64_t ns);
  bool other_spelling_holds(const server_path& path) const;
  void add_path(const server_path& path);
  // Fills the path filter and the index of changed records from the store.
  void fill_filter_from_store();
  // Keys that cut the store's records into at most `most_ranges` ranges of
  // about the same stored size, in key order (none for a small store):
  // each range of the fill is read on a thread of its own.
  static std::vector<std::string> fill_cut_keys(leveldb::DB* db,
                                                size_t most_ranges);
  // Keeps the index of changed records in step with a record written
  // (`value`) or removed (null) under `key`.
  // Both answer the generation the change brought, or 0 when the index
  // did not change.
  uint64_t note_record(std::string_view key, const std::string_view* value);
  // The same for a record key whose record is (`changed`) or is not one of
  // a pending, failed or deleted local state.
  uint64_t note_key(std::string_view key, bool changed);
  // `key` is among the changed records and its last write brought
  // `generation`. Under write_mutex_, so that no write comes between.
  bool last_write_is(std::string_view key, uint64_t generation) const;
  std::string db_path_utf8(const std::u16string& folder) const;

  std::unique_ptr<path_filter> filter_;  // atomic bit-or per byte
  std::unique_ptr<const leveldb::FilterPolicy> filter_policy_;
  std::unique_ptr<leveldb::Cache> block_cache_;  // outlives every db_
  std::atomic<journal_links*> links_;
  mutable std::atomic<uint64_t> store_reads_{0};
  size_t last_fill_ranges_ = 0;  // written by open, under the write lock

  std::mutex write_mutex_;  // held across each read-modify-write
  seen_records seen_;  // told of each write under write_mutex_

  mutable std::shared_mutex db_mutex_;  // exclusive while db_ is replaced
  std::unique_ptr<leveldb::DB> db_;     // guarded by db_mutex_
  std::u16string folder_;               // guarded by db_mutex_
  std::string version_;                 // guarded by db_mutex_
  bool opened_clean_ = false;           // guarded by db_mutex_

  // Keys of the records whose local state is pending, failed or deleted,
  // in key order: kept with every write (under write_mutex_), so that
  // list_changed_entries reads those records alone.
  // A key of the index, with the number of log entries (below) that name
  // it: the log names a key by its address, not by a copy of its bytes.
  // The key is kept in the node up to 23 bytes (a path a few folders deep;
  // a first sync holds one per waiting file), a longer one on the heap.
  struct changed_key {
    explicit changed_key(std::string_view k) : key(k) {}
    small_bytes<23> key;
    mutable uint32_t log_refs = 0;
    mutable bool left = false;  // in left_keys_: no longer in the index
    // The generation the key's last write brought (the node's allocation
    // has room for it: 72 bytes take the same chunk as 64).
    mutable uint64_t last_write = 0;
  };
  struct changed_key_less {
    using is_transparent = void;
    bool operator()(const changed_key& a, const changed_key& b) const {
      return a.key.view() < b.key.view();
    }
    bool operator()(const changed_key& a, std::string_view b) const {
      return a.key.view() < b;
    }
    bool operator()(std::string_view a, const changed_key& b) const {
      return a < b.key.view();
    }
  };
  using changed_key_set = std::set<changed_key, changed_key_less>;
  mutable std::mutex changed_mutex_;
  changed_key_set changed_keys_;  // guarded by it
  // Keys that left the index while the log still names them (each moved
  // here whole, so the log's addresses stay good); a key is dropped when
  // the last log entry naming it goes, and comes back into the index as it
  // is when its record changes again.
  mutable changed_key_set left_keys_;
  // Bumped after each change of the index or of a record it holds.
  std::atomic<uint64_t> changed_generation_{0};
  // The key of each such change with the generation it brought, oldest
  // first, for changed_entries_since; a reader asking from before
  // `changed_log_floor_` is told to read the index whole. Emptied when the
  // journal opens or closes and when it grows past twice the index (no
  // reader came for it), so it never holds much more than the index.
  mutable std::vector<std::pair<uint64_t, const changed_key*>> changed_log_;
  mutable uint64_t changed_log_floor_ = 0;
  void restart_changed_log();  // under changed_mutex_
  void clear_changed_index();  // under changed_mutex_
  // Drops the log's entries before `end`, and the keys of left_keys_ that
  // no entry names any more. Under changed_mutex_.
  void drop_changed_log_before(size_t end) const;
};

}  // namespace engine
