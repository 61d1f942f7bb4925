// The records that carry local changes into the journal: a reported change
// (file_request), the journal items built from it (local_add_item,
// local_delete_item), and the dispatcher's download target (CacheDLInfo).
//
// Plain values without locking: whoever holds a batch owns it; batches cross
// threads only as owned pointers inside posted tasks.
#pragma once

#include <cstdint>
#include <string>

#include "engine/database/sync_path.h"

namespace engine {

// Kinds of a file_request.
inline constexpr int32_t kRequestChanged = 1;  // added or changed
inline constexpr int32_t kRequestRemoved = 2;

// One reported change of a local path.
struct file_request {
  int32_t kind = 0;         // kRequestChanged, kRequestRemoved; others carried
  bool has_source = false;  // the content of `path` is held by source_path
  uint8_t is_dir = 0;       // 1 for a folder
  // A local path in the sync folder; a server path when has_source is set
  // (a copy kept elsewhere stands for a cloud item).
  std::u16string path;
  local_path source_path;  // the file holding the content, or empty

  // The server form of `path`: checked by the journal's rules; empty when
  // it has none (outside the sync folder, or not a path the journal takes).
  server_path server_form() const;
};

// One added or changed path, for the journal's apply_local_adds.
struct local_add_item {
  server_path path;
  std::string path_hash;  // 16 raw bytes (make_path_hash)
  uint8_t is_dir = 0;
  int64_t size = -1;   // -1 while unreadable
  int64_t mtime = -1;  // microseconds since 1601-01-01 UTC; -1 unreadable
  int64_t ctime = -1;  // the same unit
  uint8_t url = 255;
  std::string action_id;  // 16 fresh random bytes
  uint8_t mark = 0;       // the journal operation's own
  int64_t file_id = 0;    // filled by apply_local_adds
  uint8_t mark2 = 0;      // the journal operation's own
  local_path source_path;
};

// One removed path, for the journal's apply_local_deletes.
struct local_delete_item {
  server_path path;
  std::string path_hash;  // 16 raw bytes
  std::string action_id;  // 16 fresh random bytes
};

// Where the dispatcher downloads an item the scan found.
struct CacheDLInfo {
  local_path target;
  bool new_target = false;  // made up from the cloud cache folder
  bool is_dir = false;
};

}  // namespace engine
