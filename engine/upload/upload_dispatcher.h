// upload_dispatcher: the engine's one coordinator of uploads. It keeps a
// record per file waiting to be uploaded (upload_file_record), asks the
// storage service for each whether it holds the content already (instant
// upload by hash), gets a storage file id for larger files, decides when and
// in which form blocks are sent (small files in multipart batches, larger ones
// in single-file tasks), commits stored files, and hands finished files to the
// sync dispatcher. It does no network or disk work itself: it posts requests
// to the task managers on the frame thread (links) and receives their results
// as tasks on the sync thread (upload_results, upload_task_results).
//
// Record states are the single bits of upload_file_record; the flow is
//
//   new -> instant asked -> stored (content held)          -> released
//                        -> ready (<= 128 KiB) -> uploading -> stored
//                        -> needs file id -> file id asked -> ready
//                           -> uploading -> blocks sent -> commit asked
//                           -> stored
//
// with upload error (retried every second), read error and space short
// (retried 30 s later), and "same content waits" for a record whose content
// another queued record uploads.
//
// Thread-safety: sync thread only. The tasks it hands the frame thread are
// touched there only between the posting of their work and the posting of
// their result.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/storage_links.h"
#include "engine/upload/content_key_set.h"
#include "engine/upload/io_up_task_mgr.h"
#include "engine/upload/request_gate.h"
#include "engine/upload/upload_dispatcher_links.h"
#include "engine/upload/upload_queue_table.h"
#include "engine/upload/upload_transfer_item.h"
#include "engine/upload/uploading_file_state.h"
#include "platform/base/timer.h"

