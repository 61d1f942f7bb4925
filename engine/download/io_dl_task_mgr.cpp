/*
 * Runs the network thread's downloads: a table of items by path hash and a list of batches, where
 * an item or batch being fetched has its own task. HandleSyncMessage starts, cancels, pauses and
 * resumes; a finished task comes back through notify_download_complete or
 * notify_batch_dl_complete, and links_ carries the outcome to the sync thread. A task's stop()
 * answers true when it ended at once and false when a completion will follow, and the item's state
 * then records what that completion has to do. The table doesn't own the items, but an item with a
 * task holds one reference that must be released when the task is taken off it.
 */
#include "engine/download/io_dl_task_mgr.h"

#include <algorithm>
#include <memory>

#include "engine/database/path_key.h"
#include "engine/download/batch_tiny_dl_item.h"
#include "engine/download/dl_file_item_ex.h"
#include "engine/download/do_dl_handler.h"
#include "engine/download/download_task.h"
#include "engine/download/neutral_io_dl_task_links.h"

namespace engine {

download_task::~download_task() = default;
io_dl_task_links::~io_dl_task_links() = default;

namespace {

// Stands in until set_links is called and again after set_links(nullptr), so links_ is never null
// and its users needn't check.
io_dl_task_links& standalone() {
  static neutral_io_dl_task_links links;
  return links;
}

// notify_download_complete looks the item up by its task's item_text, so that text has to equal
// this key or the completion would miss its item.
std::string item_key(const dl_file_item_ex& item) {
  return make_path_hash(item.path());
}

}  // namespace

io_dl_task_mgr::io_dl_task_mgr() : links_(&standalone()) {}

io_dl_task_mgr::~io_dl_task_mgr() = default;

void io_dl_task_mgr::set_links(io_dl_task_links* links) {
  links_ = links ? links : &standalone();
}

void io_dl_task_mgr::start() {
  state_ = RUNNING;
  // A stop took the frame's timers with it.
  progress_ticking_ = false;
}

// The first test relies on the quitting states having higher values than the running and suspended
// ones. Kind 1 hands over a heap path that is freed here; the item of kind 0 and the batch of kind
// 6 are only borrowed.
void io_dl_task_mgr::HandleSyncMessage(int kind, void* payload) {
  if (state_ >= QUITTING) {
    // A cancel's path is this side's to free even when it is ignored.
    if (kind == 1)
      delete static_cast<server_path*>(payload);
    return;
  }
  switch (kind) {
    case 0: {
      auto* item = static_cast<dl_file_item_ex*>(payload);
      if (links_->has_token()) {
        start_item(item, false);
        return;
      }
      // No token: the start fails now and the queue's dispatch retries it;
      // the frame thread never waits for a renewal.
      const std::string key = item_key(*item);
      items_.remove(key);
      links_->post_refused(key, item->get_file().size);
      return;
    }
    case 1: {
      std::unique_ptr<server_path> path(static_cast<server_path*>(payload));
      cancel_task(*path);
      return;
    }
    // Suspension is kept in state_ and the user-independent kinds 4 and 5 keep theirs in paused_.
    // The state is set even with an empty table, so that kind 3 knows there is something to lift.
    case 2:
      state_ = SUSPENDED;
      if (!items_.empty())
        pause_all();
      return;
    case 3:
      if (state_ == SUSPENDED)
        resume_all();
      return;
    case 4:
      paused_ = true;
      pause_all();
      return;
    // During a suspension this only clears paused_; the transfers wait for kind 3 to start them
    // again.
    case 5:
      paused_ = false;
      if (!items_.empty() && state_ != SUSPENDED)
        resume_all();
      return;
    case 6:
      add_batch(static_cast<batch_tiny_dl_item*>(payload));
      return;
    case 7:
      // The client quits right after; nothing is cancelled here, so the
      // journal keeps the cloud versions for the account's next sign-in.
      signed_out_ = true;
      return;
    default:
      return;
  }
}

dl_task_params io_dl_task_mgr::build_params(const dl_file_item_ex& item) {
  return build_dl_task_params(item, links_->download_host(), links_->account(),
                              links_->lan_base_for_kind(item.kind()));
}

// A second start for a key already in the table is ignored unless force is set, which the restart
// paths use after taking the old task off the item. With force the put finds the key present and
// replaces the value in place, so the item keeps its position.
void io_dl_task_mgr::start_item(dl_file_item_ex* item, bool force) {
  const std::string key = item_key(*item);
  if (items_.contains(key) && !force)
    return;
  item->set_state(ITEM_DOWNLOADING);
  items_.put(key, item);
  tick_progress();
  download_task* task = links_->create_task();
  if (!task) {
    items_.remove(key);
    links_->post_refused(key, item->get_file().size);
    return;
  }
  ++started_;
  // Set before start, because refuse_start finds the task to release through the item.
  item->set_task(task);
  if (!task->start(build_params(*item)))
    refuse_start(item, key);
}

void io_dl_task_mgr::refuse_start(dl_file_item_ex* item,
                                  const std::string& key) {
  // No completion follows a start that failed: the item would wait
  // forever. Its queue item goes back to READY and the dispatch retries.
  download_task* task = item->task();
  // The item leaves the table before its task is stopped, so a completion raised by that stop
  // would find no item and couldn't finish it a second time.
  item->set_task(nullptr);
  items_.remove(key);
  if (task) {
    task->stop();
    task->release_task();
    task->Release();
  }
  links_->post_refused(key, item->get_file().size);
}

// Reuses the task the item already holds, so no reference changes hands. The parameters are built
// anew, which picks up a host or account that changed since the first start.
void io_dl_task_mgr::restart_item(dl_file_item_ex* item, download_task* task) {
  const dl_task_params params = build_params(*item);
  item->set_state(ITEM_DOWNLOADING);
  ++started_;
  if (!task->start(params))
    refuse_start(item, item_key(*item));
}

void io_dl_task_mgr::add_batch(batch_tiny_dl_item* batch) {
  download_task* task = links_->create_task();
  if (!task) {
    batch->state = batch_tiny_dl_item::FAILED;
    links_->post_batch_reply(batch, nullptr, 0);
    return;
  }
  // Listed and linked to its task before the start, because notify_batch_dl_complete finds a batch
  // by comparing task pointers.
  batches_.push_back(batch);
  tick_progress();
  batch->task = task;
  // A false answer must mean that no completion was reported: a completion takes the batch off the
  // list, and the erase below needs it to be there.
  if (!task->start_batch(batch)) {
    // Fetched file by file instead.
    batches_.erase(std::find(batches_.begin(), batches_.end(), batch));
    batch->task = nullptr;
    batch->state = batch_tiny_dl_item::FAILED;
    task->release_task();
    task->Release();
    links_->post_batch_reply(batch, nullptr, 0);
  }
}

// A path without a running item is ignored. When the stop is immediate everything ends here;
// otherwise the item stays in the table as ITEM_CANCELLING, and its completion discards the data
// and reports it.
void io_dl_task_mgr::cancel_task(const server_path& path) {
  const std::string key = make_path_hash(path);
  dl_file_item_ex* item = nullptr;
  if (!items_.find(key, &item) || !item->task())
    return;
  download_task* task = item->task();
  links_->release_gcid(task->params().gcid);
  if (task->stop()) {
    items_.remove(key);
    // Cancelled for good (the cloud file went or changed, the path left the
    // sync, the user cancelled): nothing of it is continued later.
    task->discard();
    task->release_task();
    item->set_task(nullptr);
    task->Release();
    // Last: the sync thread frees the item once it hears of it.
    links_->post_file_done(path);
  } else {
    item->set_state(ITEM_CANCELLING);
  }
}

void io_dl_task_mgr::pause_all() {
  // Paused (3) when the stop was immediate, pause asked (4) otherwise.
  stop_all(ITEM_PAUSED);
}

// True when no item is left to wait for, which includes an empty table and items without a task.
// For a stop that takes time the state is s + 1, so each state passed in must be followed directly
// by its "asked" form: a pause gives 3 when done and 4 when asked.
bool io_dl_task_mgr::stop_all(int s) {
  bool all = true;
  for (auto* n = items_.head(); n; n = n->next) {
    dl_file_item_ex* item = n->value;
    download_task* task = item->task();
    if (!task)
      continue;
    links_->release_gcid(task->params().gcid);
    if (task->stop()) {
      item->set_state(s);
    } else {
      item->set_state(s + 1);
      all = false;
    }
  }
  return all;
}

// Paused items go on with their own task, while items left at ITEM_STOPPED get a new one. An item
// still at ITEM_PAUSING is not collected: once its stop completes with paused_ cleared,
// notify_download_complete posts the restart itself.
void io_dl_task_mgr::resume_all() {
  state_ = RUNNING;
  // Collected first: a start that fails takes its item out of the table.
  std::vector<dl_file_item_ex*> paused, again;
  for (auto* n = items_.head(); n; n = n->next) {
    dl_file_item_ex* item = n->value;
    if (!item->task())
      continue;
    if (item->state() == ITEM_PAUSED)
      paused.push_back(item);
    else if (item->state() == ITEM_STOPPED)
      again.push_back(item);
  }
  for (dl_file_item_ex* item : paused)
    restart_item(item, item->task());
  for (dl_file_item_ex* item : again) {
    release_task(item->task());
    item->set_task(nullptr);
    start_item(item, true);
  }
}

// Items that stop at once are started again here on new tasks; the slower ones follow from their
// completion. Under a pause nothing is started, and the stopped items wait as ITEM_STOPPED until
// resume_all collects them.
void io_dl_task_mgr::restart_transfers() {
  if (!items_.empty())
    stop_all(ITEM_STOPPED);
  if (paused_)
    return;
  // Collected before anything starts, since a refused start removes its node from the table being
  // walked.
  std::vector<dl_file_item_ex*> again;
  for (auto* n = items_.head(); n; n = n->next) {
    if (n->value->state() == ITEM_STOPPED && n->value->task())
      again.push_back(n->value);
  }
  for (dl_file_item_ex* item : again) {
    release_task(item->task());
    item->set_task(nullptr);
    start_item(item, true);
  }
}

void io_dl_task_mgr::on_lan_state(bool available) {
  if (paused_ || state_ != RUNNING)
    return;
  for (auto* n = items_.head(); n; n = n->next) {
    if (n->value->task())
      n->value->task()->set_lan_enabled(available);
  }
}

// A task that can't stop at once is parked in pending_ with its reference, as letting it go now
// could destroy it in the middle of its work. stop() releases what is parked. Callers must take
// the task off its item themselves.
void io_dl_task_mgr::release_task(download_task* task) {
  links_->release_gcid(task->params().gcid);
  if (task->stop()) {
    task->release_task();
    task->Release();
  } else {
    pending_.push_back(task);
  }
}

// Sums the speeds in 64 bits, so many 32-bit values can't overflow the total.
void io_dl_task_mgr::on_progress_tick() {
  uint64_t total = 0;
  for (auto* n = items_.head(); n; n = n->next) {
    download_task* task = n->value->task();
    if (!task)
      continue;
    uint64_t received = 0;
    uint32_t speed = 0;
    task->query_progress(&received, &speed);
    n->value->set_progress(static_cast<int>(speed), received);
    total += speed;
  }
  for (batch_tiny_dl_item* batch : batches_) {
    if (!batch->task)
      continue;
    uint64_t received = 0;
    uint32_t speed = 0;
    batch->task->query_progress(&received, &speed);
    // Relaxed stores are enough for display figures, but a reader may see the new speed together
    // with the old byte count.
    batch->speed.store(speed, std::memory_order_relaxed);
    batch->received.store(received, std::memory_order_relaxed);
    total += speed;
  }
  set_total_download_speed(total);
  // Checked after the total is published, so the tick that follows the last transfer still sets
  // the speed to 0 before the timer is stopped.
  if (items_.empty() && batches_.empty()) {
    progress_ticking_ = false;
    links_->run_progress_tick(false);
  }
}

// The flag keeps a timer that is already running from being set again with each new item, which
// would put off its next tick.
void io_dl_task_mgr::tick_progress() {
  if (progress_ticking_)
    return;
  progress_ticking_ = true;
  links_->run_progress_tick(true);
}

// Null stands for both an unknown key and an item that has no task at the moment.
download_task* io_dl_task_mgr::find_task(const std::string& key) const {
  dl_file_item_ex* item = nullptr;
  return items_.find(key, &item) ? item->task() : nullptr;
}

local_path io_dl_task_mgr::data_path(download_task* task) const {
  const dl_task_params& p = task->params();
  if (dl_data_in_block_cache(p.target_path, p.to_cache, p.file_size)) {
    std::u16string folder = links_->block_cache_folder().str();
    if (!folder.empty() && folder.back() != u'/')
      folder += u'/';
    // The id is widened one char at a time, which fits plain ASCII ids: folder "/cache" and id
    // "ab12" give "/cache/ab12".
    return local_path(folder + std::u16string(p.gcid.begin(), p.gcid.end()));
  }
  return task->partial_path();
}

void io_dl_task_mgr::notify_download_complete(download_task* task,
                                              int result,
                                              int code) {
  task->set_result(result, code);
  // A copy and not a reference: the key in it is still needed after release_task may have
  // destroyed the task.
  const dl_task_params params = task->params();
  if (state_ == QUIT_OVER) {
    if (signed_out_ && code != 0)
      task->discard();
    release_task(task);
    items_.remove(params.item_text);
    return;
  }
  // Worked out while the task is certain to be alive, for finish to hand to the item.
  const local_path data = data_path(task);
  dl_file_item_ex* item = nullptr;
  if (items_.find(params.item_text, &item)) {
    links_->post_server_error(params.item_text,
                              is_server_unavailable(result, code));
    const bool ok = code == 0;
    // The order matters: the LAN byte count is read before the task is released, the result is on
    // the item before the sync thread hears of it, and nothing touches the item after
    // post_file_done, because that thread may free it. During a quit no message is sent.
    auto finish = [&] {
      // After a sign-out a failed or stopped transfer keeps nothing (the
      // quit's too); a whole file is kept as usual.
      if (item->state() == ITEM_CANCELLING || (signed_out_ && !ok))
        task->discard();
      if (ok) {
        item->set_lan_received(task->lan_bytes());
        item->set_data_path(data);
      }
      item->set_result(result, code);
      item->set_task(nullptr);
      items_.remove(params.item_text);
      if (state_ != QUITTING)
        links_->post_file_done(item->path());
      release_task(task);
    };
    switch (item->state()) {
      case ITEM_DOWNLOADING:
      case ITEM_QUITTING:
      case ITEM_CANCELLING:
        finish();
        break;
      // A file that became whole before the stop took effect counts as finished; otherwise the old
      // task is dropped and a new one started.
      case ITEM_RESTARTING:
        if (ok) {
          finish();
        } else if (!paused_) {
          item->set_task(nullptr);
          release_task(task);
          start_item(item, true);
        }
        break;
      // A whole file wins over the pause here too. If the pause was lifted meanwhile, the item is
      // marked ITEM_STOPPED and the restart is posted, so the task isn't started again from inside
      // its own completion.
      case ITEM_PAUSED:
      case ITEM_PAUSING:
        if (ok) {
          finish();
        } else if (paused_) {
          item->set_state(ITEM_PAUSED);
        } else {
          item->set_state(ITEM_STOPPED);
          links_->post_restart(params.item_text, task);
        }
        break;
      default:
        break;
    }
  }
  // Reached when the last slow stop of a quit has come in; prepare_quit reports by itself when it
  // had nothing to wait for.
  if (state_ == QUITTING && items_.empty())
    report_stopped();
}

// The flag limits the callback to one call, as both prepare_quit and a late completion can get
// here.
void io_dl_task_mgr::report_stopped() {
  if (stopped_reported_)
    return;
  stopped_reported_ = true;
  links_->downloads_stopped();
}

void io_dl_task_mgr::on_restart_message(const std::string& key,
                                        download_task* task) {
  dl_file_item_ex* item = nullptr;
  // The state is checked again because time has passed in the queue: an item cancelled or already
  // resumed since then is no longer ITEM_STOPPED and isn't started twice.
  if (items_.find(key, &item) && item->state() == ITEM_STOPPED)
    restart_item(item, task);
}

void io_dl_task_mgr::notify_batch_dl_complete(download_task* task,
                                              void* data,
                                              uint32_t length,
                                              int result,
                                              int code) {
  task->set_result(result, code);
  auto it =
      std::find_if(batches_.begin(), batches_.end(),
                   [task](batch_tiny_dl_item* b) { return b->task == task; });
  // A task whose batch is no longer listed has no one to answer and is only released. The batch is
  // unlinked before the reply is posted, as the sync thread may take it over from then on.
  if (it != batches_.end()) {
    batch_tiny_dl_item* batch = *it;
    batches_.erase(it);
    batch->task = nullptr;
    links_->post_batch_reply(batch, data, length);
  }
  release_task(task);
}

// The state changes first, so from here on new messages from the sync thread are ignored. Items
// that stopped at once are let go in this loop; the others stay in the table until their
// completion removes them.
void io_dl_task_mgr::prepare_quit() {
  state_ = QUITTING;
  const bool all = stop_all(ITEM_QUIT);
  for (auto* n = items_.head(); n;) {
    dl_file_item_ex* item = n->value;
    if (item->state() == ITEM_QUIT && item->task()) {
      if (signed_out_)
        item->task()->discard();
      item->task()->release_task();
      item->task()->Release();
      item->set_task(nullptr);
      n = items_.remove_and_next(n);
    } else {
      n = n->next;
    }
  }
  if (all)
    report_stopped();
}

// The last step of a quit, which waits for no completion: running tasks are stopped and released
// whatever stop() answers. Clearing the table drops only its nodes, not the items. The tasks
// parked by release_task give back their references next, and connections_ is cleared after both
// groups are gone.
void io_dl_task_mgr::stop() {
  for (auto* n = items_.head(); n; n = n->next) {
    download_task* task = n->value->task();
    if (!task)
      continue;
    // After a sign-out nothing is kept, whichever way the quit ends; a
    // transfer still running (a hanging answer) as well: the task removes
    // its side files once its transfer object is let go of below.
    task->stop();
    if (signed_out_)
      task->discard();
    task->release_task();
    task->Release();
    n->value->set_task(nullptr);
  }
  items_.clear();
  for (download_task* task : pending_) {
    task->release_task();
    task->Release();
  }
  pending_.clear();
  connections_->clear();
}

}  // namespace engine
