/*
 * Sends the blocks of large files over a pool of chunk senders and groups of small files over one
 * batch sender. Messages bring tasks into tasks_; a block is read, waits in ready(), goes in
 * flight with a sender, and its outcome comes back through OnHandlerMessage under that sender's
 * id. An outcome either starts the task's next block or ends the task, which is then taken off
 * tasks_ before it is posted to the results object, its next user. A pause or suspension puts
 * running blocks back and marks tasks REQ_INTERRUPTED, and restart_interrupted picks them up from
 * there. Nothing but kStart is handled before kStart, which sets the host and port that new
 * senders get.
 */
#include "engine/upload/io_up_task_mgr.h"

#include <algorithm>
#include <utility>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/crypto/md5.h"
#include "common/dll_factory/setting.h"
#include "common/utils/hex_convert.h"
#include "common/utils/speed_calculator.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/ct_data.h"
#include "engine/core/engine_singleton.h"
#include "engine/core/worker_threads.h"
#include "engine/network/io_thread.h"
#include "engine/statistics/statistic_records.h"
#include "engine/storage/django_token_manager.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

constexpr uint32_t kMeterSlots = 50;
constexpr uint32_t kMeterSlotMs = 100;

// The floor at zero matters for batches: start_batch does not raise the count, yet both batch
// outcomes come through here to lower it.
void lower_in_flight(uploading_file_state* task) {
  if (task->in_flight_count() > 0)
    task->set_in_flight_count(task->in_flight_count() - 1);
}

// A block is unread, read or in flight. A file counts as sent when all three lists are empty, so
// blocks still travelling on other senders hold back its completion.
bool has_blocks_left(const uploading_file_state* task) {
  return !task->blocks_to_read.empty() || !task->ready().empty() ||
         !task->in_flight().empty();
}

// The file change tracking should look at again: a priority task reads a
// stored copy, but the file to hash is the one in the sync folder.
std::string rehash_path(const uploading_file_state& task) {
  // When the server path has no local counterpart, a priority task falls back to the stored copy's
  // path as well.
  local_path local;
  if (task.priority && server_to_local_path(task.path, &local))
    return platform::utf16_to_utf8(local.str());
  return task.local_path();
}

}  // namespace

io_up_task_mgr::io_up_task_mgr()
    : meter_(std::make_unique<speed_calculator>(kMeterSlots, kMeterSlotMs)) {
  // Installs the default poster and factories. With no results object, post() drops its calls
  // until set_links is called again with one.
  set_links(nullptr);
}

io_up_task_mgr::~io_up_task_mgr() = default;

io_up_task_mgr* io_up_task_mgr::GetInstance() {
  return engine_singleton<io_up_task_mgr>::get();
}

// An empty poster or factory selects the default one. The factories run later, when acquire_sender
// or start_batch needs a sender, so they see the host and port that start() has set; senders made
// before this call stay in use.
void io_up_task_mgr::set_links(upload_task_results* results,
                               poster post,
                               chunk_factory chunks,
                               batch_factory batches) {
  results_ = results;
  post_ = post ? std::move(post) : [](std::function<void()> work) {
    sync_thread::PostTask(FROM_HERE_NAMED("io_up_task_mgr"), std::move(work));
  };
  make_chunk_ = chunks ? std::move(chunks)
                       : [this](const std::string& host, uint16_t port) {
                           return make_storage_chunk_sender(
                               this, django_token_manager::GetInstance(), host,
                               port, connections_);
                         };
  make_batch_ = batches ? std::move(batches)
                        : [this](const std::string& host, uint16_t port) {
                            return make_storage_batch_sender(
                                this, django_token_manager::GetInstance(), host,
                                port, connections_);
                          };
}

void io_up_task_mgr::post(std::function<void(upload_task_results*)> call) {
  // The receiver is read now, not when the work runs: a call already posted still goes to the old
  // receiver after set_links changes it, so that object has to outlive the posted work.
  upload_task_results* r = results_;
  if (!r)
    return;
  post_([r, call = std::move(call)] { call(r); });
}

// ---- messages

