// The operations on the tables of "filecache.db"; the schema, upgrades and
// migrations are in filecache_schema.cpp.
#include "engine/database/filecache.h"

#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

enum statement_site {
  kSiteConfigSelect,
  kSiteConfigInsert,
  kSiteConfigUpdate,
  kSiteConfigGet,
  kSiteConfigAll,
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

uint8_t byte_column(sqlite3_stmt* stmt, int column) {
  return static_cast<uint8_t>(sqlite3_column_int(stmt, column));
}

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
  if (ids.empty())
    parse_block_list(blocks, local.size, &local.blocklist);
  else
    parse_block_list_with_ids(blocks, ids, local.size, &local.blocklist);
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
  updated.state =
      updated_state_from_row(updated.fj_hash, updated.url, updated.dir);
  return entry;
}

}  // namespace

// --- Config ---

bool FileCacheSqlite::set_value(const std::string& key,
                                const std::string& value) {
  sqlite3_stmt* select =
      statement(kSiteConfigSelect, "SELECT value FROM config WHERE key=?");
  if (!select)
    return false;
  int rc;
  {
    statement_scope scope(select);
    bind_text(select, 1, key);
    rc = step(select);
  }
  sqlite3_stmt* write;
  if (rc == SQLITE_DONE) {
    write = statement(kSiteConfigInsert,
                      "INSERT INTO config (key, value) VALUES (?, ?)");
    if (!write)
      return false;
    bind_text(write, 1, key);
    bind_text(write, 2, value);
  } else if (rc == SQLITE_ROW) {
    write =
        statement(kSiteConfigUpdate, "UPDATE config SET value=? WHERE key=?");
    if (!write)
      return false;
    bind_text(write, 1, value);
    bind_text(write, 2, key);
  } else {
    return false;
  }
  statement_scope scope(write);
  return step(write) == SQLITE_DONE;
}

bool FileCacheSqlite::get_value(const std::string& key, std::string* value) {
  sqlite3_stmt* stmt =
      statement(kSiteConfigGet, "SELECT * FROM config WHERE key =?");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  bind_text(stmt, 1, key);
  int rc;
  while ((rc = step(stmt)) == SQLITE_ROW)
    *value = column_bytes(stmt, 1);
  return rc == SQLITE_DONE;
}

bool FileCacheSqlite::load_all(std::map<std::string, std::string>& values) {
  sqlite3_stmt* stmt = statement(kSiteConfigAll, "SELECT * FROM config");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  int rc;
  while ((rc = step(stmt)) == SQLITE_ROW)
    values[column_bytes(stmt, 0)] = column_bytes(stmt, 1);
  return rc == SQLITE_DONE;
}

int32_t FileCacheSqlite::put_url(int32_t index, const std::string& url) {
  if (url.empty())
    return 0;
  sqlite_transaction tx(this);
  if (!tx.begin())
    return -1;
  sqlite3_stmt* stmt = statement(
      kSiteUrlInsert, "INSERT INTO config (key, value) VALUES (?, ?)");
  if (!stmt)
    return -1;
  statement_scope scope(stmt);
  bind_text(stmt, 1, kUrlKeyPrefix + std::to_string(index));
  bind_blob(stmt, 2, url);
  if (step(stmt) != SQLITE_DONE)
    return -1;  // an index already stored breaks the key's uniqueness
  return tx.commit() ? index : -1;
}

// --- Namespaces ---

