/*
 * Passes a read of journal rows on to a file-cache store, and returns false when the store is
 * null.
 */
#include "engine/content_manager/journal_row_source.h"

#include "engine/database/filecache.h"

namespace engine {

journal_row_source::~journal_row_source() = default;

bool file_cache_journal_rows::read_file_journal_rows(
    std::vector<file_journal_entry>* out,
    int64_t offset,
    int64_t limit) {
  return store_ && store_->read_journal_page(out, offset, limit);
}

}  // namespace engine
