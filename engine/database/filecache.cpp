// The operations on the tables of "filecache.db"; the schema, upgrades and
// migrations are in filecache_schema.cpp.
#include "engine/database/filecache.h"

#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// These numbers go with the SQL text into the statement helpers, one number for each text. They
// run from 0 to 24; the schema file numbers its own sites from 100 so that the two sets stay apart
// within the same object.
enum statement_site {
  kSiteUrlInsert,
  kSiteNamespaceSelect,
  kSiteNamespaceInsert,
  kSiteNamespaceUpdate,
  kSiteNamespaceDelete,
  kSiteNamespaceVersion,
  kSiteNamespaceAll,
  kSiteCloudSelect,
  kSiteCloudColumnInsert,
  kSiteCloudColumnUpdate,  // + kind
  // The five numbers from 9 to 13 belong to the column updates, one for each cloud_info_kind. A
  // sixth kind would need a wider gap, or its update would share number 14 with this insert.
  kSiteCloudInsert = kSiteCloudColumnUpdate + 5,
  kSiteCloudUpdate,
  kSiteCloudDelete,
  kSiteCloudClearDl,
  kSiteCloudClearUpCache,
  kSiteCloudHasCache,
  kSiteCloudUploadPaths,
  kSiteCloudAll,
  kSiteBlockRefs,
  kSiteBlockHash,
  kSiteJournalPage,
};

// Indexed directly by cloud_info_kind, so the order must match that enumeration.
// set_cloud_info_column checks the range before it indexes here.
constexpr const char* kColumnUpdates[] = {
    "UPDATE cloud_info SET server_path=?WHERE path_hash=?",
    "UPDATE cloud_info SET path_hash=?WHERE path_hash=?",
    "UPDATE cloud_info SET cathe_path=?WHERE path_hash=?",
    "UPDATE cloud_info SET up_path=?WHERE path_hash=?",
    "UPDATE cloud_info SET dl_path=?WHERE path_hash=?",
};

// The old journal's columns, named so that a table whose columns were added
// in another order by an older upgrade reads the same.
constexpr char kJournalPage[] =
    "SELECT server_path, pending_details, action_id, local_fj_hash, "
    "local_blocklist, local_url, local_size, local_mtime, local_ctime, "
    "local_dir, updated_fj_hash, updated_blocklist, updated_url, "
    "updated_size, updated_dir, local_ns, updated_ns, updated_mtime, "
    "local_django_id, updated_django_id, file_md5, md5_blocklist FROM "
    "file_journal LIMIT ?,?";
// The values are positions in the SELECT list of kJournalPage. Both must change together: a column
// added to or moved in only one of them makes every later field read its neighbour's value, with
// no error.
enum journal_column {
  kColServerPath,
  kColPendingDetails,
  kColActionId,
  kColLocalFjHash,
  kColLocalBlocklist,
  kColLocalUrl,
  kColLocalSize,
  kColLocalMtime,
  kColLocalCtime,
  kColLocalDir,
  kColUpdatedFjHash,
  kColUpdatedBlocklist,
  kColUpdatedUrl,
  kColUpdatedSize,
  kColUpdatedDir,
  kColLocalNs,
  kColUpdatedNs,
  kColUpdatedMtime,
  kColLocalDjangoId,
  kColUpdatedDjangoId,
  kColFileMd5,
  kColMd5Blocklist,
};

// The bytes a hexadecimal column spells; empty when it is not valid.
std::string hex_column(sqlite3_stmt* stmt, int column) {
  std::string bytes;
  decode_hex_strict(column_bytes(stmt, column), &bytes);
  return bytes;
}

// Keeps only the low eight bits of the stored integer, so 1 stays 1 but 256 would read as 0.
uint8_t byte_column(sqlite3_stmt* stmt, int column) {
  return static_cast<uint8_t>(sqlite3_column_int(stmt, column));
}

