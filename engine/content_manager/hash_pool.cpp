#include "engine/content_manager/hash_pool.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "engine/content_manager/file_change_links.h"
#include "engine/content_manager/standalone_file_change_links.h"
#include "engine/content_manager/file_change_manager.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/engine_singleton.h"
#include "platform/base/message_loop.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// A run of several jobs for one worker, digested one after another in the
// order given; only the last one's finish posts the pool's tick.
class hashing_run : public DelegateSimpleThread::Delegate {
 public:
  explicit hashing_run(std::vector<std::unique_ptr<FileHashingThread>> jobs)
      : jobs_(std::move(jobs)) {}
  void Run() override {
    for (auto& job : jobs_) {
      job->Run();
      job.reset();
    }
  }

 private:
  std::vector<std::unique_ptr<FileHashingThread>> jobs_;
};

}  // namespace

hash_job_owner::~hash_job_owner() = default;

void hash_job_owner::on_hashes_done(const std::vector<const HashInfo*>& jobs) {
  for (const HashInfo* job : jobs)
    on_hash_done(*job);
}

hash_pool* hash_pool::GetInstance() {
  return engine_singleton<hash_pool>::get();
}

hash_pool::hash_pool()
    : links_(&standalone_file_change_links()),
      queues_(3),
      alive_(std::make_shared<hash_pool*>(this)) {}

hash_pool::~hash_pool() {
  alive_.reset();
  // Stopped on its thread as a rule; at the engine's exit the loop may be
  // gone already, and the workers must still end before the jobs go.
  if (started_)
    shut_down();
}

void hash_pool::set_links(file_change_links* links) {
  links_ = links ? links : &standalone_file_change_links();
}

void hash_pool::set_local_owner(hash_job_owner* owner) {
  local_owner_ = owner;
}

bool hash_pool::on_pool_thread() const {
  return !runner_ || runner_->runs_tasks_on_current_thread();
}

int hash_pool::size_class(uint64_t size) {
  if (size <= kClass1Above)
    return 0;
  if (size < kClass2From)
    return 1;
  return 2;
}

void hash_pool::start(const local_path& sync_root) {
  if (started_)
    return;
  platform::message_loop* loop = platform::message_loop::current();
  if (!loop) {
    ZLOG_ERROR("hashing pool started on a thread without a message loop");
    return;
  }
  runner_ = loop->task_runner();
  runner_clock_ = &loop->loop_clock();
  // A tick posted for an earlier start may still wait in the loop; this
  // start's workers post their own.
  tick_posted_ = std::make_shared<std::atomic<bool>>(false);
  sync_root_ = sync_root;
  workers_ =
      std::make_unique<DelegateSimpleThreadPool>("hash_manager", kWorkers);
  workers_->Start();
  start_tick();
  started_ = true;
}

void hash_pool::start_tick() {
  tick_stopped_idle_ = false;
  tick_timer_.start(FROM_HERE_NAMED("hash_pool::on_tick"), kTickMs,
                    [this] { on_tick(); });
}

void hash_pool::stop_tick_when_empty() {
  if (!started_ || tick_stopped_idle_ || !running_.empty())
    return;
  for (const auto& queue : queues_) {
    if (!queue.empty())
      return;
  }
  tick_last_due_ms_ = tick_timer_.last_due_ms();
  if (tick_resume_timer_.is_running() || tick_last_due_ms_ == 0)
    return;  // no run of the tick yet: its schedule is still the start's
  tick_timer_.stop();
  tick_stopped_idle_ = true;
}

void hash_pool::resume_tick() {
  if (!started_ || !tick_stopped_idle_ || tick_resume_timer_.is_running())
    return;
  // The first instant of the stopped tick's schedule from now on.
  const uint64_t now = runner_clock_->now_ms();
  uint64_t next = tick_last_due_ms_ + kTickMs;
  if (next < now)
    next += (now - next + kTickMs - 1) / kTickMs * kTickMs;
  tick_resume_timer_.start(FROM_HERE_NAMED("hash_pool::resume_tick"),
                           next - now, [this] {
                             start_tick();
                             on_tick();
                           });
}

void hash_pool::stop() {
  if (!started_)
    return;
  assert(on_pool_thread());
  shut_down();
}

void hash_pool::shut_down() {
  std::vector<std::unique_ptr<HashInfo>> still_running;
  cancel_all(&still_running);
  tick_timer_.stop();
  tick_resume_timer_.stop();
  tick_stopped_idle_ = false;
  // The workers end their jobs (cancelled) before the jobs and events go.
  workers_->JoinAll();
  running_.clear();
  runs_.clear();
  still_running.clear();
  workers_.reset();
  started_ = false;
}

