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
// small files run. The end of a transfer or of a tiny batch starts what
// waits at once instead of on the next tick. A failed transfer waits failures x
// 2 s (5 or more failures: 30 s) and is retried only in rounds without a READY
// item; there is no give-up limit.
//
// Room on the disk: a file is started only when its volume has its size and
// kRoomMargin free (the files started in the same round counted too), so a
// download never takes the last of a disk the user writes to as well. A
// file that does not fit is not started: it waits (RETRY_WAIT, flag
// FLAG_NO_ROOM), is reported once (report_no_room, and the disk-full tip
// once for all) and is checked again at every dispatch, never by allocating.
// A transfer that fails for space (error 10003) waits the same way. The
// disk-full notice lasts while some file waits for room.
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
#include "engine/download/asyn_copy_task.h"
#include "engine/download/batch_tiny_dl_item.h"
#include "engine/download/dl_file_item.h"
#include "engine/download/download_journal.h"
#include "engine/download/download_queue_links.h"
#include "engine/download/hash_list.h"
#include "engine/download/local_source_checker.h"
#include "platform/base/timer.h"

namespace engine {

class comp_tree;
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

class download_task_manager : public asyn_copy_task_owner {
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
  // Left free for the user's own writes beside every download.
  static constexpr uint64_t kRoomMargin = 8 * 1024 * 1024;
  static constexpr uint32_t kIconBits = 4;
  static constexpr uint32_t kHistoryDownload = 4;
  static constexpr uint64_t kStagedFrom = 0x80000;  // copied in background
  static constexpr size_t kCopyTasks = 3;
  static constexpr uint32_t kPlaceFailures = 10;  // more: checked again
  static constexpr uint32_t kRenameLabel = 10092;

  download_task_manager();
  virtual ~download_task_manager();
  download_task_manager(const download_task_manager&) = delete;
  download_task_manager& operator=(const download_task_manager&) = delete;

  static download_task_manager* GetInstance();

  // Null restores the neutral links / the engine's journal. Not owned.
  void set_links(download_queue_links* links);
  void set_journal(comp_tree* journal);
  download_queue_links& links() const { return *links_; }
  comp_tree& journal() const;
  local_source_checker& checker() { return checker_; }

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
  // At the sync's start, after set_sync_root, and once the start's first
  // cloud listing is in the journal: the block cache keeps the
  // side files of the downloads that continue (a journal record whose
  // cloud version of a file waits, updated state 4 or 5, or an item
  // queued already) and loses every other: a download ended for good
  // (cloud file removed or replaced, path excluded, account signed out)
  // while the engine was off, or before it could discard them. A cache
  // that holds nothing to remove costs no walk of the journal.
  void remove_side_files_of_ended_downloads();
  // The account signed out: at the quit that follows, the download side
  // keeps no side file of any download (message 104 kind 7).
  void end_downloads_for_sign_out();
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
  // A started batch's reply is here and its files are about to be written:
  // its transfer no longer counts against the transfers at once, so the
  // next batch's request goes out while they are written.
  void on_batch_replied();
  // A started batch came back (replied, or failed as a whole).
  void on_batch_finished(batch_tiny_dl_item* batch);
  // The file-change manager hashed the local file of `path`: an item whose
  // content it already is leaves the queue (false); a LOCAL_UNKNOWN item
  // goes back to CHECK_LOCAL (true). False without a record; true without
  // an item or with a destination of the caller's. `written` (when given)
  // is the journal record of `path` as the hashing has just written it,
  // taken in place of reading it.
  bool on_local_hash_ready(const server_path& path,
                           const file_journal_entry* written = nullptr);
  // Refreshes the overlay icon of a path the journal holds.
  void refresh_path_icon(const server_path& path);
  // Removes an item from both queues; `cancel` stops its transfer or copy
  // and lets the next item with its content take over.
  void remove_item(dl_file_item* item, bool cancel);
  // Removes the finished download's ".cfg" the item holds (placed or
  // dropped, the file needs no record of its checks any more).
  static void drop_download_record(dl_file_item* item);

  // --- Placing finished data ---