void io_up_task_mgr::OnIoMessage(uint32_t sub_code, uintptr_t payload) {
  // Heap payloads are ours whatever happens to the message.
  std::unique_ptr<std::string> key;
  std::unique_ptr<std::vector<uploading_file_state*>> batch;
  std::unique_ptr<std::vector<read_ahead_file>> ahead;
  if (sub_code == kReadAhead)
    ahead.reset(reinterpret_cast<std::vector<read_ahead_file>*>(payload));
  if (sub_code == kCancel)
    key.reset(reinterpret_cast<std::string*>(payload));
  if (sub_code == kAddBatch)
    batch.reset(reinterpret_cast<std::vector<uploading_file_state*>*>(payload));

  // Comes after the payloads are wrapped, so that a message dropped here still frees its key or
  // list. The tasks named in a batch list are plain pointers and are not freed with it.
  if (run_state_ == kNotStarted && sub_code != kStart)
    return;
  switch (sub_code) {
    case kStart:
      if (payload)
        start();
      break;
    case kCancel:
      if (key) {
        if (uploading_file_state* task = find_task(*key))
          cancel_task(task);
      }
      break;
    case kSuspend:
      run_state_ = kSuspended;
      stop_all();
      break;
    // Suspension and pause are separate states. A resume during a pause sets the run state, but
    // start_block and start_batch still see paused_ and leave the tasks interrupted; kUnpause then
    // restarts them. An unpause during a suspension likewise leaves the restart to kResume.
    case kResume:
      if (run_state_ == kSuspended) {
        run_state_ = kRunning;
        restart_interrupted();
      }
      break;
    case kPause:
      paused_ = true;
      stop_all();
      break;
    case kUnpause:
      paused_ = false;
      if (!tasks_.empty() && run_state_ == kRunning)
        restart_interrupted();
      break;
    // The payload is a sender's id, compared but not followed until it matches one in the pool.
    // The sender may have taken another block by the time the message arrives; a busy one is left
    // alone.
    case kStopHandler:
      if (chunk_sender* s =
              sender_by_id(reinterpret_cast<const void*>(payload)))
        if (!s->is_busy())
          s->stop();
      break;
    case kAddTask:
      if (auto* task = reinterpret_cast<uploading_file_state*>(payload)) {
        // Listed before the first read, because a failed read takes the task off the list again.
        // Pushed afterwards, it would stay listed although it had been handed back.
        tasks_.push_back(task);
        add_task(task);
        // The task's other blocks go out now, up to the limit per file,
        // rather than on the pending timer a second later: for that second
        // a large file would travel on one connection of its four. The
        // timer stays for blocks that find no free sender now.
        if (!paused_ && find_task(task->task_key()) == task)
          start_pending();
        frame_client::asyn_io_frame::GetInstance()->SetTimer(
            this, kTimerPeriodMs, kPendingTimer, false);
      }
      break;
    case kMaxHandlers:
      // Zero keeps the present limit. A lower limit does not interrupt running requests: trim_pool
      // drops idle senders now, and busy ones are looked at again after their outcomes.
      if (payload) {
        max_handlers_ = static_cast<int32_t>(payload);
        trim_pool();
      }
      break;
    case kMaxPerFile:
      if (payload)
        max_per_file_ = static_cast<int32_t>(payload);
      break;
    case kAddBatch:
      if (batch) {
        // All tasks are listed before any is read, since the batch outcomes and progress reports
        // skip a task that find_task does not return.
        for (uploading_file_state* task : *batch)
          tasks_.push_back(task);
        add_multipart_task(std::move(*batch));
      }
      break;
    case kReadAhead:
      if (!ahead || paused_ || run_state_ != kRunning)
        break;
      // While the current batch is still writing its request, the list is parked until
      // on_batch_written or the batch's success. Only one list is parked: a newer one replaces it.
      if (batch_ && batch_->is_busy() && !batch_->request_written())
        ahead_waiting_ = std::move(ahead);
      else
        read_ahead(*ahead);
      break;
    default:
      break;
  }
}

void io_up_task_mgr::start() {
  host_ = storage_up_host();
  port_ = storage_port();
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  // Without a settings object the default period is used, so the report timer is set either way.
  const uint32_t statistics_ms =
      s ? s->GetNumber("plexa", "stat_timer_setting_timeout",
                       kStatisticsPeriodMs)
        : kStatisticsPeriodMs;
  frame_client::asyn_io_frame* frame =
      frame_client::asyn_io_frame::GetInstance();
  frame->SetTimer(this, statistics_ms, kStatisticsTimer, true);
  frame->SetTimer(this, kTimerPeriodMs, kSpeedTimer, true);
  run_state_ = kRunning;
}

HRESULT io_up_task_mgr::on_timer(uintptr_t timer_id) {
  // The report is not held back by a pause: it carries what was counted.
  if (timer_id == kStatisticsTimer) {
    report_statistics();
    return S_OK;
  }
  // A pending timer that fires during a pause is not made up for here; restart_interrupted calls
  // start_pending when work goes on.
  if (paused_)
    return S_OK;
  if (timer_id == kSpeedTimer)
    sample_speed();
  else if (timer_id == kPendingTimer)
    start_pending();
  return S_OK;
}

