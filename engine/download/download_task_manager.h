// download_task_manager: the engine's download queue. The sync dispatcher
// hands it the server paths whose cloud version is newer; each becomes one
// queued item (dl_file_item) keyed by its path hash, and the one item that
// will fetch a content is also kept under that content id, so a second path
// with the same content waits for the first (SAME_CONTENT) instead of
// fetching it again. Files under 16 KiB with a storage id go into batches
// of small files instead (batch_tiny_dl_item).
//
// Timers (sync thread): every second the best 30 CHECK_LOCAL items go to the
// local source checker; every 3 s finished data is placed and small batches
// dissolved; every 5 s waiting transfers start, at most 2 at once, 10 while
// small files run. A failed transfer waits failures x 2 s (5 or more
// failures: 30 s) and is retried only in rounds without a READY item; there
// is no give-up limit.
//
//   auto* q = download_task_manager::GetInstance();
//   q->set_links(&engine_links);   // dispatcher, handler, local checks
//   q->set_journal(comp_tree::GetInstance());
//   q->set_sync_root(root);
//   std::vector<server_path> paths = ...;
//   q->add_downloads(&paths);      // drops the paths it did not queue
//
// The queued bytes count the sizes of items waiting for a transfer (READY
// and RETRY_WAIT); a subtraction that would take them below 0 leaves 0.
//
// Thread-safety: sync thread only, no lock. Other threads reach it by
// posting tasks to the sync thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/download/batch_tiny_dl_item.h"
#include "engine/download/dl_file_item.h"
#include "engine/download/hash_list.h"
#include "platform/base/timer.h"

namespace engine {

class comp_tree;
class download_queue_links;
struct file_journal_entry;

// Where the caller wants one path's file, when not at its synced place.
struct dl_destination {
  local_path path;        // empty: the synced local path
  uint8_t open_with = 1;  // open it for the user, replace what is there
  uint8_t unused = 0;
};

// One line of the client's download list.
struct dl_report_record {
  static constexpr size_t kMaxPath = 255;  // UTF-16 units kept of the path

  uint32_t status = 0;  // 0 running, 1 checking, 2 placing, 3 waiting,
                        // 5 blocked by an unknown local file, 6 retrying
  std::u16string local_path;
  uint64_t size = 0;
  uint64_t received = 0;
  int64_t speed = 0;
};
// Keyed by the local path followed by one space.
using dl_report_map = std::map<std::u16string, dl_report_record>;

class download_task_manager {
 public:
  enum run_state : uint32_t {
    STOPPED = 0,
    SUSPENDED = 1,
    STARTING = 2,
    RUNNING = 3,
  };

  // Fixed figures of the queue.
  static constexpr uint64_t kTinyFileLimit = 0x4000;  // below: batched
  static constexpr size_t kTinyBatchFiles = 50;
  static constexpr size_t kTinyBatchStart = 4;  // more than this: started
  static constexpr uint64_t kSmallFileLane = 0x200000;
  static constexpr uint32_t kLimitSmallFiles = 10;
  static constexpr uint32_t kLimit = 2;
  static constexpr uint32_t kRetryStepMs = 2000;
  static constexpr uint32_t kRetryLongMs = 30000;
  static constexpr uint32_t kRetryLongFrom = 5;  // failures
  static constexpr uint32_t kDiskFullTip = 10003;
  static constexpr uint32_t kIconBits = 4;
  static constexpr uint32_t kHistoryDownload = 4;

  download_task_manager();
  ~download_task_manager();
  download_task_manager(const download_task_manager&) = delete;
  download_task_manager& operator=(const download_task_manager&) = delete;

  static download_task_manager* GetInstance();

  // Null restores the neutral links / the engine's journal. Not owned.
  void set_links(download_queue_links* links);
  void set_journal(comp_tree* journal);

  // --- Entry points ---

  // Queues `paths` (see the notes at queue_paths); the paths that were
  // dropped leave *paths. `destinations`, when given, holds one record per
  // path in the same order; `no_batch` counts only together with it.
  bool add_downloads(std::vector<server_path>* paths,
                     const std::vector<dl_destination>* destinations = nullptr,
                     bool no_batch = false);
  // Removes the path's item (cancelling its transfer) or marks it cancelled
  // in its batch. Always true.
  bool cancel_path(const server_path& path);
  // After a cancel from the client: the cloud version of `path` is no
  // longer pending (its updated half is reset), unless a started batch
  // still carries the path as cancelled.
  void drop_pending_download(const server_path& path);
  void pause();
  void resume();
  void suspend();
  void end_suspend();
  void set_sync_root(const local_path& root);
  void stop();

