// Where the journal's one-time migration reads the rows of the older SQLite
// journal table "file_journal" from.
//
// journal_row_source is what comp_tree::migrate_file_journal needs: the
// table's rows made into journal records (the conversion is the file-cache
// store's, FileCacheSqlite::read_journal_page). file_cache_journal_rows reads
// them straight from a file-cache store; the engine database front end, which
// may answer without reading, can stand in its place.
//
// Thread-safety: a source is used by the thread that owns its store.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/database/file_journal_entry.h"

namespace engine {

class FileCacheSqlite;

class journal_row_source {
 public:
  virtual ~journal_row_source();
  // Replaces *out with the records of at most `limit` rows (-1: all) from
  // row `offset` on; rows whose two states are both 0 are left out. False
  // when the table cannot be read.
  virtual bool read_file_journal_rows(std::vector<file_journal_entry>* out,
                                      int64_t offset,
                                      int64_t limit) = 0;
};

class file_cache_journal_rows : public journal_row_source {
 public:
  // `store` is not owned and must outlive this object; null reads nothing.
  explicit file_cache_journal_rows(FileCacheSqlite* store) : store_(store) {}

  bool read_file_journal_rows(std::vector<file_journal_entry>* out,
                              int64_t offset,
                              int64_t limit) override;

 private:
  FileCacheSqlite* store_;
};

}  // namespace engine