void io_up_task_mgr::report_statistics() {
  // The record stays owned here until PostMessage succeeds, after which release() leaves it to the
  // receiver. On a failed post the unique_ptr frees it.
  auto record = std::make_unique<ct_data>();
  if (!statistic_upload::GetInstance()->report_and_reset(*record))
    return;
  // The network object takes the record to the statistics service; with no
  // network object the record is dropped.
  if (SUCCEEDED(io_thread::PostMessage(kReportMessage, 0, record.get())))
    record.release();
}

void io_up_task_mgr::OnHandlerMessage(uint32_t id,
                                      void* handler,
                                      int64_t value) {
  // stop_all has already put the blocks of stopped requests back for sending, so an outcome that
  // arrives during the pause is dropped rather than applied a second time.
  if (paused_)
    return;
  if (id == 4 || id == 5) {
    if (!batch_ || batch_->id() != handler)
      return;
    if (id == 4)
      notify_upload_multi_file_success();
    else
      notify_upload_multi_file_error(value);
    return;
  }
  chunk_sender* sender = sender_by_id(handler);
  if (!sender)
    return;
  // Id 0 is a stored block; 1 and 2 are failures. Only id 1 is checked for kCapacityShort: the
  // same value under id 2 takes the ordinary error path.
  switch (id) {
    case 0:
      statistic_upload::GetInstance()->count_recv();
      notify_send_block_success(sender);
      break;
    case 1:
      // Recorded before the outcome handlers run, because they make the sender forget its task.
      // The handlers' cancel_requests then records only the file's other running blocks, so this
      // failure is counted once.
      if (sender->task())
        record_failure(sender->block(), value);
      if (value == kCapacityShort)
        upload_capa_not_enough(sender);
      else
        msg_upload_error(sender, value);
      break;
    case 2:
      if (sender->task())
        record_failure(sender->block(), value);
      msg_upload_error(sender, value);
      break;
    default:
      break;
  }
}

void io_up_task_mgr::on_chunk_progress(django_post_chunk_handler* handler,
                                       uint64_t bytes) {
  chunk_sender* sender = sender_by_id(handler);
  if (!sender || !sender->task())
    return;
  // Looked up by key so that late progress for a task no longer listed is ignored, by the speed
  // meter as well as by the task.
  uploading_file_state* task = find_task(sender->task()->task_key());
  if (!task)
    return;
  meter_->add_bytes(static_cast<uint32_t>(bytes));
  task->add_sent(static_cast<uint32_t>(bytes), false);
}

void io_up_task_mgr::on_multipart_progress(
    const std::vector<upload_file_record*>&,
    uint64_t bytes) {
  // The batch sender reports per task (on_batch_progress).
  meter_->add_bytes(static_cast<uint32_t>(bytes));
}

void io_up_task_mgr::on_batch_progress(
    const std::vector<uploading_file_state*>& tasks,
    uint64_t bytes) {
  if (!tasks.empty()) {
    // The request's bytes are split evenly: 1000 bytes over three tasks give 333 each, while the
    // meter below takes the full 1000. A file of 500 bytes with 400 done is credited only the 100
    // it has left.
    const uint64_t share = bytes / tasks.size();
    for (uploading_file_state* task : tasks) {
      if (find_task(task->task_key()) != task)
        continue;
      // The request also carries the parts' headers: a file is never
      // credited more than its size over all the reports of its batch.
      const uint64_t done = task->progress().bytes_done;
      const uint64_t left = done < task->size ? task->size - done : 0;
      task->add_sent(static_cast<uint32_t>(std::min(share, left)), false);
    }
  }
  meter_->add_bytes(static_cast<uint32_t>(bytes));
}

void io_up_task_mgr::on_batch_written(const void* id) {
  if (batch_ && batch_->id() == id)
    read_ahead_waiting_files();
}

void io_up_task_mgr::read_ahead_waiting_files() {
  // Moving the list out first means it is read at most once. If uploads are paused or suspended by
  // now, the list is dropped, not parked again.
  std::unique_ptr<std::vector<read_ahead_file>> files =
      std::move(ahead_waiting_);
  if (files && !paused_ && run_state_ == kRunning)
    read_ahead(*files);
}

void io_up_task_mgr::sample_speed() {
  upload_speed_ = meter_->get_speed();
  for (uploading_file_state* task : tasks_) {
    if (!task->is_cancelled())
      task->current_speed();
  }
}

// ---- tasks and the pool

