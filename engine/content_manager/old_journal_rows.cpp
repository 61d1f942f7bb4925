/*
 * Reads rows of the SQLite table file_journal and turns them into journal records. The reader
 * steps through a SELECT, a view finds each column by name, and the conversion fills both halves
 * of a record before deriving their states. Columns are looked up by name, so their order does not
 * matter and an absent one reads like a NULL one. open must succeed before rows can be read.
 */
#include "engine/content_manager/old_journal_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "common/hex_convert.h"
#include "engine/content_manager/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "platform/text/utf.h"

namespace {

// The bytes of a hex text; empty for anything that is not one.
std::string decode_hex_column(const std::string& text) {
  // The text is taken whole or not at all: "4a6F" gives the two bytes 0x4a and 0x6f, while "abc"
  // (odd length) and "4g" (not hex) give nothing.
  if (text.size() % 2 != 0 ||
      !std::all_of(text.begin(), text.end(), is_hex_digit)) {
    return std::string();
  }
  std::string bytes(text.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(hex_digit_value(text[2 * i]) * 16 +
                                 hex_digit_value(text[2 * i + 1]));
  }
  return bytes;
}

// The columns of one row by name.
class row_view {
 public:
  // The names are indexed once, and values are fetched from the statement at each call, so one
  // view serves every row the statement steps to. It must not be used after the statement is
  // finalized.
  explicit row_view(sqlite3_stmt* stmt) : stmt_(stmt) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i)
      index_[sqlite3_column_name(stmt, i)] = i;
  }
  std::string text(const char* name) const {
    const int i = column(name);
    if (i < 0)
      return std::string();
    const auto* p =
        reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    // The length is asked for after the text, so it counts the bytes of the UTF-8 form just
    // fetched; using it keeps zero bytes inside a value.
    return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
  }
  int64_t number(const char* name) const {
    const int i = column(name);
    return i < 0 ? 0 : sqlite3_column_int64(stmt_, i);
  }
  uint8_t byte(const char* name) const {
    // Only the low 8 bits are kept: 257 reads as 1 and 256 as 0.
    return static_cast<uint8_t>(number(name) & 0xFF);
  }

 private:
  int column(const char* name) const {
    auto it = index_.find(name);
    return it == index_.end() ? -1 : it->second;
  }

  sqlite3_stmt* stmt_;
  std::map<std::string, int> index_;
};

// Every negative size gives the same (empty) blocks; clamping keeps the
// block spans' arithmetic away from the ends of the 64-bit range.
int64_t block_list_size(int64_t size) {
  return std::max<int64_t>(size, -1);
}

file_journal_entry entry_from_row(const row_view& row) {
  file_journal_entry e;
  e.path = server_path(platform::utf8_to_utf16(row.text("server_path")));
  file_journal_side& l = e.local;
  l.fj_hash = decode_hex_column(row.text("local_fj_hash"));
  l.pending_details = row.text("pending_details");
  l.action_id = decode_hex_column(row.text("action_id"));
  l.file_md5 = decode_hex_column(row.text("file_md5"));
  l.url = row.byte("local_url");
  l.size = row.number("local_size");
  l.mtime = row.number("local_mtime");
  l.ctime = row.number("local_ctime");
  l.dir = row.byte("local_dir");
  l.ns = row.number("local_ns");
  l.django_id = row.text("local_django_id");
  const std::string md5_blocks = row.text("md5_blocklist");
  if (md5_blocks.empty()) {
    // Needs l.size, so the size has to be read before the blocks.
    parse_block_list(row.text("local_blocklist"), block_list_size(l.size),
                     &l.blocklist);
  } else {
    parse_block_list_with_ids(row.text("local_blocklist"), md5_blocks,
                              block_list_size(l.size), &l.blocklist);
  }
  // Derived from the hash, pending details and dir set above, so it has to follow them. An
  // undecodable hash column counts as an empty hash here.
  l.state = local_state_from_row(l.fj_hash, l.pending_details, l.dir);

  file_journal_side& u = e.updated;
  u.fj_hash = decode_hex_column(row.text("updated_fj_hash"));
  u.url = row.byte("updated_url");
  u.size = row.number("updated_size");
  u.dir = row.byte("updated_dir");
  u.ns = row.number("updated_ns");
  u.mtime = row.number("updated_mtime");
  u.django_id = row.text("updated_django_id");
  parse_block_list(row.text("updated_blocklist"), block_list_size(u.size),
                   &u.blocklist);
  u.state = updated_state_from_row(u.fj_hash, u.url, u.dir);
  return e;
}

}  // namespace

journal_row_source::~journal_row_source() = default;

old_journal_table_reader::old_journal_table_reader() = default;

old_journal_table_reader::~old_journal_table_reader() {
  close();
}

bool old_journal_table_reader::open(const std::string& utf8_path) {
  // Lets a reader be opened again on another file without leaking the first connection.
  close();
  if (sqlite3_open_v2(utf8_path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, and it has to be closed too.
    // This also resets db_, so later reads return false.
    close();
    return false;
  }
  return true;
}

void old_journal_table_reader::close() {
  if (db_)
    sqlite3_close(db_);
  db_ = nullptr;
}

bool old_journal_table_reader::read_file_journal_rows(
    std::vector<file_journal_entry>* out,
    int64_t offset,
    int64_t limit) {
  if (!db_ || offset < 0)
    return false;
  sqlite3_stmt* stmt = nullptr;
  // In this form of LIMIT the first value is the offset and the second the count: offset 100 and
  // limit 50 read the 101st to the 150th row. Both count table rows, not records appended, so a
  // caller reading in stretches must advance by the limit and not by the growth of *out.
  if (sqlite3_prepare_v2(db_, "SELECT * FROM file_journal LIMIT ?,?", -1, &stmt,
                         nullptr) != SQLITE_OK) {
    return false;
  }
  sqlite3_bind_int64(stmt, 1, offset);
  // A negative count means no upper bound to SQLite.
  sqlite3_bind_int64(stmt, 2, limit < 0 ? -1 : limit);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const row_view row(stmt);
    for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
      file_journal_entry entry = entry_from_row(row);
      if (entry.local.state != kLocalStateNone ||
          entry.updated.state != kUpdatedStateNone) {
        out->push_back(std::move(entry));
      }
    }
  }
  sqlite3_finalize(stmt);
  // rc still holds the last step's result: anything but SQLITE_DONE means the reading broke off.
  // Records appended before that stay in *out.
  return rc == SQLITE_DONE;
}
