// The one-time move of the older SQLite journal table into the journal.
//
// The table's rows are read whole, the journal database is recreated, and
// the records are written in about ten batches, so that the client's
// progress bar moves in steps of ten whatever the journal's size: with n
// records a batch is written once more than (n + 9) / 10 records wait in it.
// The migrated paths go into the presence filter as they are written, so
// they are found at once, like every other stored record.
#include <leveldb/write_batch.h>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_record.h"
#include "engine/content_manager/journal_row_source.h"

namespace engine {

bool comp_tree::write_locked(leveldb::WriteBatch* batch) {
  std::lock_guard<std::mutex> writes(write_mutex_);
  return write_batch(batch);
}

bool comp_tree::migrate_file_journal(journal_row_source& source) {
  std::vector<file_journal_entry> rows;
  if (!source.read_file_journal_rows(&rows, 0, -1))
    return false;
  // A row whose path the journal would refuse cannot become a record.
  std::erase_if(rows, [](const file_journal_entry& e) {
    return !is_valid_server_path(e.path.str());
  });

  if (!destroy_db() && !destroy_db())
    return false;
  std::u16string folder;
  {
    read_lock hold(db_mutex_);
    folder = folder_;
  }
  if (!open(folder))
    return false;
  journal_links& neighbours = links();
  neighbours.conversion_progress(0);

  const size_t step = (rows.size() + 9) / 10;
  size_t waiting = 0;
  uint32_t progress = 0;
  leveldb::WriteBatch batch;
  std::string value;
  for (const file_journal_entry& e : rows) {
    encode_journal_entry(e, &value);
    add_path(e.path);
    batch.Put(journal_key(e.path), value);
    if (waiting > step) {
      if (!write_locked(&batch))
        return false;
      batch.Clear();
      waiting = 0;
      progress += 10;
      neighbours.conversion_progress(progress);
    }
    ++waiting;
  }
  if (!write_locked(&batch))
    return false;
  neighbours.conversion_progress(100);
  return true;
}

}  // namespace engine