uploading_file_state* io_up_task_mgr::find_task(const std::string& key) const {
  // Returns the first task with the key. Another task may have come in under the same key, which
  // is why callers holding a task compare the result with their own pointer instead of testing for
  // null.
  for (uploading_file_state* task : tasks_) {
    if (task->task_key() == key)
      return task;
  }
  return nullptr;
}

void io_up_task_mgr::remove_task(const std::string& key) {
  auto it = std::find_if(
      tasks_.begin(), tasks_.end(),
      [&](uploading_file_state* t) { return t->task_key() == key; });
  if (it != tasks_.end())
    tasks_.erase(it);
}

size_t io_up_task_mgr::busy_handlers() const {
  return static_cast<size_t>(
      std::count_if(chunks_.begin(), chunks_.end(),
                    [](const auto& s) { return s->is_busy(); }));
}

// Nothing reserves the sender returned: until send_head makes it busy, a second call can return
// the same one. The caller should therefore start its block before asking again.
chunk_sender* io_up_task_mgr::acquire_sender() {
  for (const auto& s : chunks_) {
    if (!s->is_busy())
      return s.get();
  }
  // A negative limit is raised to 0 before the cast, since as size_t it would be huge and let the
  // pool grow without end.
  if (chunks_.size() < static_cast<size_t>(std::max(max_handlers_, 0))) {
    chunks_.push_back(make_chunk_(host_, port_));
    return chunks_.back().get();
  }
  return nullptr;
}

chunk_sender* io_up_task_mgr::sender_by_id(const void* id) const {
  for (const auto& s : chunks_) {
    if (s->id() == id)
      return s.get();
  }
  return nullptr;
}

// Over the limit, every idle sender goes, not just the surplus: with a limit of 4 and six senders,
// three of them busy, three remain and acquire_sender makes another on demand. A sender pointer
// may be dead after this call, so the outcome handlers make it last.
void io_up_task_mgr::trim_pool() {
  if (chunks_.size() <= static_cast<size_t>(std::max(max_handlers_, 0)))
    return;
  chunks_.erase(std::remove_if(chunks_.begin(), chunks_.end(),
                               [](const auto& s) { return !s->is_busy(); }),
                chunks_.end());
}

bool io_up_task_mgr::add_task(uploading_file_state* task) {
  // No further block is read while one still waits in ready(), which limits how much file content
  // a task holds in memory.
  if (task->blocks_to_read.empty() || !task->ready().empty())
    return false;
  bool locked = false;
  int32_t error = 0;
  if (!task->read_next_block(&locked, task->local_path(), &error, this))
    read_failed(task, locked, error);
  return false;
}

void io_up_task_mgr::read_failed(uploading_file_state* task,
                                 bool locked,
                                 int32_t error) {
  // The task leaves the list before start_pending runs, so the senders freed by cancel_requests go
  // to other files. The post comes last because the receiver may then do as it likes with the
  // task.
  remove_task(task->task_key());
  cancel_requests(task, 0);
  start_pending();
  task->set_read_error(true);
  const bool not_found = error == uploading_file_state::READ_NOT_FOUND;
  post([task, locked, not_found](upload_task_results* r) {
    r->OnReadFileError(task, locked, not_found);
  });
}

void io_up_task_mgr::start_next_block(uploading_file_state* task) {
  take_and_start(task);
}

bool io_up_task_mgr::take_and_start(uploading_file_state* task) {
  block_item* block = task->take_ready();
  if (!block)
    return false;
  return start_block(task, block);
}

// False means the block was not sent and was put back with finish_block, the same way stop_all
// puts back a stopped one. During a pause the task is also marked interrupted for
// restart_interrupted; with no free sender it keeps its state and waits for a later start_pending.
bool io_up_task_mgr::start_block(uploading_file_state* task,
                                 block_item* block) {
  const int32_t index = block->get_index();
  if (paused_) {
    task->set_request_state(uploading_file_state::REQ_INTERRUPTED);
    task->finish_block(index, uploading_file_state::kNoChange, false, false,
                       true);
    return false;
  }
  chunk_sender* sender = acquire_sender();
  if (!sender) {
    task->finish_block(index, uploading_file_state::kNoChange, false, false,
                       true);
    return false;
  }
  // A retry of a recorded failure clears the record; only a first attempt
  // counts as a block sent.
  bool retry = false;
  // failed_blocks_ maps a block's hash to the files it failed in, so equal blocks of two files are
  // told apart. If the block failed in files A and B, a retry for A leaves only B listed, and the
  // retry for B removes the entry.
  auto it = failed_blocks_.find(
      hex_encode_lower(block->get_hash().data(), block->get_hash().size()));
  if (it != failed_blocks_.end()) {
    const std::string file = hex_encode_lower(block->get_file_gcid().data(),
                                              block->get_file_gcid().size());
    auto listed = std::find(it->second.begin(), it->second.end(), file);
    if (listed != it->second.end()) {
      retry = true;
      it->second.erase(listed);
      if (it->second.empty())
        failed_blocks_.erase(it);
    }
  }
  if (!retry)
    statistic_upload::GetInstance()->count_send();
  sender->send_head(*block, task);
  // The count is raised before add_task reads on. A failed read there ends the whole task, and its
  // cancel_requests also stops the request just started.
  task->set_in_flight_count(task->in_flight_count() + 1);
  task->set_request_state(uploading_file_state::REQ_RUNNING);
  add_task(task);
  return true;
}