bool FileCacheSqlite::put_namespace(const namespace_record& record) {
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* select = statement(
      kSiteNamespaceSelect, "SELECT * FROM namespace_map_ldb WHERE ns=?");
  if (!select)
    return false;
  int64_t ns = static_cast<int64_t>(record.ns);
  int rc;
  {
    statement_scope scope(select);
    sqlite3_bind_int64(select, 1, ns);
    rc = step(select);
  }
  sqlite3_stmt* write;
  int first;  // position of last_version
  if (rc == SQLITE_DONE) {
    write = statement(kSiteNamespaceInsert,
                      "INSERT INTO namespace_map_ldb (ns,last_version,"
                      "checksum,server_path,extra)VALUES (?,?,?,?,?)");
    if (!write)
      return false;
    sqlite3_bind_int64(write, 1, ns);
    first = 2;
  } else if (rc == SQLITE_ROW) {
    write = statement(kSiteNamespaceUpdate,
                      "UPDATE namespace_map_ldb SET last_version=?,checksum=?,"
                      "server_path=?,extra=?WHERE ns=?");
    if (!write)
      return false;
    sqlite3_bind_int64(write, 5, ns);
    first = 1;
  } else {
    return false;
  }
  statement_scope scope(write);
  sqlite3_bind_int64(write, first, record.last_version);
  sqlite3_bind_int64(write, first + 1, record.checksum);
  bind_text(write, first + 2, record.server_path);
  bind_text(write, first + 3, record.extra);
  return step(write) == SQLITE_DONE && tx.commit();
}

bool FileCacheSqlite::delete_namespace(uint64_t ns) {
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* stmt = statement(kSiteNamespaceDelete,
                                 "DELETE FROM namespace_map_ldb WHERE ns =?");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  sqlite3_bind_int64(stmt, 1, static_cast<int64_t>(ns));
  return step(stmt) == SQLITE_DONE && tx.commit();
}

bool FileCacheSqlite::set_namespace_version(uint64_t ns, uint32_t version) {
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* stmt =
      statement(kSiteNamespaceVersion,
                "UPDATE namespace_map_ldb SET last_version = ? WHERE ns =?");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  sqlite3_bind_int64(stmt, 1, version);
  sqlite3_bind_int64(stmt, 2, static_cast<int64_t>(ns));
  return step(stmt) == SQLITE_DONE && tx.commit();
}

bool FileCacheSqlite::load_namespaces(
    std::map<uint64_t, namespace_record>& out) {
  out.clear();
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* stmt =
      statement(kSiteNamespaceAll, "SELECT * FROM namespace_map_ldb ");
  if (!stmt)
    return false;
  int rc;
  {
    statement_scope scope(stmt);
    while ((rc = step(stmt)) == SQLITE_ROW) {
      namespace_record r;
      r.ns = static_cast<uint64_t>(sqlite3_column_int64(stmt, 0));
      r.last_version = static_cast<uint32_t>(sqlite3_column_int64(stmt, 1));
      r.checksum = static_cast<uint32_t>(sqlite3_column_int64(stmt, 2));
      r.server_path = column_bytes(stmt, 3);
      r.server_path_w = platform::utf8_to_utf16(r.server_path);
      r.extra = column_bytes(stmt, 4);
      out[r.ns] = std::move(r);
    }
  }
  return rc == SQLITE_DONE && tx.commit();
}

// --- cloud_info ---

bool FileCacheSqlite::set_cloud_info_column(const std::string& key,
                                            int32_t kind,
                                            const std::string& value) {
  if (kind < kCloudInfoServerPath || kind > kCloudInfoDlPath)
    return false;
  std::string key_text = path_hash_hex(key);
  sqlite3_stmt* select =
      statement(kSiteCloudSelect, "SELECT * FROM cloud_info WHERE path_hash=?");
  if (!select)
    return false;
  int rc;
  {
    statement_scope scope(select);
    bind_text(select, 1, key_text);
    rc = step(select);
  }
  sqlite3_stmt* write;
  if (rc == SQLITE_DONE) {
    write = statement(kSiteCloudColumnInsert,
                      "INSERT INTO cloud_info (server_path, path_hash, "
                      "cathe_path, up_path, dl_path) VALUES (?, ?, ?, ?, ?)");
    if (!write)
      return false;
    // Unbound parameters are NULL. The kinds after path_hash take the
    // parameter of their own column; for path_hash the key is the value.
    bind_text(write, 2, key_text);
    if (kind == kCloudInfoServerPath)
      bind_text(write, 1, value);
    else if (kind != kCloudInfoPathHash)
      bind_text(write, kind + 1, value);
  } else if (rc == SQLITE_ROW) {
    write = statement(kSiteCloudColumnUpdate + kind, kColumnUpdates[kind]);
    if (!write)
      return false;
    bind_text(write, 1,
              kind == kCloudInfoPathHash ? path_hash_hex(value) : value);
    bind_text(write, 2, key_text);
  } else {
    return false;
  }
  statement_scope scope(write);
  return step(write) == SQLITE_DONE;
}