// Builds both sides of an entry from the current row of kJournalPage. The order of the steps
// matters: each size is read before the block list that is parsed with it, and each state is
// worked out last, from fields already decoded.
file_journal_entry entry_from_row(sqlite3_stmt* stmt) {
  file_journal_entry entry;
  entry.path =
      server_path(platform::utf8_to_utf16(column_bytes(stmt, kColServerPath)));

  file_journal_side& local = entry.local;
  local.action_id = hex_column(stmt, kColActionId);
  local.file_md5 = hex_column(stmt, kColFileMd5);
  local.fj_hash = hex_column(stmt, kColLocalFjHash);
  local.pending_details = column_bytes(stmt, kColPendingDetails);
  local.url = byte_column(stmt, kColLocalUrl);
  local.size = sqlite3_column_int64(stmt, kColLocalSize);
  local.mtime = sqlite3_column_int64(stmt, kColLocalMtime);
  local.ctime = sqlite3_column_int64(stmt, kColLocalCtime);
  local.dir = byte_column(stmt, kColLocalDir);
  local.ns = sqlite3_column_int64(stmt, kColLocalNs);
  local.django_id = column_bytes(stmt, kColLocalDjangoId);
  std::string blocks = column_bytes(stmt, kColLocalBlocklist);
  std::string ids = column_bytes(stmt, kColMd5Blocklist);
  // The block ids have their own column. When it is empty the list is built from the block text
  // alone; otherwise both texts are parsed together.
  if (ids.empty())
    parse_block_list(blocks, local.size, &local.blocklist);
  else
    parse_block_list_with_ids(blocks, ids, local.size, &local.blocklist);
  // The state is not a column of the table; it is derived from the row. A hash that is not valid
  // hexadecimal has already become empty here and is judged as such.
  local.state =
      local_state_from_row(local.fj_hash, local.pending_details, local.dir);

  file_journal_side& updated = entry.updated;
  updated.fj_hash = hex_column(stmt, kColUpdatedFjHash);
  updated.url = byte_column(stmt, kColUpdatedUrl);
  updated.size = sqlite3_column_int64(stmt, kColUpdatedSize);
  updated.dir = byte_column(stmt, kColUpdatedDir);
  updated.ns = sqlite3_column_int64(stmt, kColUpdatedNs);
  updated.mtime = sqlite3_column_int64(stmt, kColUpdatedMtime);
  updated.django_id = column_bytes(stmt, kColUpdatedDjangoId);
  parse_block_list(column_bytes(stmt, kColUpdatedBlocklist), updated.size,
                   &updated.blocklist);
  // This side is judged by its url where the local side is judged by its pending details.
  updated.state =
      updated_state_from_row(updated.fj_hash, updated.url, updated.dir);
  return entry;
}

}  // namespace

// --- Config ---

int32_t FileCacheSqlite::put_url(int32_t index, const std::string& url) {
  if (url.empty())
    return 0;
  // An index already stored breaks the key's uniqueness and fails the insert.
  bool ok = run_atomic(kSiteUrlInsert,
                       "INSERT INTO config (key, value) VALUES (?, ?)",
                       [&](sqlite3_stmt* s) {
                         // Index 12, for example, is stored under the key "url_i12".
                         bind_text(s, 1, kUrlKeyPrefix + std::to_string(index));
                         bind_blob(s, 2, url);
                       });
  return ok ? index : -1;
}

// --- Namespaces ---

bool FileCacheSqlite::put_namespace(const namespace_record& record) {
  // The lookup and the write that depends on it share one transaction, so the choice between
  // insert and update still holds when the write runs.
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  // SQLite integers are signed 64-bit. An ns of 2^63 or more is stored as a negative number, and
  // load_namespaces casts it back to the same unsigned value.
  int64_t ns = static_cast<int64_t>(record.ns);
  int rc = step_once(kSiteNamespaceSelect,
                     "SELECT * FROM namespace_map_ldb WHERE ns=?",
                     [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, ns); });
  // The columns after ns, from parameter `first` on.
  auto bind_columns = [&](sqlite3_stmt* s, int first) {
    // `first` is 2 for the insert, where ns takes parameter 1, and 1 for the update, where ns
    // comes last as parameter 5. The two unsigned 32-bit values are widened, so they never turn
    // negative.
    sqlite3_bind_int64(s, first, record.last_version);
    sqlite3_bind_int64(s, first + 1, record.checksum);
    bind_text(s, first + 2, record.server_path);
    bind_text(s, first + 3, record.extra);
  };
  bool written;
  if (rc == SQLITE_DONE) {
    // server_path is UNIQUE in this table, so a path that another ns already holds makes the
    // insert fail; the same goes for the update below.
    written = run(kSiteNamespaceInsert,
                  "INSERT INTO namespace_map_ldb (ns,last_version,"
                  "checksum,server_path,extra)VALUES (?,?,?,?,?)",
                  [&](sqlite3_stmt* s) {
                    sqlite3_bind_int64(s, 1, ns);
                    bind_columns(s, 2);
                  });
  } else if (rc == SQLITE_ROW) {
    written = run(kSiteNamespaceUpdate,
                  "UPDATE namespace_map_ldb SET last_version=?,checksum=?,"
                  "server_path=?,extra=?WHERE ns=?",
                  [&](sqlite3_stmt* s) {
                    bind_columns(s, 1);
                    sqlite3_bind_int64(s, 5, ns);
                  });
  } else {
    return false;
  }
  // A failed write skips the commit, and the caller gets false.
  return written && tx.commit();
}

