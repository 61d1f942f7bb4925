// upload_file_record: the upload dispatcher's record of one file waiting to
// be uploaded, from queueing until the sync server accepted its commit. The
// dispatcher's queue table owns it (keyed by its path key); the upload task
// of the file (uploading_file_state) derives from it and so carries a full
// copy.
//
// States are single bits so that one mask selects several (the queue table
// answers "the best record in states S" for a mask S).
//
// Thread-safety: a plain value; records live on the sync thread, and a task's
// copy is changed by the frame thread only between the posting of its work
// and the posting of its result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/upload/block_base.h"
#include "engine/upload/rare_field.h"
#include "engine/upload/record_block_list.h"
#include "engine/upload/small_bytes.h"

namespace engine {

class upload_file_record;

// Told by a record's state when it changes: the queue table keeps its records
// ordered per state and must move the record along.
class record_state_watcher {
 public:
  virtual void state_changed(upload_file_record* record, uint32_t before) = 0;

 protected:
  ~record_state_watcher() = default;
};

// A record's state, a plain number to every reader and writer. While the
// record sits in a queue table, each change is reported to that table, so
// that the dozens of places that move a record on need not know the table.
// A copy (a task made from the record, a record copied back from its task)
// starts outside any table.
class record_state {
 public:
  record_state(uint32_t value = 1) : value_(value) {}  // NOLINT: a number
  record_state(const record_state& other) : value_(other.value_) {}
  record_state& operator=(const record_state& other) {
    return *this = other.value_;
  }
  record_state& operator=(uint32_t value) {
    const uint32_t before = value_;
    value_ = value;
    if (watcher_ && before != value)
      watcher_->state_changed(owner_, before);
    return *this;
  }
  operator uint32_t() const { return value_; }  // NOLINT: a number

 private:
  friend class upload_queue_table;
  uint32_t value_;
  // Set by the table that holds the record, with what the table needs to
  // find the record's place again: its queue place and the order fields as
  // they were when the record was placed; and the next record of its bucket
  // in the table's keyed chains (the table keeps no entry of its own).
  bool placed_priority_ = false;
  record_state_watcher* watcher_ = nullptr;
  upload_file_record* owner_ = nullptr;
  upload_file_record* chained_ = nullptr;
  uint64_t place_ = 0;
  uint64_t placed_size_ = 0;
};

class upload_file_record {
 public:
  // States.
  static constexpr uint32_t UP_NEW = 1;             // not asked by hash yet
  static constexpr uint32_t UP_INSTANT_ASKED = 2;   // instant upload asked
  static constexpr uint32_t UP_READY = 4;           // waits for a slot
  static constexpr uint32_t UP_UPLOADING = 8;       // a task runs
  static constexpr uint32_t UP_UPLOAD_ERROR = 16;   // retried by the timer
  static constexpr uint32_t UP_READ_ERROR = 32;     // retried after 30 s
  static constexpr uint32_t UP_STORED = 64;         // waits for the commit
  static constexpr uint32_t UP_SAME_CONTENT = 128;  // another has its gcid
  static constexpr uint32_t UP_SPACE_SHORT = 256;   // retried after 30 s
  static constexpr uint32_t UP_BLOCKS_SENT = 512;   // waits for the commit ask
  static constexpr uint32_t UP_COMMIT_ASKED = 1024;
  static constexpr uint32_t UP_NEEDS_FILE_ID = 2048;
  static constexpr uint32_t UP_FILE_ID_ASKED = 4096;

  upload_file_record() = default;
  upload_file_record(const upload_file_record&) = default;
  upload_file_record& operator=(const upload_file_record&) = default;
  virtual ~upload_file_record() = default;

  // A first sync holds one record per waiting file, so the fields are laid
  // out without gaps: the digests and keys (16 or 20 raw bytes, small_bytes)
  // sit together after the flags, kept in the record itself rather than each
  // in an allocation of its own, and the two fields few records fill keep a
  // pointer only (rare_field.h). A file's one block, the common case, is kept
  // in the record too (record_block_list.h).
  server_path path;
  record_block_list blocks;
  uint64_t size = 0;
  uint64_t bytes_done = 0;
  // The journal generation of the write whose record the queueing took
  // (comp_tree::update_entries), when the record's path, content id, digest,
  // version and size are that record's; 0 when not known. While that write
  // is still the key's last, the journal holds what this record holds.
  uint64_t journal_write = 0;
  record_state state = UP_NEW;
  uint32_t failure_count = 0;
  uint32_t failure_mark = 0;
  uint32_t read_errors = 0;
  uint32_t state_time = 0;  // tick count of the last timed state change
  uint32_t bytes_sent = 0;
  // A queued record that no task has read from yet keeps nothing in
  // `blocks_to_read` and sets this instead: its task lists every block of
  // `blocks` when it is made, so a waiting file keeps its block list once.
  bool all_blocks_to_read = false;
  bool stored_without_transfer = false;
  bool priority = false;     // a stored local path exists: served first
  small_bytes<16> path_key;  // 16 raw bytes; the record's key in the queue
  small_bytes<20> gcid;      // key of the content set
  small_bytes<16> version_key;
  small_bytes<16> md5;
  // The blocks a task still has to read.
  rare_block_list blocks_to_read;
  rare_string storage_file_id;
};

}  // namespace engine