namespace engine {

class comp_tree;
class hash_pool;
struct file_journal_entry;

class upload_dispatcher final : public upload_results,
                                public upload_task_results {
 public:
  using record = upload_file_record;
  using task = uploading_file_state;

  // Run states.
  static constexpr uint32_t kStopped = 0;
  static constexpr uint32_t kSuspended = 1;
  static constexpr uint32_t kCreated = 2;
  static constexpr uint32_t kRunning = 3;

  static constexpr uint32_t kMaxFiles = 20;
  static constexpr uint64_t kSmallFileMax = 131072;   // multipart at most
  static constexpr uint64_t kLargeFileMin = 2097152;  // fewer at once above
  static constexpr uint32_t kLargeFileSlots = 15;     // kept off for large
  static constexpr size_t kBatchFiles = 50;
  // Files asked by hash in one request (the query takes a list).
  static constexpr size_t kInstantBatchFiles = 50;
  static constexpr uint32_t kStallMs = 30000;
  static constexpr uint32_t kSchedulePeriodMs = 5000;
  static constexpr uint32_t kSpaceShortPeriodMs = 15000;
  static constexpr uint32_t kStepPeriodMs = 1000;
  static constexpr uint32_t kSpaceShortCode = 102;
  static constexpr int32_t kNoTokenCode = 74;
  static constexpr int32_t kCommitRefused = 518;
  static constexpr size_t kReleasePathChars = 299;

  // What release_committed tells the caller of a file that was sent.
  struct released_file {
    std::u16string local_path;
    uint32_t bytes_sent = 0;
    uint32_t reserved = 0;
  };

  // `tree` null: the engine's journal; `hashing` null: the engine's hashing
  // pool (asked only whether files are still being hashed).
  explicit upload_dispatcher(comp_tree* tree = nullptr,
                             const hash_pool* hashing = nullptr);
  ~upload_dispatcher();
  upload_dispatcher(const upload_dispatcher&) = delete;
  upload_dispatcher& operator=(const upload_dispatcher&) = delete;

  static upload_dispatcher* GetInstance();

  // Null: the neutral links.
  void set_links(upload_dispatcher_links* links);

  // --- Life cycle (sync thread) ---

  // Only once, from the created state: running, timers armed, the task
  // manager started with its limits, free space unlimited.
  void start();
  // Final: timers stopped, every task and record destroyed.
  void stop();
  void suspend();
  void resume();
  void pause();
  void unpause();
  void set_free_space(uint64_t bytes) { free_space_ = bytes; }

  // --- Queueing ---

  // Takes out of `paths` what is queued already with the journal's content
  // (such a record takes the journal's version) and paths without a journal
  // entry, and drops records whose content changed, so that add_files queues
  // them anew. (*records)[i] (when given, and not null) is the journal entry
  // of (*paths)[i] as just written, taken in place of reading it; the list
  // keeps in step with *paths. With `keys` given, it is filled with the
  // path keys of the paths left, in step with them, for add_files.
  // (*generations)[i] (when given) is the journal generation of the write
  // that left (*records)[i]; the list keeps in step as well.
  void drop_changed_files(
      std::vector<server_path>* paths,
      std::vector<const file_journal_entry*>* records = nullptr,
      std::vector<std::string>* keys = nullptr,
      std::vector<uint64_t>* generations = nullptr);
  // Queues each path from its journal entry (as above); paths without one
  // are taken out. `keys` (when given) holds the paths' keys as
  // drop_changed_files left them. A record queued from a written record
  // whose write's generation is given keeps it (journal_write), so that
  // the ask by hash takes its fields without reading the journal while that
  // write is the journal's last of the path.
  void add_files(std::vector<server_path>* paths,
                 std::vector<const file_journal_entry*>* records = nullptr,
                 std::vector<std::string>* keys = nullptr,
                 std::vector<uint64_t>* generations = nullptr);
  // Whether a record of `path` is queued with the content `gcid` and the
  // version `version_key`: drop_changed_files and add_files would leave
  // it as it is.
  bool holds_queued(const server_path& path,
                    std::string_view gcid,
                    std::string_view version_key) const;
  void remove_path(const server_path& path, bool reschedule);
  // The file at `path` was found to hold the cloud's version `gcid` and was
  // taken as synced without a commit: a record sending that very content is
  // done (nothing would commit or release it). A record of other content
  // stays.
  void drop_adopted(const server_path& path, const std::string& gcid);
  // Forgets a committed path and deletes its import copy. With `out` given,
  // fills it for a file that was sent (not stored by hash) and answers true.
  bool release_committed(const server_path& path, released_file* out);

  // --- Timer steps (public so that tests drive them) ---

  void on_schedule_timer();
  void on_instant_upload_timer();
  void on_retry_timer();
  void on_commit_timer();
  void on_file_id_timer();
  // The scheduling pass. `gather` (the pass an answer prompts, not the
  // timer's): small files wait for a full batch while more files are on
  // their way to ready (see more_files_coming()); larger files go as usual.
  void schedule(bool gather = false);
  bool recover_stalled();
  // The steps that answers since the last run let go (see prompt()).
  void run_prompted_steps();
  void retry_failed_uploads();

  // --- Storage task managers' results (upload_results) ---

  void on_instant_upload_done(
      std::unique_ptr<std::vector<upload_in_sec>> list) override;
  void on_instant_upload_failed(int32_t code) override;
  void on_file_id_done(const std::u16string& server_path,
                       const std::string& id) override;
  void on_file_id_failed(int32_t code) override;
  void on_commit_done(std::unique_ptr<DjangoFileMetaData> meta) override;
  void on_commit_failed(const std::string& file_id, int32_t code) override;

  // --- Upload task manager's results (upload_task_results) ---

  void on_blocks_sent(uploading_file_state* task) override;
  void on_upload_error(uploading_file_state* task,
                       const void* handler) override;
  void on_capacity_short(uploading_file_state* task,
                         const void* handler) override;
  void OnReadFileError(uploading_file_state* task,
                       bool locked,
                       bool not_found) override;
  void on_task_cancelled(uploading_file_state* task) override;
  void on_batch_finished() override;
  void on_batch_file_stored(uploading_file_state* task) override;
  void on_upload_finished(uploading_file_state* task) override;
  // The whole outcome of a stored batch in one turn of the sync thread: the
  // storage ids written to the journal in one batch, the files finished,
  // and the next batch chosen and sent before the loop turns to other work.
  void on_batch_stored(const std::vector<uploading_file_state*>& tasks) override;
  void request_rehash(const std::string& local_path) override;

  void ReUploadFile(record* r);

  // --- Status ---

  bool has_uploading();
  bool last_has_uploading() const { return has_uploading_; }
  bool is_space_short() const { return space_short_; }
  uint64_t upload_speed();
  bool has_uploading_at_least(uint64_t size) const;
  uint32_t count_read_errors() const;
  uint32_t count_stored() const;
  uint32_t count_records() const { return queue_.size(); }
  // Records whose state shares a bit with `mask`.
  uint32_t count_in_state(uint32_t mask) const;
  uint64_t remaining_bytes() const;
  void fill_transfer_list(std::map<std::u16string, upload_transfer_item>* out,
                          uint32_t limit);
  bool count_at_least(uint64_t size, uint64_t* count, uint64_t* total) const;

  // --- Inspection (tests) ---

  uint32_t run_state() const { return run_state_; }
  bool paused() const { return paused_; }
  uint64_t free_space() const { return free_space_; }
  uint64_t waiting_bytes() const { return waiting_bytes_; }
  bool batch_in_flight() const { return batch_in_flight_; }
  uint32_t schedule_period_ms() const { return schedule_period_ms_; }
  const std::vector<task*>& running_tasks() const { return running_; }
  // The queued record of `path`, or null.
  record* find(const server_path& path) const;
  bool in_content_set(const std::string& gcid) const {
    return content_set_.contains(gcid);
  }
  const request_gate& instant_gate() const { return instant_gate_; }
  const request_gate& commit_gate() const { return commit_gate_; }
  const request_gate& file_id_gate() const { return file_id_gate_; }

 private:
  comp_tree& tree() const;
  bool is_running() const;
  bool get_entry(const server_path& path, file_journal_entry* entry) const;
  record* best(uint32_t mask) const;
  // The records in `mask` in service order; the best `most` of them when it
  // is not 0.
  std::vector<record*> select(uint32_t mask, size_t most = 0) const;
  task* find_task(std::string_view key) const;
  task* find_task_by_file_id(const std::string& id) const;
  void take_waiting(uint64_t size);
  void add_waiting(uint64_t size) { waiting_bytes_ += size; }
  void remove_record(record* r);
  void delete_records();
  void destroy_task(task* t);
  record* copy_back(task* t);
  upload_item item_of(const record& r) const;
  void finish_same_content(std::string_view gcid, const std::string& file_id);
  void finish(task* t);
  void leave_space_short();
  void enter_space_short();
  void handle_space_short(record* r);
  void arm_schedule_timer(uint32_t period_ms);
  // Steps an answer lets go: the request step whose gate it opened, the
  // request step it left work for, the scheduling when it made a file ready
  // or freed room; and the ask by hash when new files are queued. They run on the next turn of the sync thread's loop
  // instead of waiting for their timers' next tick (up to 1 s for a request,
  // 5 s for the scheduling), so that one file need not cost a tick of each
  // kind; answers that arrive together are served by one run. A prompted
  // scheduling gathers (schedule(true)): the hash answers come one file at
  // a time, and sending what is ready at each of them made batches of one
  // or two files. The timers keep their periods and still run every step,
  // the scheduling without gathering, so a small file waits for company at
  // most until the next scheduling tick. Without a loop (tests driving the
  // steps by hand) nothing is armed.
  enum prompted_step : uint32_t {
    kPromptInstant = 1,
    kPromptFileId = 2,
    kPromptCommit = 4,
    kPromptSchedule = 8,
  };
  void prompt(uint32_t steps);
  bool post_task_message(uint32_t sub_code, uintptr_t payload);
  std::u16string local_path_of(const server_path& path) const;

  // Files that will be ready for upload soon: records still to be asked or
  // asked by hash, or files the hashing pool holds.
  bool more_files_coming() const;
  bool room_for_uploads();
  enum class ready_step { skip, take, take_last };
  // The ready records in service order (the first `first`, then all if those
  // did not settle it), those without a journal entry dropped, each kept as
  // `step` says (given how many are kept so far); then the space check on the
  // first one kept.
  bool select_ready(
      std::vector<record*>* out,
      size_t first,
      const std::function<ready_step(const record&, size_t)>& step);
  bool select_small(std::vector<record*>* out, bool gather);
  bool select_large(std::vector<record*>* out);
  // The record's journal entry is read only when `check_entry` (a record not
  // just chosen by select_ready, which looked): the block count comes with
  // the record, taken from the entry when it was queued.
  task* make_task(record* r, bool check_entry);
  // Whether the journal holds an entry for `path` (nothing decoded).
  bool has_entry(const server_path& path) const;
  void start_batch(const std::vector<record*>& records, bool checked);
  // While a batch is out: names the small files the next one would take
  // now (the best ready ones, in service order) to the upload task manager,
  // which reads them meanwhile (io_up_task_mgr::kReadAhead). Named again
  // when fewer than a batch were ready the last time.
  void name_next_batch();
  bool start_single(record* r, bool checked);

  comp_tree* tree_;
  const hash_pool* hashing_;
  upload_dispatcher_links* links_;

  platform::repeating_timer schedule_timer_;
  platform::repeating_timer instant_timer_;
  platform::repeating_timer retry_timer_;
  platform::repeating_timer commit_timer_;
  platform::repeating_timer file_id_timer_;
  platform::one_shot_timer prompt_timer_;
  uint32_t prompted_ = 0;
  uint32_t schedule_period_ms_ = kSchedulePeriodMs;

  uint64_t free_space_ = 0;
  bool space_short_ = false;
  bool has_uploading_ = false;
  upload_queue_table queue_;
  content_key_set content_set_;
  std::vector<task*> running_;
  uint32_t max_files_ = kMaxFiles;
  bool paused_ = false;
  uint32_t run_state_ = kCreated;
  request_gate instant_gate_;
  // The last ask by hash never left for want of a storage token: files
  // queued meanwhile wait for the step's tick instead of asking (and
  // reading the waiting files' records) again on every queueing.
  bool instant_token_missing_ = false;
  request_gate commit_gate_;
  request_gate file_id_gate_;
  bool batch_in_flight_ = false;
  size_t named_ahead_ = 0;  // files named for the batch after the one out
  uint64_t waiting_bytes_ = 0;
};

}  // namespace engine