  // The content of `item` lies in `data_file`, another local file: once the
  // target is free the item waits to copy it (COPY_PENDING).
  void on_data_ready(const file_journal_entry& entry,
                     dl_file_item* item,
                     const local_path& data_file);
  // Puts every DOWNLOADED item's data at its target.
  void place_downloaded();
  void on_async_copy_done(asyn_copy_task* task, int result) override;
  // Paths the local checks found complete.
  void finish_local_matches(const std::vector<dl_placed_record>& records);
  // The items waiting for `content` take it from `finished_path`, where the
  // file of `finished` (its journal entry) now lies.
  void serve_same_content(const std::string& content,
                          const file_journal_entry& finished,
                          const local_path& finished_path);
  // Renames a local file aside to a timestamped name, which it answers.
  bool rename_to_conflict_name(const local_path& path, local_path* out);
  // Creates the missing folders above `path` and records them in the
  // journal with the namespace of the first existing one.
  bool create_parent_folders(const local_path& path);
  // Renames the file at `path` aside to a timestamped name.
  bool rename_aside(const local_path& path);
  // The journal's view of the file placed at `placed` for `path`.
  dl_result_record make_result_record(const server_path& path,
                                      const local_path& placed);
  // The same from the path's record already read, and the placed file's
  // times when the caller has them (-1: read from the file).
  dl_result_record make_result_record(const server_path& path,
                                      const local_path& placed,
                                      const file_journal_entry* entry,
                                      int64_t mtime,
                                      int64_t ctime);
  // The file at the target may hold a version of the user's: there is no
  // record, or its local half (state 0, 2 or 3) has other content.
  static bool local_version_differs(const file_journal_entry* entry);
  // The plain file at `target` is not the version the journal knows of the
  // path (a deletion recorded there, a record of a folder's, or other
  // content than the journal's local content id): it is the user's, kept
  // aside, never given up for the cloud's version.
  static bool holds_other_than_known(const file_journal_entry& entry,
                                     const local_path& target);
  // Renames a file or folder, never over an existing name.
  static bool shell_rename(const local_path& from, const local_path& to);
  // The staging file of an item in the copy folder.
  local_path staging_path(const std::string& path_hash) const;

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
  // Checks the queued files and dispatches, on this thread's loop as soon
  // as it is free: a file queued or found ready starts without waiting for
  // the next tick. One run is pending at most.
  void dispatch_soon();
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
  const local_path& cache_folder() const { return cache_folder_; }
  size_t idle_copy_tasks() const;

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
  enum class target_state { ready, retry, held };
  target_state prepare_target(dl_file_item* item,
                              const file_journal_entry& entry,
                              const local_path& target);
  bool move_into_place(dl_file_item* item,
                       const local_path& target,
                       const std::string& old_content,
                       const file_journal_entry& entry);
  bool start_copy(dl_file_item* item);
  void on_copy_finished(dl_file_item* item, const local_path& target);
  void copy_failed(dl_file_item* item);
  asyn_copy_task* free_copy_task();
  void release_copy_task(asyn_copy_task* task);
  void finish_item(dl_file_item* item,
                   const local_path& placed,
                   std::vector<dl_completion_record>* completions);
  void serve_same_content_of(const std::string& content,
                             const local_path& placed);
  local_path target_of(const dl_file_item& item) const;
  void record_failure(dl_file_item* item);
  // Whether `item` fits on its volume beside `reserved` bytes of files
  // started in this round.
  bool has_room(const dl_file_item& item, uint64_t reserved) const;
  // The free bytes where `item`'s data lands (UINT64_MAX: not known).
  uint64_t free_for(const dl_file_item& item) const;
  // `item` waits for room (with `reserved` bytes of the round's files
  // beside it): flagged, reported once with its figures, the tip shown once.
  void hold_for_room(dl_file_item* item, uint64_t reserved);
  // The disk-full notice ends once no file waits for room.
  void settle_disk_full_notice();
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
  local_path sync_root_;
  local_path copy_folder_;
  local_path cache_folder_;
  local_source_checker checker_{this};
  std::vector<std::unique_ptr<asyn_copy_task>> copy_tasks_;
  std::list<batch_tiny_dl_item*> batches_;  // oldest first; owned
  platform::repeating_timer move_timer_;
  platform::repeating_timer check_timer_;
  platform::repeating_timer dispatch_timer_;
  platform::one_shot_timer soon_timer_;
};

}  // namespace engine
