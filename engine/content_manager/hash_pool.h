// hash_pool: the engine's one queue of files waiting to be digested, and the
// three worker threads ("hash_manager/0".."/2") that digest them.
//
// Callers hand the pool a job (HashInfo); the pool keeps what it needs of it,
// sorted by file size into three queues, and starts at most three jobs at a time:
// queue 0 (up to 100 MiB) first, then queue 1 (below 400 MiB), then queue 2,
// each in server-path order. So a small file never waits behind large ones
// for more than the next free worker, and large files take only the workers
// small ones leave free. A job once started runs to its end; a second job
// for a path already queued or running is refused (add() answers false and
// the caller keeps it).
//
// Runs. A worker is handed its jobs as runs: one job, or, while many small
// files wait (a first scan queues a whole folder), a run of up to kRunFiles
// files of at most kRunFileBytes each (kRunBytes together), taken in queue
// order. The worker digests a run's files one after another, signals each
// job as it ends, and posts the tick once, at the run's end; while the
// backlog lasts each worker has a second run queued behind its first, so it
// goes on with the next files while the tick hands the last ones over. Still
// at most three files are read at once (one per worker), and a file larger
// than kRunFileBytes goes alone, and only when fewer runs than workers are
// out, so it never waits behind queued runs nor holds them up. A job of a run
// counts as running from the moment its run is handed out: removing it
// cancels it (its worker passes over it), pausing holds it.
//
// The tick (on_tick) reaps finished jobs, fills the free workers and then
// hands the jobs it reaped to their owners (kind 0, local changes: the file
// change manager, all of one tick's slice in one call; kind 1, download
// checks: the download pipeline through the links, one by one), in the order
// they were reaped. It runs every 200 ms and whenever a worker finishes (the
// worker signals its job first, so the tick it asks for always finds the job
// done); one tick at most waits in the loop for the workers' finishes, and it
// reaps every job finished by the time it runs.
//
// Hand-over in slices. A tick hands over at most kHandOverSlice jobs; the
// rest stay reaped and go with the next ticks, the next one posted at once
// behind whatever the loop holds by then. An owner's work per hashed file
// (its journal write, the upload queue's intake) thus never holds the
// pool's thread for more than a slice while other work waits there (an
// upload's answer, the next request). A reaped job not yet handed over
// stays in its queue as a running one: it is held (holds_change, add()
// refuses its path), counts in job_count() and queued_bytes(), and remove()
// cannot withdraw it, as for a job whose worker has just finished. While
// kHeldMost reaped jobs wait for their hand-over the pool starts no more
// runs: the hashing goes no further ahead of its owners than that.
// A pool with no job queued or running has nothing to tick for and lets its
// thread sleep: the tick stops, and the next job added brings it back on its
// schedule, the instant the 200 ms tick would have come had it run on.
//
// Pause sets every running job's control word to 2 (the workers sleep) and
// stops the tick; resume sets them back to 0. A cancelled job (control 1,
// from remove() of a running job) stays cancelled through both. stop()
// cancels everything, joins the workers and drops every job; start() after
// it gives a fresh, working pool.
//
// Thread-safety: the pool lives on one thread, the sync thread in the
// engine: start() binds it to the calling thread's message loop, and every
// method, the tick and the owners' calls run there. The workers touch only
// the job they were given (FileHashingThread.h); finish hooks reach the pool
// only as ticks posted to its loop, which a destroyed pool ignores. Destroy the
// pool on its thread, or once that thread's loop has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/content_manager/DelegateSimpleThreadPool.h"
#include "engine/content_manager/FileHashingThread.h"
#include "engine/database/sync_path.h"
#include "engine/upload/hash_info.h"
#include "platform/base/clock.h"
#include "platform/base/timer.h"

namespace platform {
class task_runner;
}

