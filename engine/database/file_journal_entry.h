// file_journal_entry: one record of the file journal, what the engine last
// knew of a synced path on the local disk (the local half) and in the cloud
// (the updated half). The meaning of the state bytes and of the pending
// details is in journal_entry_states.h.
//
// A new entry has an empty path, flag 0 and both halves reset: state 0,
// directory and url bytes 255 (unset), every 64-bit value -1, the strings and
// the block list empty. The updated half uses only state, dir, url, size,
// mtime, ns, fj_hash, django_id and blocklist.
//
// Plain values without locking: callers own and copy them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/upload/block_base.h"

namespace engine {

struct file_journal_side {
  uint8_t state = 0;
  uint8_t dir = 255;  // 1 folder, 0 file, 255 unknown
  uint8_t url = 255;  // index of the URL the item came from; carried as is
  int64_t size = -1;
  int64_t mtime = -1;
  int64_t ctime = -1;   // local half only
  int64_t ns = -1;      // namespace id
  std::string fj_hash;  // content id, raw bytes (20 for a file)
  std::vector<block_base> blocklist;
  std::string pending_details;  // local half only
  std::string action_id;        // local half only, raw bytes
  std::string django_id;        // the file's id in the storage service
  std::string file_md5;         // local half only, raw bytes
  uint32_t transient = 0;       // copied with the half, never stored

  // Back to the state of a new half.
  void reset() { *this = file_journal_side(); }
};

struct file_journal_entry {
  uint8_t flag = 0;
  server_path path;
  file_journal_side local;
  file_journal_side updated;
};

}  // namespace engine