  bool is_queued(const std::string& path_hash) const;
  bool is_copying(const std::string& path_hash) const;
  void recheck_path(const server_path& path);
  bool set_recheck_requested(const std::string& path_hash, bool value);
  bool set_server_error(const std::string& path_hash, bool value);
  bool set_item_state(const std::string& path_hash, uint32_t state);
  dl_file_item* find_item(const std::string& path_hash) const;
  bool set_item_hash_info(const std::string& path_hash,
                          const dl_file_item::hash_info& info);
  // Adds to the queued bytes (the network side gives back a start it could
  // not make).
  void add_queued_bytes(uint64_t bytes) { queued_bytes_ += bytes; }

  // A transfer ended: error 0 leaves the data in `data_file`.
  void on_download_finished(uint32_t result_state,
                            uint32_t error,
                            const server_path& path,
                            const local_path& data_file,
                            uint64_t lan_bytes,
                            const std::vector<block_base>& blocks);
  // A started batch came back (replied, or failed as a whole).
  void on_batch_finished(batch_tiny_dl_item* batch);

  // --- Counts and status ---

  // Outstanding files: queued items plus the files of every batch.
  uint32_t total_size() const;
  uint64_t remaining_bytes() const;
  uint64_t download_speed() const;
  uint32_t count_blocked() const;
  bool has_running_at_least(uint64_t size) const;
  // Adds at most `limit` records to *out, group by group (running, blocked,
  // placing, waiting, checking, retrying, then the files of batches), each
  // group in serving order. Items and batch files whose journal entry is
  // gone are dropped instead of listed. Nothing while stopped.
  void list_downloads(dl_report_map* out, uint32_t limit);

  // --- Scheduling (public for the timers and their tests) ---

  void start_timers();
  void timer_dispatch();
  void timer_check_local();
  void timer_move_file();

  void select_by_state(uint32_t mask,
                       std::vector<dl_file_item*>* out,
                       int64_t k) const;
  void select_by_flags(uint32_t mask,
                       std::vector<dl_file_item*>* out,
                       int64_t k) const;
  void append_by_failures(uint32_t mask,
                          std::vector<dl_file_item*>* out,
                          int64_t k) const;
  bool has_state(uint32_t mask) const;
  uint32_t count_in_state(uint32_t mask, bool on_flags = false) const;
  bool at_download_limit() const;
  bool small_file_lane() const;
  uint32_t count_batch_files(uint32_t batch_state) const;
  bool is_idle() const;
  bool is_empty() const;
  void clear_disk_full_notice();

  // --- Observers ---

  uint32_t state() const { return run_state_; }
  bool paused() const { return paused_; }
  bool timers_started() const { return timers_started_; }
  bool disk_full_notice() const { return disk_full_notice_; }
  uint64_t queued_bytes() const { return queued_bytes_; }
  uint32_t files_finished() const { return files_finished_; }
  // The item that fetches `content_hash`, or null.
  dl_file_item* content_owner(const std::string& content_hash) const;
  const std::list<batch_tiny_dl_item*>& tiny_batches() const {
    return batches_;
  }
  const local_path& copy_folder() const { return copy_folder_; }

 private:
  bool queue_path(const server_path& path,
                  const dl_destination& destination,
                  bool no_batch);
  bool add_to_tiny_batch(const file_journal_entry& entry,
                         const dl_destination& destination);
  batch_tiny_dl_item* open_tiny_batch();
  bool cancel_in_tiny_batches(const server_path& path);
  void dissolve_small_batches();
  void start_tiny_batches();
  void remove_item(dl_file_item* item, bool cancel);
  void record_failure(dl_file_item* item);
  void take_queued_bytes(uint64_t bytes);
  void reset_round();
  void append_report_entries(uint32_t mask,
                             uint32_t status,
                             dl_report_map* out,
                             uint32_t* left);
  void append_batch_report_entries(dl_report_map* out, uint32_t* left);
  static void add_report(dl_report_map* out,
                         dl_report_record record,
                         const local_path& path);
  bool get_entry(const server_path& path, file_journal_entry* entry) const;
  bool put_entry(const file_journal_entry& entry);
  // Back-off of an item with `failures` failed transfers.
  static uint32_t retry_delay(uint32_t failures);

  download_queue_links* links_;
  comp_tree* journal_ = nullptr;  // null: the engine's journal

  bool timers_started_ = false;
  bool disk_full_notice_ = false;
  bool paused_ = false;
  uint32_t files_finished_ = 0;
  uint32_t run_state_ = STARTING;
  uint64_t lan_bytes_ = 0;
  uint64_t queued_bytes_ = 0;
  hash_list<dl_file_item*> path_queue_;     // owns the items
  hash_list<dl_file_item*> content_queue_;  // content id -> its owner
  local_path copy_folder_;
  std::list<batch_tiny_dl_item*> batches_;  // oldest first; owned
  platform::repeating_timer move_timer_;
  platform::repeating_timer check_timer_;
  platform::repeating_timer dispatch_timer_;
};

}  // namespace engine