void hash_pool::pause() {
  assert(on_pool_thread());
  if (paused_)
    return;
  for (auto& [job, entry] : running_) {
    uint32_t run = kHashRun;
    job->control.compare_exchange_strong(run, kHashPause);
  }
  paused_ = true;
}

void hash_pool::resume() {
  assert(on_pool_thread());
  if (!paused_)
    return;
  for (auto& [job, entry] : running_) {
    uint32_t pause = kHashPause;
    job->control.compare_exchange_strong(pause, kHashRun);
  }
  paused_ = false;
}

local_path hash_pool::default_local_file(const HashInfo& job) const {
  const local_path base =
      job.base_folder.empty() ? sync_root_ : local_path(job.base_folder);
  // A server path names a place below the base folder only when it is one
  // the journal would accept: no "..", no empty names, no backslashes.
  if (base.empty() || !is_valid_server_path(job.path.str()))
    return local_path();
  if (job.path.str() == u"/")
    return base;
  return local_path(base.str() + job.path.str());
}

bool hash_pool::fits_short_form(const HashInfo& job) const {
  return job.path_hash.size() <= queued_job::kShortBytes &&
         job.action_id.size() <= queued_job::kShortBytes &&
         (job.second_path.empty() || job.second_path == job.path.str()) &&
         (job.base_folder.empty() || job.base_folder == sync_root_.str());
}

std::unique_ptr<HashInfo> hash_pool::record_of(const server_path& path,
                                               const queued_job& entry) const {
  auto job = std::make_unique<HashInfo>();
  job->path = path;
  if (entry.second_path_is_path)
    job->second_path = path.str();
  if (entry.base_folder_is_root)
    job->base_folder = sync_root_.str();
  job->path_hash.assign(entry.path_hash, entry.path_hash_size);
  job->action_id.assign(entry.action_id, entry.action_id_size);
  job->size = entry.size;
  job->kind = entry.kind;
  if (entry.intake_generation != 0) {
    job->intake.generation = entry.intake_generation;
    job->intake.size = static_cast<int64_t>(entry.size);
    job->intake.mtime = entry.intake_mtime;
    job->intake.ctime = entry.intake_ctime;
    job->intake.ns = entry.intake_ns;
    job->intake.url = entry.intake_url;
  }
  return job;
}

bool hash_pool::add(const HashInfo& job, bool size_measured) {
  assert(on_pool_thread());
  if (job.kind != kHashLocalChange && job.kind != kHashDownloadCheck)
    return false;
  for (const auto& queue : queues_) {
    if (holds_path(queue, job.path))
      return false;
  }
  queued_job entry;
  entry.kind = job.kind;
  local_path stored = links_->stored_local_path(job.path);
  const local_path file = stored.empty() ? default_local_file(job) : stored;
  platform::file_stat st;
  // The caller's size is of the file at its place in the folder: a stored
  // source is another file, asked here.
  if (size_measured && stored.empty())
    entry.size = job.size;
  else if (!file.empty() && platform::current_file_system().stat(
                                platform::utf16_to_utf8(file.str()), &st) ==
                                platform::kErrorSuccess)
    entry.size = st.size;
  if (!stored.empty())
    entry.stored_file = std::make_unique<local_path>(std::move(stored));
  // The intake's record goes with the job while the size it names is the
  // one queued.
  const bool intake_held =
      job.intake.generation != 0 && job.intake.size >= 0 &&
      static_cast<uint64_t>(job.intake.size) == entry.size;

  if (fits_short_form(job)) {
    if (intake_held) {
      entry.intake_generation = job.intake.generation;
      entry.intake_mtime = job.intake.mtime;
      entry.intake_ctime = job.intake.ctime;
      entry.intake_ns = job.intake.ns;
      entry.intake_url = job.intake.url;
    }
    entry.second_path_is_path = !job.second_path.empty();
    entry.base_folder_is_root = !job.base_folder.empty();
    entry.path_hash_size = static_cast<uint8_t>(job.path_hash.size());
    job.path_hash.copy(entry.path_hash, job.path_hash.size());
    entry.action_id_size = static_cast<uint8_t>(job.action_id.size());
    job.action_id.copy(entry.action_id, job.action_id.size());
  } else {
    entry.job = std::make_unique<HashInfo>(job);
    HashInfo& copy = *entry.job;
    copy.control = kHashRun;
    copy.running = false;
    copy.result = kHashNone;
    copy.size = entry.size;
    copy.gcid.clear();
    copy.file_md5.clear();
    copy.blocks.clear();
    if (!intake_held)
      copy.intake = HashInfo::intake_record();
  }

  const uint64_t size = entry.size;
  const uint32_t kind = entry.kind;
  // A scan queues its files in server-path order: each goes at the end.
  queue_map& queue = queues_[size_class(size)];
  queue.emplace_hint(queue.end(), job.path, std::move(entry));
  if (joins_runs(size))
    ++small_waiting_;
  ++job_counts_[kind];
  queued_bytes_ += static_cast<int64_t>(size);
  resume_tick();
  return true;
}

