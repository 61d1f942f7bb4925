// StoreSqlite: the base of every SQLite database the engine keeps (file
// cache, history, signatures, import records, preferences), and
// sqlite_transaction, its transaction guard.
//
// open() sets fixed pragmas that trade durability for speed (exclusive
// locking, 8000 cache pages, no synchronous writes, temporary tables in
// memory), then either creates a new database's tables and stamps the
// subclass's schema version in "PRAGMA user_version" in one immediate
// transaction, or compares the stored version with the current one and lets
// the subclass upgrade. Every statement without a result goes through exec(),
// which answers false for any failure and recognises a corrupt database (a
// damaged file, or one that is no database): on_corrupt() then reports it (report_database_corrupt()) when the store was
// given the report flag. Statements used repeatedly are prepared once per call
// site and kept while the database is open (cached_statement()).
//
// Thread-safety: none. A store is opened, used and closed by the one thread
// that owns it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// Hands a corrupt-database report to whoever the module has named with
// set_database_corrupt_handler() (the engine's sync dispatcher, which drops
// and rebuilds its databases); nothing happens while none is named.
void report_database_corrupt();
using database_corrupt_handler = void (*)();
// Names the receiver of corrupt-database reports; returns the previous one.
database_corrupt_handler set_database_corrupt_handler(
    database_corrupt_handler handler);

class StoreSqlite {
 public:
  explicit StoreSqlite(int32_t current_version);
  StoreSqlite(const StoreSqlite&) = delete;
  StoreSqlite& operator=(const StoreSqlite&) = delete;

  // Closes the database.
  virtual ~StoreSqlite();
  // Closes the database (false when that fails), then deletes its journal
  // and the database file; a file that is not there is no error.
  virtual bool delete_files();
  // The database file and whether corruption is reported to the engine.
  virtual void set_path(const std::u16string& path, bool report);
  // True at once when open. Opens or creates the file, sets the pragmas and
  // creates (set_user_version) or checks (get_user_version) the schema. A
  // failed check or upgrade answers false with the database left open.
  virtual bool open();
  // True when not open; else frees the cached statements and closes.
  virtual bool close();
  // Brings a database stamped with an older `stored` version forward.
  virtual bool upgrade(int32_t stored) = 0;
  // Runs `sql`; true only when SQLite reports success. A corrupt database
  // answers on_corrupt().
  virtual bool exec(const char* sql);
  // Creates the tables and stamps the current version, in one transaction.
  virtual bool set_user_version();
  // True when the stored version is the current one; else upgrade().
  virtual bool get_user_version();
  // True when the database is new (its tables are missing).
  virtual bool table_missing() = 0;
  virtual bool create_tables() = 0;
  virtual bool clear() = 0;
  // Reports the corrupt database when the report flag is set; answers false.
  virtual bool on_corrupt();
  // on_corrupt() ran since the last open(): the file is damaged (or is no
  // database), not merely unwritable.
  bool corrupt_found() const { return corrupt_found_; }

  // Stamps version `n` (false for a negative one) in its own transaction.
  bool write_user_version(int32_t n);

  bool is_open() const { return db_ != nullptr; }
  int32_t current_version() const { return current_version_; }
  const std::u16string& path() const { return path_; }

 protected:
  // The statement for call site `site`, prepared from `sql` on first use and
  // kept until close(); null when it cannot be prepared. The caller resets it
  // (statement_scope) before the next use.
  sqlite3_stmt* cached_statement(int site, const char* sql);
  sqlite3* db() const { return db_; }

 private:
  std::u16string path_;
  bool report_ = false;
  bool corrupt_found_ = false;
  sqlite3* db_ = nullptr;
  int32_t current_version_;
  std::map<int, sqlite3_stmt*> statements_;  // by call site, while open
};

// Resets a cached statement and clears its bindings on every way out of the
// scope that used it.
class statement_scope {
 public:
  explicit statement_scope(sqlite3_stmt* stmt) : stmt_(stmt) {}
  statement_scope(const statement_scope&) = delete;
  statement_scope& operator=(const statement_scope&) = delete;
  ~statement_scope();
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

// A transaction on a store: begin() runs the given statement, commit() runs
// "COMMIT"; a transaction begun and not committed runs "ROLLBACK" when the
// object goes.
class sqlite_transaction {
 public:
  explicit sqlite_transaction(StoreSqlite* store) : store_(store) {}
  sqlite_transaction(const sqlite_transaction&) = delete;
  sqlite_transaction& operator=(const sqlite_transaction&) = delete;
  ~sqlite_transaction();

  bool begin(const char* sql = "BEGIN IMMEDIATE");
  bool commit();

 private:
  StoreSqlite* store_;
  bool open_ = false;  // begun, neither committed nor rolled back
};