bool FileCacheSqlite::delete_namespace(uint64_t ns) {
  return run_atomic(kSiteNamespaceDelete,
                    "DELETE FROM namespace_map_ldb WHERE ns =?",
                    [&](sqlite3_stmt* s) {
                      sqlite3_bind_int64(s, 1, static_cast<int64_t>(ns));
                    });
}

// Touches last_version alone; the checksum, path and extra text of the row stay as they were.
bool FileCacheSqlite::set_namespace_version(uint64_t ns, uint32_t version) {
  return run_atomic(kSiteNamespaceVersion,
                    "UPDATE namespace_map_ldb SET last_version = ? WHERE ns =?",
                    [&](sqlite3_stmt* s) {
                      sqlite3_bind_int64(s, 1, version);
                      sqlite3_bind_int64(s, 2, static_cast<int64_t>(ns));
                    });
}

bool FileCacheSqlite::load_namespaces(
    std::map<uint64_t, namespace_record>& out) {
  // Emptied before the transaction begins, so after a false answer the map is empty or holds just
  // the rows read before the failure.
  out.clear();
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  bool ok = for_each_row(
      kSiteNamespaceAll, "SELECT * FROM namespace_map_ldb ", nullptr,
      [&](sqlite3_stmt* s) {
        namespace_record r;
        // SELECT * gives the columns in the order of the CREATE TABLE statement: ns, last_version,
        // checksum, server_path, extra. A change to that order must be followed here.
        r.ns = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
        r.last_version = static_cast<uint32_t>(sqlite3_column_int64(s, 1));
        r.checksum = static_cast<uint32_t>(sqlite3_column_int64(s, 2));
        r.server_path = column_bytes(s, 3);
        r.server_path_w = platform::utf8_to_utf16(r.server_path);
        r.extra = column_bytes(s, 4);
        out[r.ns] = std::move(r);
      });
  return ok && tx.commit();
}

// --- cloud_info ---

int FileCacheSqlite::find_cloud_info_row(const std::string& key_text) {
  // path_hash is UNIQUE, so a single step settles whether the row exists.
  return step_once(kSiteCloudSelect,
                   "SELECT * FROM cloud_info WHERE path_hash=?",
                   [&](sqlite3_stmt* s) { bind_text(s, 1, key_text); });
}

bool FileCacheSqlite::set_cloud_info_column(const std::string& key,
                                            int32_t kind,
                                            const std::string& value) {
  // This check also protects what follows: kind is used as an index into kColumnUpdates and as an
  // offset to the site number.
  if (kind < kCloudInfoServerPath || kind > kCloudInfoDlPath)
    return false;
  std::string key_text = path_hash_hex(key);
  int rc = find_cloud_info_row(key_text);
  if (rc == SQLITE_DONE) {
    return run(kSiteCloudColumnInsert,
               "INSERT INTO cloud_info (server_path, path_hash, "
               "cathe_path, up_path, dl_path) VALUES (?, ?, ?, ?, ?)",
               [&](sqlite3_stmt* s) {
                 // Unbound parameters are NULL. The kinds after path_hash
                 // take the parameter of their own column; for path_hash the
                 // key is the value.
                 bind_text(s, 2, key_text);
                 // The parameters follow the order of the enumeration, shifted by one because
                 // SQLite counts them from 1: kCloudInfoUpPath is 3 and its up_path column is
                 // parameter 4.
                 if (kind == kCloudInfoServerPath)
                   bind_text(s, 1, value);
                 else if (kind != kCloudInfoPathHash)
                   bind_text(s, kind + 1, value);
               });
  }
  if (rc == SQLITE_ROW) {
    // The site and the text are chosen by the same kind, so that each number keeps its one
    // statement: kCloudInfoDlPath (4) pairs site 13 with the dl_path update.
    return run(kSiteCloudColumnUpdate + kind, kColumnUpdates[kind],
               [&](sqlite3_stmt* s) {
                 // The column holds hexadecimal text, so a new key is converted like the old one;
                 // other values are written as given. Changing the key to one that another row
                 // holds breaks the UNIQUE rule and fails.
                 bind_text(
                     s, 1,
                     kind == kCloudInfoPathHash ? path_hash_hex(value) : value);
                 bind_text(s, 2, key_text);
               });
  }
  return false;
}

