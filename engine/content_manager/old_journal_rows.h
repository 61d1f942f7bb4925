// Where the journal's one-time migration reads the rows of the older SQLite
// journal table "file_journal" from.
//
// journal_row_source is what comp_tree::migrate_file_journal needs: rows of
// the table made into journal records. The engine's file-cache store is the
// source in the running engine; old_journal_table_reader is a small reader of
// the same table in a SQLite file, for tools and tests, which does the same
// conversion through the same helpers.
//
// Conversion of a row: server_path (UTF-8) becomes the path; local_fj_hash,
// updated_fj_hash, action_id and file_md5 are decoded from hex (a column that
// is not hex leaves the field empty); local_blocklist is parsed with the local
// size (with md5_blocklist as the block ids when that is not empty) and
// updated_blocklist with the updated size; pending_details and both
// django ids are copied; the other columns go to the fields of the same names
// (local_url, local_size, local_mtime, local_ctime, local_dir, local_ns,
// updated_url, updated_size, updated_mtime, updated_dir, updated_ns); both
// state bytes are derived (local_state_from_row, updated_state_from_row), and
// a row whose two states come out 0 is dropped. id, path_hash and the two
// attrs columns are not read. A NULL column reads as empty text or 0.
//
// Thread-safety: a reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class file_journal_entry;
struct sqlite3;

class journal_row_source {
 public:
  virtual ~journal_row_source();
  // Appends the records of at most `limit` rows (-1: all) from row `offset`
  // on. False when the table cannot be read.
  virtual bool read_file_journal_rows(std::vector<file_journal_entry>* out,
                                      int64_t offset,
                                      int64_t limit) = 0;
};

class old_journal_table_reader : public journal_row_source {
 public:
  old_journal_table_reader();
  ~old_journal_table_reader() override;
  old_journal_table_reader(const old_journal_table_reader&) = delete;
  old_journal_table_reader& operator=(const old_journal_table_reader&) = delete;

  // Opens the SQLite file read-only; false when it does not open.
  bool open(const std::string& utf8_path);
  void close();

  bool read_file_journal_rows(std::vector<file_journal_entry>* out,
                              int64_t offset,
                              int64_t limit) override;

 private:
  sqlite3* db_ = nullptr;
};
