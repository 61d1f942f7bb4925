#include "engine/database/history.h"

#include <algorithm>
#include <cstring>

#include "platform/text/utf.h"

namespace engine {

namespace {

enum history_statement_site {
  kSiteInsert,
  kSiteRead,
  kSiteCount,
  kSiteDeleteOldest,
};

constexpr char kCreateHistory[] =
    "CREATE TABLE history (  id INTEGER PRIMARY KEY NOT NULL,  server_path "
    "TEXT NOT NULL,  is_dir INTEGER,  op_type INTEGER,  op_time INTEGER,  "
    "mtime INTEGER,  ctime INTEGER,  file_size INTEGER,  nsid INTEGER,  "
    "fj_hash TEXT)";

constexpr char kInsert[] =
    "INSERT INTO history (server_path, is_dir, op_type, op_time, mtime, "
    "ctime, file_size, nsid,fj_hash ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

// A path at or below the sync folder stays as it is (*is_local set), any
// other is a server path placed below the sync folder. Either way the path
// is rebuilt from its non-empty components, so no doubled or trailing "/"
// reaches the client. A "." or ".." component of the stored path refuses the
// row: it would name a place outside the folder, or another name for one
// inside it. So does a NUL anywhere: the client's record ends the path there
// ("..\0x" would read as "..").
bool history_local_path(const std::u16string& stored,
                        std::u16string root,
                        bool* is_local,
                        std::u16string* out) {
  if (stored.find(u'\0') != std::u16string::npos)
    return false;
  while (root.size() > 1 && root.back() == u'/')
    root.pop_back();
  *is_local = !root.empty() && root != u"/" &&
              stored.compare(0, root.size(), root) == 0 &&
              (stored.size() == root.size() || stored[root.size()] == u'/');
  for (size_t start = *is_local ? root.size() : 0; start < stored.size();) {
    size_t end = stored.find(u'/', start);
    if (end == std::u16string::npos)
      end = stored.size();
    const std::u16string_view part(stored.data() + start, end - start);
    if (part == u"." || part == u"..")
      return false;
    start = end + 1;
  }
  std::u16string joined = *is_local ? stored : root + u"/" + stored;
  std::u16string path;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find(u'/', start);
    if (end == std::u16string::npos)
      end = joined.size();
    if (end > start) {
      path += u'/';
      path.append(joined, start, end - start);
    }
    start = end + 1;
  }
  *out = path.empty() ? std::u16string(u"/") : path;
  return true;
}

HistorySqlite::HistorySqlite() : EngineStoreSqlite(kCurrentVersion) {}

HistorySqlite::~HistorySqlite() = default;

bool HistorySqlite::upgrade(int32_t stored) {
  return stored > 0;
}

bool HistorySqlite::table_missing() {
  return !table_exists("history");
}

bool HistorySqlite::create_tables() {
  return exec(kCreateHistory);
}

bool HistorySqlite::clear() {
  return exec("DELETE FROM history");
}

bool HistorySqlite::add_history(const OperatrionHistory& record) {
  return add_history_list({record});
}

bool HistorySqlite::add_history_list(
    const std::vector<OperatrionHistory>& records) {
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* stmt = statement(kSiteInsert, kInsert);
  if (!stmt)
    return false;
  for (const OperatrionHistory& r : records) {
    statement_scope scope(stmt);
    bind_text(stmt, 1, platform::utf16_to_utf8(r.server_path));
    sqlite3_bind_int(stmt, 2, r.is_dir);
    sqlite3_bind_int(stmt, 3, r.op_type);
    sqlite3_bind_int64(stmt, 4, r.op_time);
    sqlite3_bind_int64(stmt, 5, r.mtime);
    sqlite3_bind_int64(stmt, 6, r.ctime);
    sqlite3_bind_int64(stmt, 7, r.file_size);
    sqlite3_bind_int64(stmt, 8, r.nsid);
    bind_text(stmt, 9, r.fj_hash);
    if (step(stmt) != SQLITE_DONE)
      return false;  // the transaction rolls back: none of the list stays
  }
  return tx.commit();
}

bool HistorySqlite::read_history(tagOPERATRION_HISTORY_SET& set,
                                 const std::u16string& sync_root) {
  set.count = 0;
  if (!set.items)
    return true;
  sqlite3_stmt* stmt =
      statement(kSiteRead, "SELECT * FROM history order by id desc limit 0,?");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  sqlite3_bind_int64(stmt, 1, set.capacity);
  int rc = SQLITE_DONE;
  while (set.count < set.capacity && (rc = step(stmt)) == SQLITE_ROW) {
    bool is_local = false;
    std::u16string path;
    if (!history_local_path(platform::utf8_to_utf16(column_bytes(stmt, 1)),
                            sync_root, &is_local, &path) ||
        path.size() > kMaxRecordPath)
      continue;
    tagOPERATRION_HISTORY& item = set.items[set.count];
    std::memset(&item, 0, sizeof(item));
    // A record in the client's array need not be aligned for char16_t.
    std::memcpy(item.path, path.data(), path.size() * sizeof(char16_t));
    item.is_dir = static_cast<uint8_t>(sqlite3_column_int(stmt, 2));
    item.op_type = static_cast<uint8_t>(sqlite3_column_int(stmt, 3));
    item.op_time = sqlite3_column_int64(stmt, 4);
    item.mtime = sqlite3_column_int64(stmt, 5);
    item.ctime = sqlite3_column_int64(stmt, 6);
    item.file_size = sqlite3_column_int64(stmt, 7);
    item.nsid = sqlite3_column_int64(stmt, 8);
    // The writers store 40 digits; a longer text keeps its first 40 bytes.
    std::string hash = column_bytes(stmt, 9);
    std::memcpy(item.fj_hash, hash.data(),
                std::min(hash.size(), sizeof(item.fj_hash)));
    item.is_local_path = is_local ? 1 : 0;
    ++set.count;
  }
  if (set.count == set.capacity)
    return true;  // the limit: every row read fitted
  return rc == SQLITE_DONE;
}

bool HistorySqlite::count_history(int32_t* out) {
  sqlite3_stmt* stmt = statement(kSiteCount, "select count(*) FROM history");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  if (step(stmt) != SQLITE_ROW)
    return false;
  *out = static_cast<int32_t>(sqlite3_column_int64(stmt, 0));
  return true;
}

bool HistorySqlite::delete_oldest_history(int32_t n) {
  if (n < 1)
    return clear();
  // Ordered by id: the n smallest ids are the n oldest rows, whatever order
  // a plain subquery would return them in.
  sqlite3_stmt* stmt = statement(
      kSiteDeleteOldest,
      "DELETE FROM history WHERE id IN (SELECT id FROM history ORDER BY id "
      "LIMIT ?)");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  sqlite3_bind_int(stmt, 1, n);
  return step(stmt) == SQLITE_DONE;
}

}  // namespace engine