bool FileCacheSqlite::put_cloud_info(const cloud_info_record& record,
                                     bool insert_if_missing) {
  // The key must be raw here. A record that came from load_cloud_info carries the 32-digit text
  // instead and cannot be handed back unchanged. The record's id is not used.
  std::string key_text = path_hash_hex(record.path_hash);
  int rc = find_cloud_info_row(key_text);
  if (rc == SQLITE_DONE) {
    if (!insert_if_missing)
      return true;
    // dl_path comes before up_path in this statement, the reverse of the insert in
    // set_cloud_info_column, so the two sets of bindings cannot be swapped.
    return run(kSiteCloudInsert,
               "INSERT INTO cloud_info (server_path, path_hash, "
               "cathe_path, dl_path, up_path) VALUES (?, ?, ?, ?, ?)",
               [&](sqlite3_stmt* s) {
                 bind_text(s, 1, record.server_path);
                 bind_text(s, 2, key_text);
                 bind_text(s, 3, record.cathe_path);
                 bind_text(s, 4, record.dl_path);
                 bind_text(s, 5, record.up_path);
               });
  }
  if (rc == SQLITE_ROW) {
    // The row is updated in place and keeps its id and path_hash; all four path columns are
    // overwritten, whatever they held.
    return run(kSiteCloudUpdate,
               "UPDATE cloud_info SET server_path=?, cathe_path=?, "
               "dl_path=?, up_path=?WHERE path_hash=?",
               [&](sqlite3_stmt* s) {
                 bind_text(s, 1, record.server_path);
                 bind_text(s, 2, record.cathe_path);
                 bind_text(s, 3, record.dl_path);
                 bind_text(s, 4, record.up_path);
                 bind_text(s, 5, key_text);
               });
  }
  return false;
}

bool FileCacheSqlite::delete_cloud_info(const std::string& key) {
  return run_atomic(
      kSiteCloudDelete, "DELETE FROM cloud_info WHERE path_hash=?",
      [&](sqlite3_stmt* s) { bind_text(s, 1, path_hash_hex(key)); });
}

// A key without a row matches nothing, and the UPDATE still completes as a success.
bool FileCacheSqlite::clear_dl_path(const std::string& key) {
  return run(kSiteCloudClearDl,
             "UPDATE cloud_info SET dl_path = ?WHERE path_hash=?",
             [&](sqlite3_stmt* s) {
               sqlite3_bind_null(s, 1);
               bind_text(s, 2, path_hash_hex(key));
             });
}

bool FileCacheSqlite::clear_upload_and_cache_path(const std::string& key) {
  return run(
      kSiteCloudClearUpCache,
      "UPDATE cloud_info SET up_path = ?, cathe_path = ?WHERE path_hash=?",
      [&](sqlite3_stmt* s) {
        // With NULL here the row also drops out of load_upload_paths, whose test up_path != '' is
        // not true for NULL.
        sqlite3_bind_null(s, 1);
        sqlite3_bind_null(s, 2);
        bind_text(s, 3, path_hash_hex(key));
      });
}

// Unlike its neighbours this takes the hexadecimal text, the form in which load_upload_paths gives
// its keys, and binds it without converting.
bool FileCacheSqlite::has_cache_path(const std::string& key_text) {
  bool found = false;
  std::string cache_path;
  bool ok = for_each_row(
      kSiteCloudHasCache, "SELECT * FROM cloud_info WHERE path_hash=?",
      [&](sqlite3_stmt* s) { bind_text(s, 1, key_text); },
      [&](sqlite3_stmt* s) {
        found = true;
        // Column 3 of SELECT * is cathe_path, after id, server_path and path_hash. `found` tells a
        // missing row from one whose path is empty, though both answer false.
        cache_path = column_bytes(s, 3);
      });
  return ok && found && !cache_path.empty();
}

