// deleted_files_cache: the sync folder's cache of deleted files,
// ".zembra.cache/.delete" inside the sync folder. A local file that a cloud
// deletion (or a placed download) would otherwise destroy is moved in here
// instead, so nothing the user had is lost even when the scan has not yet
// seen a last-minute edit.
//
// Files are renamed (same file system as the sync folder), never copied,
// and never replace a file already in the cache: a name that is taken gets
// " (n)" before its extension. The cache's folder is one the scan skips.
// There is no space management yet: files stay until the user removes them.
//
// Thread-safety: stateless; callers on the sync thread.
#pragma once

#include <string>

#include "engine/database/sync_path.h"

namespace engine {

class deleted_files_cache {
 public:
  // The cache folder of the sync folder `root`.
  static local_path folder_of(const local_path& root);

  // Moves `file` (inside the sync folder) into the cache of the current
  // sync folder, named after `content_id` (40 hex digits) when it is 20
  // bytes, else after the file's own name. False when there is no sync
  // folder, `file` is not a regular file, or it could not be moved.
  static bool move_in(const local_path& file, const std::string& content_id);
};

}  // namespace engine