void io_up_task_mgr::start_pending() {
  // A start may end a task (a failed read), so walk a copy.
  const std::vector<uploading_file_state*> tasks = tasks_;
  for (uploading_file_state* task : tasks) {
    if (find_task(task->task_key()) != task)
      continue;
    // Tasks are served in list order, each up to the limit per file: with a limit of 4 and one
    // block in flight, up to three more start. The loop also ends when no read block is ready or
    // no sender is free.
    while (task->in_flight_count() < max_per_file_ &&
           !task->blocks_to_read.empty() && take_and_start(task)) {
    }
  }
}

void io_up_task_mgr::restart_interrupted() {
  run_state_ = kRunning;
  std::vector<uploading_file_state*> small;
  const std::vector<uploading_file_state*> tasks = tasks_;
  for (uploading_file_state* task : tasks) {
    if (task->request_state() != uploading_file_state::REQ_INTERRUPTED)
      continue;
    // Small files are gathered to go out together in one batch request; a larger file starts a
    // block of its own here, and start_pending below then fills the tasks up to their limit.
    if (task->size <= kSmallFileMax) {
      if (small.size() <= kBatchMax)
        small.push_back(task);
    } else {
      take_and_start(task);
    }
  }
  if (!small.empty())
    start_batch(small);
  start_pending();
}

void io_up_task_mgr::stop_all() {
  ahead_.clear();
  ahead_waiting_.reset();
  for (uploading_file_state* task : tasks_) {
    // A large file may be on several senders, so each sender is compared with each task. Every
    // stopped block goes back to its task, and the count is lowered once for each.
    for (const auto& s : chunks_) {
      if (!s->is_busy() || !s->task() ||
          s->task()->task_key() != task->task_key())
        continue;
      const uint64_t sent = s->take_bytes_sent();
      task->finish_block(s->block().get_index(), sent, false, false, true);
      s->stop();
      lower_in_flight(task);
    }
    // Set even for tasks with nothing in flight: restart_interrupted skips a task in any other
    // state.
    task->set_request_state(uploading_file_state::REQ_INTERRUPTED);
  }
  if (batch_ && batch_->is_busy()) {
    // A batched file has a single block, so the front of its in-flight list is the one to put
    // back.
    for (uploading_file_state* task : batch_->tasks()) {
      if (!task->in_flight().empty())
        task->finish_block(task->in_flight().front()->get_index(),
                           uploading_file_state::kNoChange, false, false, true);
    }
    batch_->stop();
  }
}

// Stops every busy sender of the task. Code 0 marks a cancellation and records no failure; any
// other code is recorded for each stopped block. The in-flight count is left as it is, since all
// callers are ending the task. The result is true only when exactly one request was stopped.
bool io_up_task_mgr::cancel_requests(uploading_file_state* task, int64_t code) {
  int found = 0;
  for (const auto& s : chunks_) {
    if (!s->is_busy() || s->task() != task)
      continue;
    ++found;
    s->stop();
    s->forget_task();
    const uint64_t sent = s->take_bytes_sent();
    task->finish_block(s->block().get_index(), sent, true, false, false);
    if (code != 0)
      record_failure(s->block(), code);
  }
  return found == 1;
}

void io_up_task_mgr::record_failure(const block_item& block, int64_t code) {
  statistic_upload::GetInstance()->add_failure(static_cast<int32_t>(code));
  const std::string hash =
      hex_encode_lower(block.get_hash().data(), block.get_hash().size());
  const std::string file = hex_encode_lower(block.get_file_gcid().data(),
                                            block.get_file_gcid().size());
  // The statistics count each failure, while the list names a file once: two failures of one block
  // in one file add two counts and one entry.
  std::list<std::string>& files = failed_blocks_[hash];
  if (std::find(files.begin(), files.end(), file) == files.end())
    files.push_back(file);
}