bool FileCacheSqlite::put_cloud_info(const cloud_info_record& record,
                                     bool insert_if_missing) {
  std::string key_text = path_hash_hex(record.path_hash);
  sqlite3_stmt* select =
      statement(kSiteCloudSelect, "SELECT * FROM cloud_info WHERE path_hash=?");
  if (!select)
    return false;
  int rc;
  {
    statement_scope scope(select);
    bind_text(select, 1, key_text);
    rc = step(select);
  }
  sqlite3_stmt* write;
  if (rc == SQLITE_DONE) {
    if (!insert_if_missing)
      return true;
    write = statement(kSiteCloudInsert,
                      "INSERT INTO cloud_info (server_path, path_hash, "
                      "cathe_path, dl_path, up_path) VALUES (?, ?, ?, ?, ?)");
    if (!write)
      return false;
    bind_text(write, 1, record.server_path);
    bind_text(write, 2, key_text);
    bind_text(write, 3, record.cathe_path);
    bind_text(write, 4, record.dl_path);
    bind_text(write, 5, record.up_path);
  } else if (rc == SQLITE_ROW) {
    write = statement(kSiteCloudUpdate,
                      "UPDATE cloud_info SET server_path=?, cathe_path=?, "
                      "dl_path=?, up_path=?WHERE path_hash=?");
    if (!write)
      return false;
    bind_text(write, 1, record.server_path);
    bind_text(write, 2, record.cathe_path);
    bind_text(write, 3, record.dl_path);
    bind_text(write, 4, record.up_path);
    bind_text(write, 5, key_text);
  } else {
    return false;
  }
  statement_scope scope(write);
  return step(write) == SQLITE_DONE;
}

bool FileCacheSqlite::delete_cloud_info(const std::string& key) {
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* stmt =
      statement(kSiteCloudDelete, "DELETE FROM cloud_info WHERE path_hash=?");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  bind_text(stmt, 1, path_hash_hex(key));
  return step(stmt) == SQLITE_DONE && tx.commit();
}

bool FileCacheSqlite::clear_dl_path(const std::string& key) {
  sqlite3_stmt* stmt = statement(
      kSiteCloudClearDl, "UPDATE cloud_info SET dl_path = ?WHERE path_hash=?");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  sqlite3_bind_null(stmt, 1);
  bind_text(stmt, 2, path_hash_hex(key));
  return step(stmt) == SQLITE_DONE;
}

bool FileCacheSqlite::clear_upload_and_cache_path(const std::string& key) {
  sqlite3_stmt* stmt = statement(
      kSiteCloudClearUpCache,
      "UPDATE cloud_info SET up_path = ?, cathe_path = ?WHERE path_hash=?");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  sqlite3_bind_null(stmt, 1);
  sqlite3_bind_null(stmt, 2);
  bind_text(stmt, 3, path_hash_hex(key));
  return step(stmt) == SQLITE_DONE;
}

