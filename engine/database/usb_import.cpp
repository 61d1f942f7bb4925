/*
 * Records imported files in one SQLite table and numbers their source devices in another. Reads
 * and writes of items and devices share one pattern: begin a transaction, fetch the statements by
 * site number, bind, step, commit; a return before the commit gives the work up. Item writes first
 * look the svr_hash up, and the result of that step chooses between INSERT and UPDATE. The loads
 * read rows by column position, so they depend on the column order set in create_tables().
 */
#include "engine/database/usb_import.h"

namespace engine {

namespace {

// Each number goes with one SQL text. The two loads that share kSiteAllItems pass the same text; a
// different query needs a number of its own.
enum usb_import_statement_site {
  kSiteServerSelect,
  kSiteServerInsert,
  kSiteItemSelect,
  kSiteItemInsert,
  kSiteItemUpdate,
  kSiteItemsSelect,
  kSiteItemsInsert,
  kSiteItemsUpdate,
  kSiteMarkSelect,
  kSiteMarkUpdate,
  kSiteDeviceSelect,
  kSiteDeviceInsert,
  kSiteDeviceRowid,
  kSiteAllItems,
  kSiteDeviceItems,
};

// The column order here is the parameter order of bind_insert(); change both together.
constexpr char kInsertItem[] =
    "INSERT INTO usb_import_info (svr_hash, tar_size_mtime,device_hash,"
    "file_type,is_uploaded,device_index) VALUES (?, ?, ?, ?, ?, ?)";

// The two unique keys are bound as NULL when empty: a file without one of
// them must not collide with every other file without it.
void bind_unique_key(sqlite3_stmt* stmt, int index, const std::string& text) {
  // SQLite treats NULLs in a UNIQUE column as distinct, while two empty strings are equal and the
  // second would be refused.
  if (text.empty())
    sqlite3_bind_null(stmt, index);
  else
    bind_text(stmt, index, text);
}

// Binds the full INSERT of one item.
void bind_insert(sqlite3_stmt* stmt,
                 const import_file_item& item,
                 int is_uploaded,
                 int64_t device_index) {
  // Parameters count from 1, whereas the result columns in item_from_row() count from 0.
  bind_text(stmt, 1, item.name);
  bind_unique_key(stmt, 2, item.tar_size_mtime);
  bind_unique_key(stmt, 3, item.device_hash);
  sqlite3_bind_int(stmt, 4, item.type);
  sqlite3_bind_int(stmt, 5, is_uploaded);
  sqlite3_bind_int64(stmt, 6, device_index);
}

// Fits only a SELECT * on usb_import_info: 0 is svr_hash, 1 tar_size_mtime, 2 device_hash, 3
// file_type, 4 is_uploaded. Column 5, device_index, is not read, and the item's other fields keep
// their defaults. A NULL key comes back as an empty string, which the loads below test for.
import_file_item item_from_row(sqlite3_stmt* stmt) {
  import_file_item item;
  item.name = column_bytes(stmt, 0);
  item.tar_size_mtime = column_bytes(stmt, 1);
  item.device_hash = column_bytes(stmt, 2);
  item.type = static_cast<uint8_t>(sqlite3_column_int(stmt, 3));
  item.is_uploaded = static_cast<uint8_t>(sqlite3_column_int(stmt, 4));
  return item;
}

}  // namespace

UsbImportSqlite::UsbImportSqlite() : EngineStoreSqlite(kCurrentVersion) {}

UsbImportSqlite::~UsbImportSqlite() = default;

bool UsbImportSqlite::upgrade(int32_t) {
  return true;
}

bool UsbImportSqlite::table_missing() {
  return !table_exists("usb_import_info");
}

// The order of the usb_import_info columns is relied on by item_from_row(). device_no is an
// INTEGER PRIMARY KEY and so the row id itself, which lets find_or_add_device() get a new number
// from last_insert_rowid().
bool UsbImportSqlite::create_tables() {
  return exec(
             "CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value "
             "BLOB)") &&
         exec(
             "CREATE TABLE usb_device (  device_no INTEGER PRIMARY KEY NOT "
             "NULL,  device_info TEXT NOT NULL UNIQUE)") &&
         exec(
             "CREATE TABLE usb_import_info (  svr_hash TEXT PRIMARY KEY NOT "
             "NULL,  tar_size_mtime TEXT UNIQUE,  device_hash TEXT UNIQUE,  "
             "file_type INTEGER NOT NULL,  is_uploaded INTEGER NOT NULL,  "
             "device_index INTEGER)");
}

// The tables stay and only their rows go. device_no has no AUTOINCREMENT, so the first device
// added to the emptied table gets 1 again.
bool UsbImportSqlite::clear() {
  return exec("DELETE FROM usb_import_info") &&
         exec("DELETE FROM usb_device") && exec("DELETE FROM config");
}

// With the names "s1", "" and "s3", the first is inserted, the second sets *last to 1 and ends the
// loop, and the commit keeps "s1" while the result is false; "s3" is not tried.
bool UsbImportSqlite::add_server_hashes(const std::vector<svr_file_item>& items,
                                        int32_t* last) {
  *last = -1;
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* select =
      statement(kSiteServerSelect,
                "SELECT svr_hash FROM usb_import_info WHERE svr_hash=?");
  sqlite3_stmt* insert =
      statement(kSiteServerInsert,
                "INSERT INTO usb_import_info (svr_hash, file_type, "
                "is_uploaded) VALUES (?, ?, 1)");
  if (!select || !insert)
    return false;
  // A flag instead of a return inside the loop: returning there would skip the commit and lose the
  // rows this call has already inserted.
  bool ok = true;
  for (const svr_file_item& item : items) {
    ++*last;
    if (item.name.empty()) {
      ok = false;
      break;
    }
    // Made anew for each item, so the scope has ended, on `continue` too, before the same
    // statement is bound again. SQLite refuses to bind a statement that was stepped and not reset.
    statement_scope select_scope(select);
    bind_text(select, 1, item.name);
    int rc = step(select);
    if (rc == SQLITE_ROW)
      continue;  // known already: the row stays as it is
    if (rc != SQLITE_DONE) {
      ok = false;
      break;
    }
    statement_scope insert_scope(insert);
    bind_text(insert, 1, item.name);
    sqlite3_bind_int(insert, 2, item.type);
    if (step(insert) != SQLITE_DONE) {
      ok = false;
      break;
    }
  }
  // What was recorded before a stop is kept.
  return tx.commit() && ok;
}

bool UsbImportSqlite::put_item(const import_file_item& item,
                               int64_t device_index) {
  if (item.name.empty())
    return false;
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* select = statement(
      kSiteItemSelect, "SELECT svr_hash FROM usb_import_info WHERE svr_hash=?");
  if (!select)
    return false;
  // Only the step's result leaves the block; the lookup's scope ends before the write starts.
  int rc;
  {
    statement_scope scope(select);
    bind_text(select, 1, item.name);
    rc = step(select);
  }
  sqlite3_stmt* write = nullptr;
  if (rc == SQLITE_DONE) {
    write = statement(kSiteItemInsert, kInsertItem);
    if (!write)
      return false;
    bind_insert(write, item, item.is_uploaded, device_index);
  } else if (rc == SQLITE_ROW) {
    write = statement(kSiteItemUpdate,
                      "UPDATE usb_import_info SET tar_size_mtime = ?, "
                      "file_type = ?, is_uploaded = ?, device_index = ? WHERE "
                      "svr_hash = ?");
    if (!write)
      return false;
    bind_unique_key(write, 1, item.tar_size_mtime);
    sqlite3_bind_int(write, 2, item.type);
    // The item's own byte is passed over: importing "a" again with is_uploaded 1 still leaves its
    // row at 0 until mark_uploaded().
    sqlite3_bind_int(write, 3, 0);
    sqlite3_bind_int64(write, 4, device_index);
    bind_text(write, 5, item.name);
  } else {
    return false;
  }
  statement_scope scope(write);
  // The commit runs only after a successful step. A tar_size_mtime that belongs to another row
  // makes the step fail, and the table stays as it was.
  return step(write) == SQLITE_DONE && tx.commit();
}

// *last moves before the item is checked, so after a failed item it holds that item's position: 2
// when the third is refused, even though the first two are undone as well.
bool UsbImportSqlite::put_items(const std::vector<import_file_item>& items,
                                int64_t device_index,
                                int32_t* last) {
  *last = -1;
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  // Only whether a row comes back matters; its columns are not read.
  sqlite3_stmt* select = statement(
      kSiteItemsSelect, "SELECT * FROM usb_import_info WHERE svr_hash=?");
  sqlite3_stmt* insert = statement(kSiteItemsInsert, kInsertItem);
  sqlite3_stmt* update =
      statement(kSiteItemsUpdate,
                "UPDATE usb_import_info SET tar_size_mtime = ?, file_type = ?, "
                "device_hash = ?, device_index = ? WHERE svr_hash = ?");
  if (!select || !insert || !update)
    return false;
  for (const import_file_item& item : items) {
    ++*last;
    if (item.name.empty())
      return false;
    int rc;
    {
      statement_scope scope(select);
      bind_text(select, 1, item.name);
      rc = step(select);
    }
    sqlite3_stmt* write;
    if (rc == SQLITE_DONE) {
      write = insert;
      bind_insert(insert, item, 1, device_index);
    } else if (rc == SQLITE_ROW) {
      write = update;
      bind_unique_key(update, 1, item.tar_size_mtime);
      sqlite3_bind_int(update, 2, item.type);
      bind_unique_key(update, 3, item.device_hash);
      sqlite3_bind_int64(update, 4, device_index);
      bind_text(update, 5, item.name);
    } else {
      return false;
    }
    // Ends with this pass, so the insert or update statement is free before the next item binds
    // it.
    statement_scope scope(write);
    if (step(write) != SQLITE_DONE)
      return false;  // rolled back: nothing of the batch stays
  }
  return tx.commit();
}

// The lookup is needed to notice a missing row, because an UPDATE that matches nothing also ends
// with SQLITE_DONE.
bool UsbImportSqlite::mark_uploaded(const std::string& svr_hash) {
  if (svr_hash.empty())
    return false;
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* select = statement(
      kSiteMarkSelect, "SELECT svr_hash FROM usb_import_info WHERE svr_hash=?");
  if (!select)
    return false;
  int rc;
  {
    statement_scope scope(select);
    bind_text(select, 1, svr_hash);
    rc = step(select);
  }
  if (rc == SQLITE_DONE) {
    // Nothing was written, so the answer is false whatever the commit returns.
    tx.commit();
    return false;  // no such row
  }
  if (rc != SQLITE_ROW)
    return false;
  sqlite3_stmt* update = statement(
      kSiteMarkUpdate,
      "UPDATE usb_import_info SET is_uploaded = 1 WHERE svr_hash = ? ");
  if (!update)
    return false;
  statement_scope scope(update);
  bind_text(update, 1, svr_hash);
  return step(update) == SQLITE_DONE && tx.commit();
}

// 0 can mean failure because the row ids SQLite assigns here start at 1. A first text is inserted
// and gets 1; the same text later is found by the SELECT and gives 1 again without an insert.
int64_t UsbImportSqlite::find_or_add_device(const std::string& device_info) {
  if (device_info.empty())
    return 0;
  sqlite_transaction tx(this);
  if (!tx.begin())
    return 0;
  sqlite3_stmt* select =
      statement(kSiteDeviceSelect,
                "SELECT device_no FROM usb_device WHERE device_info=?");
  if (!select)
    return 0;
  int64_t number = 0;
  {
    statement_scope scope(select);
    bind_text(select, 1, device_info);
    int rc = step(select);
    if (rc == SQLITE_ROW)
      number = sqlite3_column_int64(select, 0);
    else if (rc != SQLITE_DONE)
      return 0;
  }
  // Still 0 means that the SELECT ended without a row, so the device is new.
  if (number == 0) {
    sqlite3_stmt* insert = statement(
        kSiteDeviceInsert, "INSERT INTO usb_device(device_info) VALUES (?)");
    sqlite3_stmt* rowid =
        statement(kSiteDeviceRowid, "SELECT last_insert_rowid()");
    if (!insert || !rowid)
      return 0;
    statement_scope insert_scope(insert);
    bind_text(insert, 1, device_info);
    if (step(insert) != SQLITE_DONE)
      return 0;
    // last_insert_rowid() reports the connection's latest insert, so no other insert may come
    // between the two steps.
    statement_scope rowid_scope(rowid);
    if (step(rowid) != SQLITE_ROW)
      return 0;
    number = sqlite3_column_int64(rowid, 0);
  }
  // The number is given out only after the commit; without it the row it names would not be kept.
  return tx.commit() ? number : 0;
}

// Opens no transaction itself; its callers hold one. Rows reach `put` as they are read, so after a
// failure the caller's map may hold part of them. Only SQLITE_DONE counts as the end, which keeps
// an error midway from passing for a short table.
template <typename Put>
bool UsbImportSqlite::read_items(sqlite3_stmt* stmt, Put put) {
  statement_scope scope(stmt);
  int rc;
  while ((rc = step(stmt)) == SQLITE_ROW)
    put(item_from_row(stmt));
  return rc == SQLITE_DONE;
}

// The maps are added to, not cleared first, so entries under other keys survive the call.
bool UsbImportSqlite::load_items(
    std::map<std::string, import_file_item>& by_hash,
    std::map<std::string, import_file_item>& by_target) {
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* stmt =
      statement(kSiteAllItems, "SELECT * FROM usb_import_info");
  if (!stmt)
    return false;
  bool ok = read_items(stmt, [&](const import_file_item& item) {
    by_hash[item.name] = item;
    // Rows without a target key, such as those the server reported, appear in by_hash only.
    if (!item.tar_size_mtime.empty())
      by_target[item.tar_size_mtime] = item;
  });
  return ok && tx.commit();
}

bool UsbImportSqlite::load_items_by_device_hash(
    std::map<std::string, import_file_item>& out) {
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  sqlite3_stmt* stmt =
      statement(kSiteAllItems, "SELECT * FROM usb_import_info");
  if (!stmt)
    return false;
  // Skips rows without a device key here in code, which lets the query be the one load_items()
  // uses.
  bool ok = read_items(stmt, [&](const import_file_item& item) {
    if (!item.device_hash.empty())
      out[item.device_hash] = item;
  });
  return ok && tx.commit();
}

bool UsbImportSqlite::load_device_items(
    int64_t device_index,
    std::map<std::string, import_file_item>& out) {
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  // In SQL, `= ?` does not match NULL, so files reported by the server belong to no device's
  // result.
  sqlite3_stmt* stmt = statement(
      kSiteDeviceItems, "SELECT * FROM usb_import_info WHERE device_index = ?");
  if (!stmt)
    return false;
  sqlite3_bind_int64(stmt, 1, device_index);
  bool ok = read_items(stmt, [&](const import_file_item& item) {
    // Rows of the device without a device_hash share the key "", so two of them leave one entry,
    // the last one read.
    out[item.device_hash] = item;
  });
  return ok && tx.commit();
}

}  // namespace engine