// A task can be on chunk senders, in the running batch, or in neither, and each case is ended
// differently. Afterwards the paths meet: the task loses its read blocks, leaves the list, and is
// handed back by the post at the end.
void io_up_task_mgr::cancel_task(uploading_file_state* task) {
  chunk_sender* serving = nullptr;
  for (const auto& s : chunks_) {
    if (s->is_busy() && s->task() == task) {
      serving = s.get();
      break;
    }
  }
  if (serving) {
    const uint64_t sent = serving->take_bytes_sent();
    task->finish_block(serving->block().get_index(), sent, true, false, false);
    serving->stop();
    serving->forget_task();
    // The loop above stopped at the first sender found; this stops the others that carry blocks of
    // the same file.
    cancel_requests(task, 0);
  } else if (batch_ && batch_->is_busy() &&
             std::find(batch_->tasks().begin(), batch_->tasks().end(), task) !=
                 batch_->tasks().end()) {
    // The batch goes on without it; its outcome clears the batch mark.
    batch_->remove_task(task);
  } else if (!batch_outcome_pending(task)) {
    // Clears the dispatcher's batch mark; never while a batch still owes its
    // own outcome, or a second batch would land on the busy sender.
    post([](upload_task_results* r) { r->on_batch_finished(); });
  }
  task->clear_ready();
  task->set_request_state(uploading_file_state::REQ_CANCELLED);
  remove_task(task->task_key());
  if (!paused_)
    start_pending();
  post([task](upload_task_results* r) { r->on_task_cancelled(task); });
}

bool io_up_task_mgr::batch_outcome_pending(
    const uploading_file_state* leaving) const {
  if (batch_ && batch_->is_busy())
    return true;
  // Small tasks of a stopped batch are sent again by the restart, whose
  // outcome clears the mark.
  return std::any_of(tasks_.begin(), tasks_.end(), [&](const auto* t) {
    // The task being cancelled is still in tasks_ at this point. Without leaving it out, the last
    // interrupted small file would count itself as pending, and its cancellation would not clear
    // the batch mark.
    return t != leaving && t->size <= kSmallFileMax &&
           t->request_state() == uploading_file_state::REQ_INTERRUPTED;
  });
}

bool io_up_task_mgr::check_cancel_task(uploading_file_state* task) {
  // Looks for a cancel request between two blocks. After true the task has been handed back, and
  // the caller must return without using it.
  if (!task->is_cancelled())
    return false;
  cancel_requests(task, 0);
  remove_task(task->task_key());
  start_pending();
  post([task](upload_task_results* r) { r->on_task_cancelled(task); });
  return true;
}

// ---- block outcomes

void io_up_task_mgr::notify_send_block_success(chunk_sender* sender) {
  // A sender without a task was stopped by a cancellation or an earlier outcome, so there is
  // nothing to credit. The block index is copied below before the sender lets go of its task.
  uploading_file_state* owner = sender->task();
  if (!owner) {
    trim_pool();
    return;
  }
  const int32_t index = sender->block().get_index();
  sender->stop();
  sender->forget_task();
  uploading_file_state* task = find_task(owner->task_key());
  if (task != owner) {
    trim_pool();
    return;
  }
  task->drop_in_flight(index);
  lower_in_flight(task);
  // With blocks 0 and 1 in flight and none left to read, the outcome of block 1 starts nothing and
  // leaves the task listed; that of block 0 then finds all lists empty and reports the file. A
  // cancel is looked at only while blocks are left.
  if (has_blocks_left(task)) {
    if (check_cancel_task(task))
      return;
    if (!task->ready().empty() || !task->blocks_to_read.empty())
      take_and_start(task);
  } else {
    remove_task(task->task_key());
    start_pending();
    post([task](upload_task_results* r) { r->on_blocks_sent(task); });
  }
  trim_pool();
}