namespace engine {

class file_change_links;

// Receives finished jobs of one kind. The record stays the pool's: the owner
// copies what it keeps.
class hash_job_owner {
 public:
  virtual ~hash_job_owner();
  virtual void on_hash_done(const HashInfo& job) = 0;
  // The finished jobs of one tick, in the order they were reaped; by
  // default each goes to on_hash_done. An owner that writes stores for
  // each job does so once for the list.
  virtual void on_hashes_done(const std::vector<const HashInfo*>& jobs);
};

class hash_pool {
 public:
  static constexpr int kWorkers = 3;
  static constexpr uint64_t kTickMs = 200;
  static constexpr uint64_t kClass1Above = 104857600;  // 100 MiB
  static constexpr uint64_t kClass2From = 419430400;   // 400 MiB
  // Runs (above): the most files and bytes of one, the largest file that
  // joins one, and the waiting small files from which runs are made.
  static constexpr size_t kRunFiles = 32;
  static constexpr uint64_t kRunBytes = 4194304;      // 4 MiB
  static constexpr uint64_t kRunFileBytes = 1048576;  // 1 MiB
  static constexpr size_t kRunsFrom = 4 * kWorkers;
  // Hand-over (above): the most jobs one tick hands over, and the most
  // reaped jobs waiting for theirs before no more runs start.
  static constexpr size_t kHandOverSlice = 64;
  static constexpr size_t kHeldMost = 1024;

  // The engine's pool, made on first use (engine_singleton).
  static hash_pool* GetInstance();

  hash_pool();
  ~hash_pool();
  hash_pool(const hash_pool&) = delete;
  hash_pool& operator=(const hash_pool&) = delete;

  // The neighbours (stored local paths, download checks); null restores the
  // neutral links. Not owned.
  void set_links(file_change_links* links);
  // The owner of kind-0 jobs; null restores the file change manager. Not
  // owned.
  void set_local_owner(hash_job_owner* owner);

  // Binds the pool to the calling thread's loop, starts the workers and the
  // tick; `sync_root` is where jobs without a base folder lie. Nothing when
  // started already, or (logged) on a thread without a loop.
  void start(const local_path& sync_root);
  // Cancels and drops every job, stops the tick and joins the workers.
  // Nothing when not started.
  void stop();
  void pause();
  void resume();

  // Takes a copy of `job` (results cleared, size measured now); false, and
  // nothing kept, when its server path is queued or running already or its
  // kind is not 0 or 1. The record handed to the worker and to the owner
  // carries every field the caller set, results aside. With `size_measured`
  // the caller has just read the size of the file at the job's place in the
  // folder (its own stat, in this very task) and job.size is it: the pool
  // does not ask again (unless a stored source is the file to read), and
  // the worker checks the file against that size.
  bool add(const HashInfo& job, bool size_measured = false);
  // Withdraws the job of `path`: a queued one is dropped at once, a running
  // one is cancelled and reaped (and handed to its owner) as usual.
  void remove(const server_path& path);
  // True when a local-change job of `path` with this action id is queued,
  // or running and not cancelled.
  bool holds_change(const server_path& path,
                    std::string_view action_id) const;

  int32_t job_count(uint32_t kind) const;
  bool is_idle(uint32_t kind) const { return job_count(kind) == 0; }
  int64_t queued_bytes() const { return queued_bytes_; }
  bool started() const { return started_; }
  bool paused() const { return paused_; }
  // Jobs handed to workers and not yet reaped.
  size_t running_count() const { return running_.size(); }
  // Runs handed to workers with a job not yet reaped.
  size_t runs_out() const { return runs_.size(); }
  // Of those, the jobs whose worker has finished (the next tick reaps them).
  size_t finished_count() const;
  // Jobs reaped and not yet handed over to their owners.
  size_t handing_over() const { return reaped_.size(); }

  // The scheduling step (above).
  void on_tick();

  // The queue of a file of `size` bytes: 0, 1 or 2.
  static int size_class(uint64_t size);

 private:
  // True on the thread the pool was started on (or before any start).
  bool on_pool_thread() const;
  // Where a job's file is when no local path is stored for it: its base
  // folder (else the sync root) joined with its server path.
  local_path default_local_file(const HashInfo& job) const;

  // A job in a queue. A first scan queues every file of the folder before
  // the workers take the first ones, so a waiting job holds only what it
  // was given, in short form: the path hash and the action id inline, the
  // second path when it is the server path and the base folder when it is
  // the sync root as marks. Its record (HashInfo, with room for the
  // results) is made when it starts. A job whose fields do not fit the short
  // form keeps its whole record while it waits.
  struct queued_job {
    static constexpr size_t kShortBytes = 16;

