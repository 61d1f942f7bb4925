// HistorySqlite: the engine's operation history, the table `history` of
// "historys.db" (schema version 1). Every upload, download and deletion the
// engine records is one row; the client's transfer history and the tray's
// list of recent files read it back newest first.
//
//   CREATE TABLE history (  id INTEGER PRIMARY KEY NOT NULL,
//     server_path TEXT NOT NULL,  is_dir INTEGER,  op_type INTEGER,
//     op_time INTEGER,  mtime INTEGER,  ctime INTEGER,  file_size INTEGER,
//     nsid INTEGER,  fj_hash TEXT)
//
// The id grows with every insert, so a larger id is a newer row. Paths are
// stored as UTF-8: normally a server path ("/photos/a.jpg"); a path that was
// already a local path in the sync folder is stored as it is. Reading turns
// server paths into local paths below the sync folder and hands the rows to
// the client in fixed 683-byte records (tagOPERATRION_HISTORY) whose layout
// the client shares.
//
// A stored version of 0 or below fails the opening; any other version is
// taken as it is.
//
// Thread-safety: none. The history thread ("history_db_thread") opens, uses
// and closes the store; no other thread calls it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/engine_store.h"
#include "interfaces/plexa.h"

namespace engine {

// One history row to be written.
struct OperatrionHistory {
  std::u16string server_path;  // server path, or a local path in the folder
  uint8_t is_dir = 0;          // 1 folder, 0 file
  uint8_t op_type = 0;         // 2 upload, 4 download, 6 deletion
  int64_t op_time = 0;         // microseconds since 1601-01-01 00:00 UTC
  std::string fj_hash;         // 40 lower-case hex digits, or empty
  int64_t nsid = 0;            // namespace id
  int64_t file_size = 0;       // bytes
  int64_t mtime = 0;           // in the journal's unit
  int64_t ctime = 0;           // in the journal's unit
};

// One row as the client receives it and the buffer rows go back in: the
// client's layout (683-byte packed records, interfaces/plexa.h).
using ::tagOPERATRION_HISTORY;
using ::tagOPERATRION_HISTORY_SET;

// The local path the client is handed for a stored path, given the sync
// folder `root`: `stored` itself when it lies at or below `root` (*is_local
// set), else `stored` placed below `root`; doubled and trailing "/" go.
// False for a stored path with a "." or ".." component or a NUL (the row is
// not handed over).
bool history_local_path(const std::u16string& stored,
                        std::u16string root,
                        bool* is_local,
                        std::u16string* out);

class HistorySqlite : public EngineStoreSqlite {
 public:
  static constexpr int32_t kCurrentVersion = 1;
  // The longest local path a record carries (the 300-unit field keeps room
  // for the terminator and one unit more).
  static constexpr size_t kMaxRecordPath = 298;

  HistorySqlite();
  ~HistorySqlite() override;

  // Accepts any stored version above 0, unchanged.
  bool upgrade(int32_t stored) override;
  // True when the table "history" does not exist.
  bool table_missing() override;
  bool create_tables() override;
  // Deletes every row.
  bool clear() override;

  // Writes one row in its own transaction. False (nothing written) when the
  // insert or the commit fails.
  bool add_history(const OperatrionHistory& record);
  // Writes the rows in vector order in one transaction: all or none. An empty
  // vector answers true.
  bool add_history_list(const std::vector<OperatrionHistory>& records);
  // Fills set with the newest rows (at most set.capacity rows are read),
  // newest first. A stored server path becomes `sync_root` followed by it; a
  // stored path at or below `sync_root` is taken as it is (is_local_path 1).
  // Empty components are dropped. A row whose local path would be longer
  // than kMaxRecordPath units is left out and not counted. Each record is
  // zero-filled before it is written. True when the rows ended normally
  // (with count 0 for none or for null items).
  bool read_history(tagOPERATRION_HISTORY_SET& set,
                    const std::u16string& sync_root);
  // The number of rows into *out; false (and *out unchanged) on failure.
  bool count_history(int32_t* out);
  // Deletes the n oldest rows (smallest ids); n below 1 empties the table.
  bool delete_oldest_history(int32_t n);
};

}  // namespace engine