void io_up_task_mgr::msg_upload_error(chunk_sender* sender, int64_t code) {
  uploading_file_state* owner = sender->task();
  if (!owner)
    return;
  const int32_t index = sender->block().get_index();
  sender->stop();
  sender->forget_task();
  uploading_file_state* task = find_task(owner->task_key());
  if (task == owner) {
    lower_in_flight(task);
    const uint64_t sent = sender->take_bytes_sent();
    // Worked out before finish_block, which changes the task's block lists.
    const bool in_flight =
        std::any_of(task->in_flight().begin(), task->in_flight().end(),
                    [&](const auto& b) { return b->get_index() == index; });
    // The block goes back and is tried again at once, without raising the task's failure count.
    // OnHandlerMessage has already recorded the failure, so the new attempt is not counted as
    // another block sent.
    if (code == kResend) {
      task->finish_block(index, sent, false, true, false);
      take_and_start(task);
    } else {
      task->finish_block(index, sent, true, false, false);
      // A failure of a block no longer in flight does not end the task, which goes on with its
      // next block. Otherwise one failed block ends the attempt for the whole file: its other
      // requests are stopped and recorded under the same code.
      if (!in_flight) {
        take_and_start(task);
      } else {
        task->state_time = platform::tick_count();
        ++task->failure_count;
        cancel_requests(task, code);
        remove_task(task->task_key());
        start_pending();
        // The task is the dispatcher's again once posted: count first.
        const bool rehash =
            code == kRehash && ++task->failure_mark > kRehashAfter;
        // The path is built before the first post, since the task may not be read after it. A
        // rehash is asked for once kRehash failures have raised failure_mark past kRehashAfter.
        const std::string path = rehash_path(*task);
        // The id is copied because trim_pool below may destroy the sender before the posted call
        // runs.
        const void* id = sender->id();
        post([task, id](upload_task_results* r) {
          r->on_upload_error(task, id);
        });
        if (rehash)
          post([path](upload_task_results* r) { r->request_rehash(path); });
      }
    }
  }
  trim_pool();
}

void io_up_task_mgr::upload_capa_not_enough(chunk_sender* sender) {
  uploading_file_state* owner = sender->task();
  if (!owner)
    return;
  const int32_t index = sender->block().get_index();
  sender->stop();
  sender->forget_task();
  uploading_file_state* task = find_task(owner->task_key());
  if (task != owner)
    return;
  lower_in_flight(task);
  task->finish_block(index, sender->take_bytes_sent(), true, false, false);
  // Short capacity ends the task without raising its failure count, and unlike the other endings
  // it does not call start_pending, so no other file's block is started from here.
  task->state_time = platform::tick_count();
  cancel_requests(task, kCapacityShort);
  remove_task(task->task_key());
  const void* id = sender->id();
  post([task, id](upload_task_results* r) { r->on_capacity_short(task, id); });
}

// ---- batches

void io_up_task_mgr::read_ahead(const std::vector<read_ahead_file>& files) {
  // A file named again keeps what was read for it.
  std::map<std::string, read_ahead_block> before = std::move(ahead_);
  ahead_.clear();
  for (const read_ahead_file& f : files) {
    // Empty files, files above the small-file limit and names already taken in are passed over. A
    // file that fails to open or read is skipped silently too, because read_batch_block falls back
    // to reading it in the usual way.
    if (f.length == 0 || f.length > kSmallFileMax || ahead_.count(f.local_path))
      continue;
    const auto kept = before.find(f.local_path);
    // What was read before is kept when its length equals the one now asked for; otherwise the
    // file is read anew.
    if (kept != before.end() && kept->second.bytes.size() == f.length) {
      ahead_.emplace(f.local_path, std::move(kept->second));
      continue;
    }
    std::unique_ptr<platform::readable_file> file;
    if (platform::current_file_system().open_for_read(f.local_path, &file) !=
        platform::kErrorSuccess)
      continue;
    read_ahead_block block;
    block.bytes.resize(static_cast<size_t>(f.length));
    // A file shorter than announced gives fewer bytes than asked for, and the partial block is
    // thrown away.
    size_t got = 0;
    if (file->read_at(0, block.bytes.data(), block.bytes.size(), &got) !=
            platform::kErrorSuccess ||
        got != block.bytes.size())
      continue;
    uint8_t digest[md5_context::digest_size];
    md5_context::digest_of(block.bytes.data(), block.bytes.size(), digest);
    block.md5.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    ahead_.emplace(f.local_path, std::move(block));
  }
}

bool io_up_task_mgr::read_batch_block(uploading_file_state* task,
                                      bool* locked,
                                      int32_t* error) {
  const auto it = ahead_.find(task->local_path());
  if (it != ahead_.end()) {
    // Taken out of the map before use, so the bytes serve one attempt. If take_next_block turns
    // them down, the file is read again from disk.
    read_ahead_block block = std::move(it->second);
    ahead_.erase(it);
    *locked = false;
    if (task->take_next_block(block.md5, &block.bytes))
      return true;
  }
  return task->read_next_block(locked, task->local_path(), error, nullptr);
}

