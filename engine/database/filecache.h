// FileCacheSqlite: the account's "filecache.db" (schema version 5): its small
// settings (`config`), the namespace table (`namespace_map_ldb`), the cloud
// paths of items (`cloud_info`), and tables earlier client generations left
// behind that are only read once and emptied: the old file journal
// (`file_journal`, now kept in the leveldb journal), the old namespace table
// (`namespace_map`) and the block tables (`block_cache`, `block_ref`).
//
// Versions. A new file is created whole at version 5. Older files are
// brought to 5 on opening, one step per stored version, each step in one
// transaction and followed by the version stamp:
//   1  file_journal gains local_ns, updated_ns, updated_mtime,
//      local_django_id, updated_django_id, file_md5, md5_blocklist;
//      namespace_map and cloud_info are created          (legacy_upgrade)
//   2  cloud_info is created                             (legacy_upgrade)
//   3  cloud_info is created                             (legacy_upgrade)
//   4  file_journal gains local_django_id, updated_django_id, file_md5,
//      md5_blocklist
// A stored version of 0 or below fails the opening; 5 and above are taken as
// they are. A step tolerates a column or table that already exists, nothing
// else (engine_store.h).
//
// After every opening the owner runs migrate_namespace_map (rows of the old
// namespace table move to namespace_map_ldb) and move_root_version (the old
// journal's root version is carried over to "root_version_ldb" when it is
// not older, compared as numbers). Once the leveldb journal has taken the old
// journal's rows, finish_journal_migration empties file_journal.
//
// Path keys handed to the cloud_info operations are the raw 16 bytes of the
// key (path_key.h); the table holds them as 32 lower-case hexadecimal digits.
// Config values are UTF-8 text; the local path columns hold whatever narrow
// text the caller gives.
//
// Thread-safety: none; the owner (the engine's database access object)
// serialises the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/database/engine_store.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/sigstore.h"

namespace engine {

// The config key of an interned URL is this prefix followed by its index in
// decimal.
inline constexpr char kUrlKeyPrefix[] = "url_i";

// One row of namespace_map_ldb.
struct namespace_record {
  uint64_t ns = 0;
  std::string server_path;       // UTF-8
  std::u16string server_path_w;  // the same path; filled by load_namespaces
  uint32_t last_version = 0;
  uint32_t checksum = 0;
  std::string extra;
};

// One row of cloud_info. path_hash holds the raw key when written and the
// 32-digit text when read back.
struct cloud_info_record {
  int64_t id = 0;
  std::string server_path;
  std::string path_hash;
  std::string cathe_path;
  std::string dl_path;
  std::string up_path;
};

// The column set_cloud_info_column writes.
enum cloud_info_kind : int32_t {
  kCloudInfoServerPath = 0,
  kCloudInfoPathHash = 1,
  kCloudInfoCachePath = 2,
  kCloudInfoUpPath = 3,
  kCloudInfoDlPath = 4,
};

class FileCacheSqlite : public EngineStoreSqlite {
 public:
  static constexpr int32_t kCurrentVersion = 5;
  // Bit of block_ref.how marking a reference a newer block list replaced.
  static constexpr uint64_t kSupersededBit = uint64_t{1} << 42;

  FileCacheSqlite();
  ~FileCacheSqlite() override;

  // --- Schema and upgrades (filecache_schema.cpp) ---

  bool upgrade(int32_t stored) override;
  // True only when none of "config", "block_cache" and "cloud_info" exists.
  bool table_missing() override;
  // The ten statements of a new file, in order; false at the first failure.
  bool create_tables() override;
  // Empties config, block_cache, block_ref and cloud_info in one
  // transaction; file_journal and the namespace tables stay.
  bool clear() override;
  // Empties block_cache, block_ref, file_journal, namespace_map and
  // namespace_map_ldb in one transaction; config and cloud_info stay.
  bool clear_sync_tables();
  // Deletes the rows of file_journal (when it has any) in one transaction.
  bool clear_file_journal();

