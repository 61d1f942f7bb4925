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
// Plain values without locking: callers own and copy them. The tests that
// look at the disk or at the journal (local_file_exists,
// children_settled_removed, ...) read the process-wide sync folder and the
// journal given to them, and may run on any thread; their bodies are in
// file_journal_entry.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/upload/block_base.h"

namespace engine {

class comp_tree;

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

  // Makes this local half a local removal waiting for the server with action
  // `new_action_id`: keeps what the removed version was in pending_details
  // (the folder byte, or a file's old hash and blocks unless the file
  // already has pending details), then state 6, dir 255, size and times -1,
  // hash and blocks cleared; ns is kept. The caller writes the record.
  void mark_local_removed(const std::string& new_action_id);
};

struct file_journal_entry {
  uint8_t flag = 0;
  server_path path;
  file_journal_side local;
  file_journal_side updated;

  // Back to the state of a new entry.
  void reset() { *this = file_journal_entry(); }

  // Local state not 6: local dir is 1. Local state 6: the "is_dir" kept in
  // the pending details is 1, or they cannot be read.
  bool is_dir() const;
  // The updated half's dir is not 0 (255 counts as a folder).
  bool updated_is_dir() const;
  // Local state 0 or 1.
  bool local_is_settled() const;
  // A local change waits (local state 2 or 3) and the cloud change waiting
  // (updated state 4 or 5) is a file of the very version that change
  // replaces, as its pending details name it: nothing newer than what the
  // change was made on, and superseded once the change is committed.
  bool update_is_replaced_version() const;
  // A file's removal waiting (local state 6) that replaced this client's
  // own change of content `gcid` (20 bytes or 40 hex digits) while that
  // change waited for its commit's answer: the pending details then name
  // `gcid` as the version the removal replaces, and true.
  bool removal_takes_own_put(const std::string& gcid);
  // The local form of the path exists on disk; false when the path has no
  // local form (no sync folder, or not a valid server path).
  bool local_file_exists() const;
  // Local state 2 or 3, a folder with a nonzero namespace id, and `tree`'s
  // neighbours know that namespace, not flagged, at this path (letter case
  // aside).
  bool is_namespace_root(const comp_tree& tree) const;
  // Every record one level below this one in `tree` has updated state 6 and
  // local state 0 or 1 (true when there are none).
  bool children_settled_removed(const comp_tree& tree) const;
  // The path's local folder does not exist and children_settled_removed.
  bool folder_gone_and_children_removed(const comp_tree& tree) const;
};

}  // namespace engine