void io_up_task_mgr::add_multipart_task(
    std::vector<uploading_file_state*> list) {
  std::vector<uploading_file_state*> batch;
  for (uploading_file_state* task : list) {
    bool locked = false;
    int32_t error = 0;
    if (!read_batch_block(task, &locked, &error)) {
      // One unreadable file is handed back by itself and the others stay in the batch.
      read_failed(task, locked, error);
      continue;
    }
    // The file part is named after the file.
    const std::u16string& path = task->path.str();
    // "/a/b.jpg" gives "b.jpg"; a path without a slash is used whole.
    const size_t slash = path.find_last_of(u'/');
    std::string name;
    platform::utf16_to_code_page(
        platform::kCodePageAnsi,
        slash == std::u16string::npos ? path : path.substr(slash + 1), &name);
    task->ready().back()->set_file_name(name);
    batch.push_back(task);
  }
  // What this batch did not take was named for it alone.
  ahead_.clear();
  // With no request sent no outcome will arrive, so the dispatcher's batch mark has to be cleared
  // from here.
  if (batch.empty()) {
    post([](upload_task_results* r) { r->on_batch_finished(); });
    return;
  }
  start_batch(batch);
}

void io_up_task_mgr::start_batch(
    const std::vector<uploading_file_state*>& list) {
  std::vector<uploading_file_state*> files;
  std::vector<block_item> blocks;
  for (uploading_file_state* task : list) {
    if (paused_) {
      task->set_request_state(uploading_file_state::REQ_INTERRUPTED);
      continue;
    }
    task->set_request_state(uploading_file_state::REQ_RUNNING);
    files.push_back(task);
    if (block_item* block = task->take_ready())
      blocks.push_back(*block);
  }
  // Paused, every task waits for the restart, which sends them as a new
  // batch: an empty request would only keep the sender busy.
  if (files.empty())
    return;
  // Made on first use and then kept for later batches. There is only one batch sender, so a new
  // batch may start only after the last one has ended or been stopped.
  if (!batch_)
    batch_ = make_batch_(host_, port_);
  batch_->send(files, blocks);
}

void io_up_task_mgr::notify_upload_multi_file_success() {
  // A copy taken before stop(), so the loop does not depend on what the sender keeps afterwards.
  const std::vector<uploading_file_state*> files = batch_->tasks();
  batch_->stop();
  std::vector<uploading_file_state*> stored;
  stored.reserve(files.size());
  for (uploading_file_state* task : files) {
    if (find_task(task->task_key()) != task)
      continue;
    // The index is 0 because a batched file consists of one block. Files cancelled while the
    // request ran are no longer listed and were skipped above.
    task->drop_in_flight(0);
    lower_in_flight(task);
    remove_task(task->task_key());
    start_pending();
    stored.push_back(task);
  }
  post([stored = std::move(stored)](upload_task_results* r) {
    r->on_batch_stored(stored);
  });
  // A sender that did not say its request was written: the files named
  // for the next batch are read while the outcome is taken in.
  read_ahead_waiting_files();
}

// The request fails as a whole, so each file still listed is handed back with its failure count
// raised. The files parked for reading ahead are dropped, where a success would read them.
void io_up_task_mgr::notify_upload_multi_file_error(int64_t code) {
  const std::vector<uploading_file_state*> files = batch_->tasks();
  batch_->stop();
  const void* id = batch_->id();
  ahead_waiting_.reset();
  for (uploading_file_state* task : files) {
    if (find_task(task->task_key()) != task)
      continue;
    lower_in_flight(task);
    task->finish_block(0, uploading_file_state::kNoChange, true, false, false);
    task->state_time = platform::tick_count();
    ++task->failure_count;
    cancel_requests(task, code);
    remove_task(task->task_key());
    start_pending();
    post([task, id](upload_task_results* r) { r->on_upload_error(task, id); });
  }
  // Posted after the errors of the single files, so the batch mark is cleared once they have been
  // reported.
  post([](upload_task_results* r) { r->on_batch_finished(); });
}

// ---- from elsewhere

void io_up_task_mgr::restart() {
  if (run_state_ == kNotStarted || tasks_.empty())
    return;
  // Puts every running block back and marks all tasks interrupted, the state from which the next
  // call sends them again.
  stop_all();
  restart_interrupted();
}

void io_up_task_mgr::shutdown() {
  // The timers go first, then the senders and the connections they share. The tasks are neither
  // deleted nor reported, since the list only points to them. Back in kNotStarted, the manager
  // ignores messages until another kStart.
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
  chunks_.clear();
  batch_.reset();
  ahead_.clear();
  ahead_waiting_.reset();
  // The senders are gone: nothing takes a kept connection any more.
  connections_->clear();
  for (uploading_file_state* task : tasks_)
    task->clear_ready();
  tasks_.clear();
  run_state_ = kNotStarted;
}

}  // namespace engine