  // Moves the rows of namespace_map into namespace_map_ldb (replacing its
  // rows), or creates an empty namespace_map_ldb when it is missing, in one
  // transaction: all or nothing.
  bool migrate_namespace_map();
  // Copies "root_version" into "root_version_ldb" when it is a number at
  // least as large as the one stored there (or nothing usable is stored
  // there), and remembers that it did. Always true.
  bool move_root_version();
  // When move_root_version carried a root version over and file_journal has
  // rows: runs `migrate_journal` (which copies the rows into the leveldb
  // journal, reading them with read_journal_page), then empties
  // "root_version" and file_journal. False when any step fails; a failed
  // `migrate_journal` leaves both as they were, for a later try.
  bool finish_journal_migration(const std::function<bool()>& migrate_journal);

  // Set by upgrade() from versions 1 to 3.
  bool legacy_upgrade() const { return legacy_upgrade_; }
  bool root_version_moved() const { return root_version_moved_; }

  // --- Operations (filecache.cpp) ---

  // Config (engine_store.h): set_value inserts or replaces (no transaction
  // of its own); get_value leaves *value unchanged for a missing key and
  // answers true; load_all reads every row.
  using EngineStoreSqlite::get_value;
  using EngineStoreSqlite::load_all;
  using EngineStoreSqlite::set_value;
  // Stores `url` under kUrlKeyPrefix + index, in its own transaction.
  // Answers index, 0 without writing for an empty url, -1 on failure (also
  // for an index already stored).
  int32_t put_url(int32_t index, const std::string& url);

  // Namespaces, each in its own transaction. Deleting or updating a missing
  // namespace succeeds.
  bool put_namespace(const namespace_record& record);
  bool delete_namespace(uint64_t ns);
  bool set_namespace_version(uint64_t ns, uint32_t version);
  // Empties `out` and fills it with every row.
  bool load_namespaces(std::map<uint64_t, namespace_record>& out);

  // cloud_info. `key` is a raw path key.
  // Writes one column of the key's row, creating the row (path_hash and that
  // column, the rest NULL) when missing. For kCloudInfoPathHash `value` is a
  // raw key too. False for a kind outside the enumeration.
  bool set_cloud_info_column(const std::string& key,
                             int32_t kind,
                             const std::string& value);
  // Writes every path column of the record's row (empty texts included);
  // a missing row is inserted only when insert_if_missing is set (true,
  // nothing written, otherwise).
  bool put_cloud_info(const cloud_info_record& record, bool insert_if_missing);
  bool delete_cloud_info(const std::string& key);
  bool clear_dl_path(const std::string& key);
  bool clear_upload_and_cache_path(const std::string& key);
  // `key_text` is the 32-digit text. True when the row exists and has a
  // non-empty cathe_path.
  bool has_cache_path(const std::string& key_text);
  // Key text to up_path (read through the ANSI code page) of every row with
  // an up_path.
  bool load_upload_paths(std::map<std::string, std::u16string>& out);
  // Appends every row.
  bool load_cloud_info(std::vector<cloud_info_record>& out);

  // Appends one record per block of the current block list (block_ref rows
  // of fj_id 0, in row order) whose block_cache row exists and that is not
  // superseded; only `hash` (the hex text) is set. `key` only gates the call:
  // false when empty.
  bool read_block_hashes(const std::string& key,
                         std::vector<signature_record>* out);

  // Replaces *out with the entries made from file_journal rows offset,
  // offset + 1, ... (at most `count`; a negative count means all). Rows whose
  // local and updated states both come out 0 are left out. False for a null
  // out, a negative offset or a missing table.
  bool read_journal_page(std::vector<file_journal_entry>* out,
                         int64_t offset,
                         int64_t count);

 private:
  // One upgrade step: its statements in one transaction, then the stamp.
  bool run_upgrade_step(const std::vector<const char*>& statements);
  // Steps the cloud_info row of `key_text`: SQLITE_ROW when it exists,
  // SQLITE_DONE when it does not, another result on failure.
  int find_cloud_info_row(const std::string& key_text);
  // Whether `table` has at least one row (false when it is missing).
  bool has_rows(const char* table, int site);

  bool legacy_upgrade_ = false;
  bool root_version_moved_ = false;
};

}  // namespace engine
