// download_queue_links: what the download queue (download_task_manager) asks
// of, and tells, the engine parts around it: the sync dispatcher (events,
// tips, fresh trees of a path, overlay icons, status), the download handler
// that carries transfers to the network thread, the storage-service download
// manager's message entry, and the local source checker.
//
// The queue holds one pointer to a links object (set_links); until one is
// set it uses an object of this class, whose answers are the neutral ones
// written below: every notice goes nowhere, the handler refuses every file
// and reports no progress, no block-cache search takes an item. The engine's
// parts derive from it and override what they provide.
//
// Thread-safety: called on the sync thread only (the queue's thread).
#pragma once

#include <cstdint>
#include <string>

#include "engine/database/sync_path.h"

namespace engine {

struct dl_file_item;
struct batch_tiny_dl_item;

class download_queue_links {
 public:
  virtual ~download_queue_links();

  // --- Sync dispatcher ---

  // The download analytics event, once per hand-over of paths.
  virtual void report_download_event() {}
  // Asks the sync server for a fresh tree of `path`.
  virtual void request_path_tree(const server_path&) {}
  // A tip for the user (10003: the disk is full), naming `path`.
  virtual void show_tip(uint32_t, const server_path&) {}
  // The disk-full tip is over (locale string 10075).
  virtual void notify_space_restored() {}
  // The status JSON changed.
  virtual void rebuild_status() {}
  // Refreshes the overlay icon of `path` with `bits`.
  virtual void update_icon_state(const server_path&, uint32_t) {}
  // A history event of operation `op` for `path`; `external` marks a
  // download to a destination outside the sync folder, `alt`.
  virtual void record_history(const server_path&,
                              uint32_t,
                              bool,
                              const local_path&) {}
  // A round of downloads ended: the last finished path, the number of files
  // finished, mode 2 with the destination of a file that had one, else
  // mode 0 with an empty path.
  virtual void downloads_finished(const server_path&,
                                  uint32_t,
                                  uint32_t,
                                  const local_path&) {}

  // --- Download handler (sync side of the network transfers) ---

  // Hands one file to the network side; false when the handler already
  // carries the path.
  virtual bool add_file(const dl_file_item&, uint8_t, const server_path&) {
    return false;
  }
  // Hands a batch of small files to the network side (always taken).
  virtual void add_batch(batch_tiny_dl_item*) {}
  // Cancels the transfer of `path`; `quiet` keeps the statistics as they
  // are.
  virtual void cancel_file(const server_path&, bool) {}
  // Drops every file the handler carries.
  virtual void clear_handler() {}
  // The bytes received and the speed of the transfer of the item with this
  // path key; false when no transfer of it runs.
  virtual bool get_progress(const std::string&, uint64_t*, int64_t*) {
    return false;
  }
  // The total speed the storage-service downloads publish.
  virtual uint64_t total_download_speed() { return 0; }

  // --- Storage-service download manager (network thread) ---

  // Posts message 104 with `kind` and no payload (2 suspend, 3 end of the
  // suspension, 4 pause, 5 resume).
  virtual void post_download_message(int) {}

  // --- Local source checker ---

  // Looks for the item's content in local files; true when it took the
  // item over (completed it, or handed a candidate to the hash pool), false
  // when the item must be transferred.
  virtual bool check_local(dl_file_item*) { return false; }
  // Offers a due retry to the block-cache search; true when the item went
  // to the hash pool (state LOCAL_HASHING).
  virtual bool from_block_cache(dl_file_item*) { return false; }

  // --- Block cache folder ---

  // Empties the block cache folder at the end of a round.
  virtual void clean_cache_folder() {}
};

// The links a queue uses until others are set.
download_queue_links& neutral_download_queue_links();

}  // namespace engine