    // Running: the record the worker fills. Waiting: null, or the whole
    // record of a job that does not fit the short form.
    std::unique_ptr<HashInfo> job;
    // Where the job's file was found when it came, when that was a stored
    // path; null for the default place, which is joined again when the job
    // starts (its parts do not change while it is queued).
    std::unique_ptr<local_path> stored_file;
    uint64_t size = 0;  // measured when queued
    // The intake's record of a new file (HashInfo::intake_record, whose
    // size is `size`: a job measured at another size holds none).
    uint64_t intake_generation = 0;
    int64_t intake_mtime = 0;
    int64_t intake_ctime = 0;
    int64_t intake_ns = 0;
    uint32_t kind = 0;
    uint8_t path_hash_size = 0;
    uint8_t action_id_size = 0;
    bool second_path_is_path = false;
    bool base_folder_is_root = false;
    uint8_t intake_url = 0;
    char path_hash[kShortBytes];
    char action_id[kShortBytes];

    bool running() const { return job && job->running; }
  };
  // Server path to its job, in server-path order (ordinal, code unit by
  // code unit).
  using queue_map = std::map<server_path, queued_job>;

  static bool holds_path(const queue_map& queue, const server_path& path);
  bool fits_short_form(const HashInfo& job) const;
  // The record of a waiting job in short form.
  std::unique_ptr<HashInfo> record_of(const server_path& path,
                                      const queued_job& entry) const;
  // Whether a job of `size` bytes may join a run of several.
  static bool joins_runs(uint64_t size) { return size <= kRunFileBytes; }
  // The fill step of the tick: hands waiting jobs to the workers as runs.
  void fill();
  // Marks a waiting job as running in `run` and gives its work.
  std::unique_ptr<FileHashingThread> start_job(const server_path& path,
                                               queued_job& entry,
                                               uint64_t run);
  // A post of the tick to the pool's loop, for a worker's finish or the
  // next slice of the hand-over; nothing while one posted has not run yet.
  platform::closure post_tick() const;
  void hand_out(std::vector<std::unique_ptr<FileHashingThread>> run);
  // The next slice of the reaped jobs leaves the pool and goes to the owners.
  void hand_over_slice();
  void hand_over(const std::vector<std::unique_ptr<HashInfo>>& jobs);
  // stop() without its thread check.
  void shut_down();
  void cancel_all(std::vector<std::unique_ptr<HashInfo>>* still_running);
  void forget(uint32_t kind, uint64_t size);  // lowers the counters
  void start_tick();
  // The tick stops when no job is queued or running; add() resumes it.
  void stop_tick_when_empty();
  void resume_tick();

  file_change_links* links_;
  hash_job_owner* local_owner_ = nullptr;

  // One map per size class, server path to the job (owned).
  std::vector<queue_map> queues_;
  // Jobs handed to a worker, to their completion events (owned) and runs.
  struct running_job {
    std::unique_ptr<WaitableEvent> done;
    uint64_t run = 0;
  };
  std::map<HashInfo*, running_job> running_;
  // Jobs reaped and not yet handed over, in the order reaped: their size
  // class and their place in its queue (a running job's entry is never
  // erased before its hand-over).
  struct reaped_job {
    int queue = 0;
    queue_map::iterator at;
  };
  std::deque<reaped_job> reaped_;
  // The list a slice is handed over in, kept empty between ticks with its
  // room, so that a tick asks the allocator for no list of its own.
  std::vector<std::unique_ptr<HashInfo>> reaped_room_;
  // Set while a tick posted for the workers or the hand-over waits in the
  // loop (shared with the workers' finish hooks).
  std::shared_ptr<std::atomic<bool>> tick_posted_ =
      std::make_shared<std::atomic<bool>>(false);
  // Runs out, to the number of their jobs not yet reaped.
  std::map<uint64_t, size_t> runs_;
  uint64_t next_run_ = 1;
  // Waiting (not running) jobs that may join runs.
  size_t small_waiting_ = 0;
  std::unique_ptr<DelegateSimpleThreadPool> workers_;
  local_path sync_root_;
  int32_t job_counts_[2] = {0, 0};  // queued jobs per kind
  int64_t queued_bytes_ = 0;
  bool paused_ = false;
  bool started_ = false;
  platform::repeating_timer tick_timer_;
  // Brings a stopped tick back on its schedule (above).
  platform::one_shot_timer tick_resume_timer_;
  // Whether the tick was stopped for want of jobs, and the instant (on the
  // loop's clock) of its schedule it was due at last.
  bool tick_stopped_idle_ = false;
  uint64_t tick_last_due_ms_ = 0;
  std::shared_ptr<platform::task_runner> runner_;  // the pool's loop
  platform::clock* runner_clock_ = nullptr;          // and its clock
  // Held weakly by the ticks the workers post, which do nothing once the
  // pool is gone.
  std::shared_ptr<hash_pool*> alive_;
};

}  // namespace engine
