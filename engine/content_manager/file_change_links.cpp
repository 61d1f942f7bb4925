/*
 * Stores a batch of signatures through one virtual call per file.
 */
#include "engine/content_manager/file_change_links.h"

namespace engine {

file_change_links::~file_change_links() = default;

bool file_change_links::store_signatures_of_files(
    const std::vector<hashed_file_signatures>& files) {
  // An empty list returns true.
  bool stored = true;
  // The call stands left of &&, so one failure does not skip later files.
  for (const hashed_file_signatures& f : files)
    stored = store_signatures(f.path_hash, f.record, f.had_old_blocklist) &&
             stored;
  return stored;
}

}  // namespace engine