bool FileCacheSqlite::load_upload_paths(
    std::map<std::string, std::u16string>& out) {
  // The map is not emptied first: entries already in it stay, unless a row has the same key and
  // replaces them.
  return for_each_row(
      kSiteCloudUploadPaths,
      "SELECT path_hash,up_path FROM cloud_info WHERE up_path != ''", nullptr,
      [&](sqlite3_stmt* s) {
        std::u16string path;
        platform::code_page_to_utf16(platform::kCodePageAnsi,
                                     column_bytes(s, 1), &path);
        out[column_bytes(s, 0)] = std::move(path);
      });
}

bool FileCacheSqlite::load_cloud_info(std::vector<cloud_info_record>& out) {
  return for_each_row(kSiteCloudAll, "SELECT * FROM cloud_info", nullptr,
                      [&](sqlite3_stmt* s) {
                        cloud_info_record r;
                        // The positions follow the table, where up_path (4) comes before dl_path
                        // (5); the struct declares these two the other way round.
                        r.id = sqlite3_column_int64(s, 0);
                        r.server_path = column_bytes(s, 1);
                        r.path_hash = column_bytes(s, 2);
                        r.cathe_path = column_bytes(s, 3);
                        r.up_path = column_bytes(s, 4);
                        r.dl_path = column_bytes(s, 5);
                        out.push_back(std::move(r));
                      });
}

// --- Blocks ---

bool FileCacheSqlite::read_block_hashes(const std::string& key,
                                        std::vector<signature_record>* out) {
  if (key.empty() || !out)
    return false;
  // One transaction spans both queries, so the references and the hashes they point to are read
  // from the same state of the database.
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  struct reference {
    int64_t hash_id;
    uint64_t how;
  };
  // The references are collected first, so the scan of block_ref is finished before the lookups in
  // block_cache begin.
  std::vector<reference> references;
  if (!for_each_row(
          kSiteBlockRefs, "SELECT * FROM block_ref WHERE fj_id =?",
          [](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, 0); },
          [&](sqlite3_stmt* s) {
            // Column 0 is hash_id and column 2 is how; column 1 is fj_id, already fixed by the
            // query. The table's key includes how, so one hash_id can occur more than once and
            // then yields more than one record.
            references.push_back(
                {sqlite3_column_int64(s, 0),
                 static_cast<uint64_t>(sqlite3_column_int64(s, 2))});
          })) {
    return false;
  }
  for (const reference& ref : references) {
    // Only bit 42 decides, whatever the other bits hold: a how of 1 is kept, while 2^42 + 1 is
    // skipped.
    if (ref.how & kSupersededBit)
      continue;
    // At most one row: the id is the table's key.
    if (!for_each_row(
            kSiteBlockHash, "SELECT hash FROM  block_cache WHERE id =?",
            [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, ref.hash_id); },
            [&](sqlite3_stmt* s) {
              signature_record record;
              record.hash = column_bytes(s, 0);
              out->push_back(std::move(record));
            })) {
      // Records appended before the failure stay in *out, so a caller must not use the list after
      // a false answer.
      return false;
    }
  }
  return tx.commit();
}

// --- Old journal ---

bool FileCacheSqlite::read_journal_page(std::vector<file_journal_entry>* out,
                                        int64_t offset,
                                        int64_t count) {
  if (!out || offset < 0)
    return false;
  // Bad arguments leave the list untouched; past this point it is empty even when the table turns
  // out to be missing.
  out->clear();
  sqlite_transaction tx(this);
  if (!tx.begin() || !table_exists("file_journal"))
    return false;
  bool ok = for_each_row(
      kSiteJournalPage, kJournalPage,
      [&](sqlite3_stmt* s) {
        // In SQLite's "LIMIT ?,?" the offset comes first and the count second: 200 and 100 skip
        // 200 rows and read up to 100. A negative count means no upper limit.
        sqlite3_bind_int64(s, 1, offset);
        sqlite3_bind_int64(s, 2, count < 0 ? -1 : count);
      },
      [&](sqlite3_stmt* s) {
        file_journal_entry entry = entry_from_row(s);
        // The filter runs after LIMIT has counted the rows, so a page may hold fewer entries than
        // `count`, or none, while more rows remain. The next offset must advance by the rows asked
        // for, not by the size of *out.
        if (entry.local.state != 0 || entry.updated.state != 0)
          out->push_back(std::move(entry));
      });
  return ok && tx.commit();
}

}  // namespace engine