bool hash_pool::holds_path(const queue_map& queue, const server_path& path) {
  // Past the last path: nothing to look up (a scan's files come in order).
  if (queue.empty() || queue.rbegin()->first < path)
    return false;
  return queue.count(path) != 0;
}

void hash_pool::forget(uint32_t kind, uint64_t size) {
  --job_counts_[kind];
  queued_bytes_ -= static_cast<int64_t>(size);
}

void hash_pool::remove(const server_path& path) {
  assert(on_pool_thread());
  for (auto& queue : queues_) {
    auto it = queue.find(path);
    if (it == queue.end())
      continue;
    queued_job& entry = it->second;
    if (entry.running()) {
      entry.job->control = kHashCancel;
      return;
    }
    forget(entry.kind, entry.size);
    if (joins_runs(entry.size))
      --small_waiting_;
    queue.erase(it);
    return;
  }
}

bool hash_pool::holds_change(const server_path& path,
                             std::string_view action_id) const {
  for (const auto& queue : queues_) {
    auto it = queue.find(path);
    if (it == queue.end())
      continue;
    const queued_job& entry = it->second;
    if (entry.kind != kHashLocalChange)
      return false;
    if (entry.job)
      return entry.job->action_id == action_id &&
             entry.job->control.load() != kHashCancel;
    return std::string_view(entry.action_id, entry.action_id_size) ==
           action_id;
  }
  return false;
}

int32_t hash_pool::job_count(uint32_t kind) const {
  if (kind != kHashLocalChange && kind != kHashDownloadCheck)
    return 0;
  return job_counts_[kind];
}

size_t hash_pool::finished_count() const {
  size_t n = 0;
  for (const auto& [job, entry] : running_)
    n += entry.done->is_signalled() ? 1 : 0;
  return n;
}

void hash_pool::on_tick() {
  assert(on_pool_thread());
  // A worker that ends from now on posts a tick of its own: this one may
  // have reaped before its job finished.
  tick_posted_->store(false);
  if (paused_)
    return;
  if (queued_bytes_ < 0)
    queued_bytes_ = 0;

  // Reap. A finished job leaves the workers' list and waits in its queue,
  // still held as running, for its slice of the hand-over.
  for (auto it = running_.begin(); it != running_.end();) {
    if (!it->second.done->is_signalled()) {
      ++it;
      continue;
    }
    HashInfo* job = it->first;
    const auto run = runs_.find(it->second.run);
    if (run != runs_.end() && --run->second == 0)
      runs_.erase(run);
    const int size_class_of_job = size_class(job->size);
    auto& queue = queues_[size_class_of_job];
    auto entry = queue.find(job->path);
    if (entry != queue.end() && entry->second.job.get() == job)
      reaped_.push_back({size_class_of_job, entry});
    else
      ZLOG_ERROR("finished hashing job missing from its queue");
    it = running_.erase(it);
  }

  if (started_)
    fill();

  hand_over_slice();
  // The rest goes on a tick of its own, behind what waits in the loop now.
  if (!reaped_.empty() && runner_)
    post_tick()();
  stop_tick_when_empty();
}

void hash_pool::hand_over_slice() {
  if (reaped_.empty())
    return;
  // Jobs leave the pool before any owner sees them, so an owner may add the
  // same path again at once.
  std::vector<std::unique_ptr<HashInfo>> slice;
  slice.swap(reaped_room_);  // empty; a tick run from within has none
  const size_t n = std::min(reaped_.size(), kHandOverSlice);
  slice.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const reaped_job r = reaped_.front();
    reaped_.pop_front();
    queued_job& entry = r.at->second;
    forget(entry.kind, entry.size);
    slice.push_back(std::move(entry.job));
    queues_[r.queue].erase(r.at);
  }
  hand_over(slice);
  slice.clear();
  if (slice.capacity() > reaped_room_.capacity())
    reaped_room_.swap(slice);
}