bool FileCacheSqlite::has_cache_path(const std::string& key_text) {
  sqlite3_stmt* stmt = statement(kSiteCloudHasCache,
                                 "SELECT * FROM cloud_info WHERE path_hash=?");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  bind_text(stmt, 1, key_text);
  bool found = false;
  std::string cache_path;
  int rc;
  while ((rc = step(stmt)) == SQLITE_ROW) {
    found = true;
    cache_path = column_bytes(stmt, 3);
  }
  return rc == SQLITE_DONE && found && !cache_path.empty();
}

bool FileCacheSqlite::load_upload_paths(
    std::map<std::string, std::u16string>& out) {
  sqlite3_stmt* stmt =
      statement(kSiteCloudUploadPaths,
                "SELECT path_hash,up_path FROM cloud_info WHERE up_path != ''");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  int rc;
  while ((rc = step(stmt)) == SQLITE_ROW) {
    std::u16string path;
    platform::code_page_to_utf16(platform::kCodePageAnsi, column_bytes(stmt, 1),
                                 &path);
    out[column_bytes(stmt, 0)] = std::move(path);
  }
  return rc == SQLITE_DONE;
}

bool FileCacheSqlite::load_cloud_info(std::vector<cloud_info_record>& out) {
  sqlite3_stmt* stmt = statement(kSiteCloudAll, "SELECT * FROM cloud_info");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  int rc;
  while ((rc = step(stmt)) == SQLITE_ROW) {
    cloud_info_record r;
    r.id = sqlite3_column_int64(stmt, 0);
    r.server_path = column_bytes(stmt, 1);
    r.path_hash = column_bytes(stmt, 2);
    r.cathe_path = column_bytes(stmt, 3);
    r.up_path = column_bytes(stmt, 4);
    r.dl_path = column_bytes(stmt, 5);
    out.push_back(std::move(r));
  }
  return rc == SQLITE_DONE;
}

// --- Blocks ---

bool FileCacheSqlite::read_block_hashes(const std::string& key,
                                        std::vector<signature_record>* out) {
  if (key.empty() || !out)
    return false;
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* refs =
      statement(kSiteBlockRefs, "SELECT * FROM block_ref WHERE fj_id =?");
  sqlite3_stmt* hash =
      statement(kSiteBlockHash, "SELECT hash FROM  block_cache WHERE id =?");
  if (!refs || !hash)
    return false;
  struct reference {
    int64_t hash_id;
    uint64_t how;
  };
  std::vector<reference> references;
  {
    statement_scope scope(refs);
    sqlite3_bind_int64(refs, 1, 0);
    int rc;
    while ((rc = step(refs)) == SQLITE_ROW) {
      references.push_back(
          {sqlite3_column_int64(refs, 0),
           static_cast<uint64_t>(sqlite3_column_int64(refs, 2))});
    }
    if (rc != SQLITE_DONE)
      return false;
  }
  for (const reference& ref : references) {
    if (ref.how & kSupersededBit)
      continue;
    statement_scope scope(hash);
    sqlite3_bind_int64(hash, 1, ref.hash_id);
    int rc = step(hash);
    if (rc == SQLITE_ROW) {
      signature_record record;
      record.hash = column_bytes(hash, 0);
      out->push_back(std::move(record));
    } else if (rc != SQLITE_DONE) {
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
  out->clear();
  sqlite_transaction tx(this);
  if (!tx.begin() || !table_exists("file_journal"))
    return false;
  sqlite3_stmt* stmt = statement(kSiteJournalPage, kJournalPage);
  if (!stmt)
    return false;
  int rc;
  {
    statement_scope scope(stmt);
    sqlite3_bind_int64(stmt, 1, offset);
    sqlite3_bind_int64(stmt, 2, count < 0 ? -1 : count);
    while ((rc = step(stmt)) == SQLITE_ROW) {
      file_journal_entry entry = entry_from_row(stmt);
      if (entry.local.state != 0 || entry.updated.state != 0)
        out->push_back(std::move(entry));
    }
  }
  return rc == SQLITE_DONE && tx.commit();
}

}  // namespace engine
