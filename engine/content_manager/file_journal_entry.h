// file_journal_entry: the journal's record of one synced path, and
// file_journal_side, one half of it.
//
// A record remembers what the engine last knew of a path on this machine (the
// local half) and in the cloud (the updated half). The state byte of each
// half says what that knowledge means (engine/database/journal_entry_states.h
// lists the values); the other fields describe the version the half stands
// for. Records are plain values: callers own, copy and destroy them.
//
// Thread-safety: plain values. The tests that look at the disk or the
// journal (local_file_exists, children_settled_removed, ...) read the
// process-wide sync folder and the journal given to them, and may run on any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/upload/block_base.h"

class comp_tree;

class file_journal_side {
 public:
  // Back to the defaults: state 0, dir and url 255, numbers -1, the rest
  // empty.
  void reset();

  // Makes this local half a local removal waiting for the server with action
  // `action_id`: keeps what the removed version was in `pending_details`
  // (the folder byte, or the file's old hash and blocks unless a file
  // already has pending details), then state 6, dir 255, size and times -1,
  // hash and blocks cleared; `ns` is kept. The caller writes the record.
  void mark_local_removed(const std::string& action_id);

  uint8_t state = 0;
  uint8_t dir = 255;  // 1 directory, 0 file, 255 unknown
  uint8_t url = 255;  // carried unchanged
  int64_t size = -1;
  int64_t mtime = -1;
  int64_t ctime = -1;   // local half only
  int64_t ns = -1;      // namespace id of the share or space holding the path
  std::string fj_hash;  // content hash (raw bytes); 20 x 0xFF for a folder
  std::vector<block_base> blocklist;
  std::string pending_details;  // local half only (journal_entry_states.h)
  std::string action_id;        // local half only; raw bytes
  std::string django_id;        // id of the file in the storage service
  std::string file_md5;         // local half only; raw bytes
  uint32_t tag = 0;             // copied with the half, never stored
};

class file_journal_entry {
 public:
  // Empty path, flag 0, both halves reset.
  void reset();

  // Local state not 6: local dir is 1. Local state 6: the "is_dir" kept in
  // the pending details is 1, or they cannot be read.
  bool is_dir() const;
  // The updated half's dir is not 0 (255 counts as a folder).
  bool updated_is_dir() const;
  // Local state 0 or 1.
  bool local_is_settled() const;
  // The local form of the path exists on disk. False when the path has no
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

  uint8_t flag = 0;  // stored and copied, not interpreted by the journal
  server_path path;
  file_journal_side local;
  file_journal_side updated;
};