void hash_pool::fill() {
  // Without a backlog every run is one job and every worker holds one;
  // with one, runs share the waiting small files among twice as many runs
  // as workers.
  const bool backlog = small_waiting_ >= kRunsFrom;
  const size_t run_files =
      backlog ? std::clamp<size_t>(small_waiting_ / (2 * kWorkers), 2,
                                   kRunFiles)
              : 1;
  const size_t most_runs = backlog ? 2 * kWorkers : kWorkers;
  const size_t workers = kWorkers;
  // The owners are behind by as many files as the pool may hold for them.
  if (reaped_.size() >= kHeldMost)
    return;
  std::vector<std::unique_ptr<FileHashingThread>> run;
  uint64_t run_id = 0;
  uint64_t run_bytes = 0;
  // The run's last job posts the tick as its worker ends it.
  auto hand_run = [&] {
    if (run.empty())
      return;
    run.back()->set_on_finished(post_tick());
    hand_out(std::move(run));
    run.clear();
    run_bytes = 0;
  };
  bool full = false;
  for (auto& queue : queues_) {
    for (auto& [path, entry] : queue) {
      if (run.empty() && runs_.size() >= most_runs) {
        full = true;
        break;
      }
      if (entry.running())
        continue;
      if (!joins_runs(entry.size)) {
        // A larger file goes alone, to a free worker; the jobs after it wait
        // for a later tick, as they do when no worker is free.
        hand_run();
        if (runs_.size() >= workers) {
          full = true;
          break;
        }
        run.push_back(start_job(path, entry, next_run_++));
        hand_run();
        continue;
      }
      if (run.empty())
        run_id = next_run_++;
      run_bytes += entry.size;
      run.push_back(start_job(path, entry, run_id));
      if (run.size() >= run_files || run_bytes >= kRunBytes)
        hand_run();
    }
    if (full)
      break;
  }
  hand_run();
}

platform::closure hash_pool::post_tick() const {
  std::weak_ptr<hash_pool*> pool = alive_;
  std::shared_ptr<platform::task_runner> runner = runner_;
  std::shared_ptr<std::atomic<bool>> posted = tick_posted_;
  return [pool, runner, posted] {
    // The tick waiting in the loop reaps this job too.
    if (posted->exchange(true))
      return;
    runner->post_task(FROM_HERE_NAMED("hash_pool::on_tick"), [pool] {
      if (std::shared_ptr<hash_pool*> p = pool.lock())
        (*p)->on_tick();
    });
  };
}

std::unique_ptr<FileHashingThread> hash_pool::start_job(
    const server_path& path,
    queued_job& entry,
    uint64_t run) {
  if (!entry.job)
    entry.job = record_of(path, entry);
  if (joins_runs(entry.size))
    --small_waiting_;
  HashInfo* job = entry.job.get();
  auto done = std::make_unique<WaitableEvent>();
  job->running = true;
  local_path file =
      entry.stored_file ? *entry.stored_file : default_local_file(*job);
  auto work = std::make_unique<FileHashingThread>(done.get(), job,
                                                  std::move(file), platform::closure());
  running_.emplace(job, running_job{std::move(done), run});
  ++runs_[run];
  return work;
}

void hash_pool::hand_out(std::vector<std::unique_ptr<FileHashingThread>> run) {
  if (run.size() == 1)
    workers_->AddWork(std::move(run.front()));
  else
    workers_->AddWork(std::make_unique<hashing_run>(std::move(run)));
}

void hash_pool::hand_over(const std::vector<std::unique_ptr<HashInfo>>& jobs) {
  std::vector<const HashInfo*> local;
  for (const auto& job : jobs) {
    if (job->kind == kHashDownloadCheck)
      links_->take_download_check(*job);
    else
      local.push_back(job.get());
  }
  if (local.empty())
    return;
  hash_job_owner* owner =
      local_owner_ ? local_owner_ : file_change_manager::GetInstance();
  if (owner)
    owner->on_hashes_done(local);
}

void hash_pool::cancel_all(
    std::vector<std::unique_ptr<HashInfo>>* still_running) {
  for (auto& queue : queues_) {
    for (auto& [path, entry] : queue) {
      if (entry.running()) {
        entry.job->control = kHashCancel;
        still_running->push_back(std::move(entry.job));
      }
    }
    queue.clear();
  }
  reaped_.clear();
  job_counts_[0] = job_counts_[1] = 0;
  queued_bytes_ = 0;
  small_waiting_ = 0;
}

}  // namespace engine
