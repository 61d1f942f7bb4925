/*
 * Brings cloud file versions that the journal marks as newer onto the disk, as single queue items
 * or, for small files, in tiny batches. add_downloads is the way in; a local check then looks for
 * the content on this machine, the dispatch starts transfers within the running limit and the free
 * space, and on_download_finished or on_batch_finished settles the result or sends the file back
 * to wait. An item's state word decides which step picks it up next. path_queue_ owns the items,
 * while content_queue_ points at the item that stands for a content hash. set_sync_root has to
 * come early, since it sets the cache and copy folders.
 */
#include "engine/download/download_task_manager.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_record.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/download/download_files.h"
#include "engine/download/download_queue_links.h"
#include "engine/download/neutral_download_queue_links.h"
#include "platform/base/location.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

// Passed as the bound of one timer_check_local run, so a long queue is checked over several ticks
// instead of holding the frame thread.
constexpr int64_t kLocalCheckBatch = 30;

// The gate for queueing: queue_path refuses an entry in another state. on_batch_finished asks
// again before it records a written file as the local version.
bool is_newer_cloud_version(const file_journal_entry& entry) {
  return entry.updated.state == 4 || entry.updated.state == 5;
}

// A negative size counts as 0. Cast directly, -1 would become 18446744073709551615 and upset the
// byte totals and the room check.
uint64_t updated_size(const file_journal_entry& entry) {
  return entry.updated.size < 0 ? 0 : static_cast<uint64_t>(entry.updated.size);
}

// The fallback behind links_, which therefore is never null and is called without a check
// throughout.
neutral_download_queue_links g_standalone;

}  // namespace

download_task_manager::download_task_manager() : links_(&g_standalone) {
  for (size_t i = 0; i < kCopyTasks; ++i)
    copy_tasks_.push_back(std::make_unique<asyn_copy_task>(this));
}

// Copies go first because the tasks were made with a pointer to this manager, then the timers,
// whose callbacks walk the queues freed below.
download_task_manager::~download_task_manager() {
  copy_tasks_.clear();  // stops running copies without a report
  move_timer_.stop();
  check_timer_.stop();
  dispatch_timer_.stop();
  // path_queue_ owns the items. content_queue_ holds borrowed pointers to the same ones, so it is
  // cleared without deleting anything.
  for (auto* n = path_queue_.head(); n; n = n->next)
    delete n->value;
  path_queue_.clear();
  content_queue_.clear();
  for (batch_tiny_dl_item* batch : batches_)
    delete batch;
}

download_task_manager* download_task_manager::GetInstance() {
  return engine_singleton<download_task_manager>::get();
}

// Null puts the standalone links back. The object stays the caller's and has to outlive its use
// here.
void download_task_manager::set_links(download_queue_links* links) {
  links_ = links ? links : &g_standalone;
}

void download_task_manager::set_journal(comp_tree* journal) {
  journal_ = journal;
}

// A journal given through set_journal wins; without one the engine's shared tree is used. Call
// this instead of reading journal_, which may be null.
comp_tree& download_task_manager::journal() const {
  return journal_ ? *journal_ : *comp_tree::GetInstance();
}

bool download_task_manager::get_entry(const server_path& path,
                                      file_journal_entry* entry) const {
  return journal().get_entry(path, entry);
}

bool download_task_manager::put_entry(const file_journal_entry& entry) {
  return journal().put_entry(entry);
}

// --- Queueing -------------------------------------------------------------

bool download_task_manager::add_downloads(
    std::vector<server_path>* paths,
    const std::vector<dl_destination>* destinations,
    bool no_batch) {
  // On return the caller's list holds the paths that were not dropped as already queued. A path
  // stays in it even if queue_path found no newer version, and the result is true in all cases.
  links_->report_download_event();
  if (!timers_started_)
    start_timers();
  const dl_destination plain;
  std::vector<server_path> kept;
  kept.reserve(paths->size());
  for (size_t i = 0; i < paths->size(); ++i) {
    const server_path& path = (*paths)[i];
    // Each path keeps its own record, whatever happened to the ones before.
    const dl_destination& destination =
        destinations && i < destinations->size() ? (*destinations)[i] : plain;
    // A path can have one item at most, so a queued one is either left as it is, when it already
    // fetches this version, or replaced.
    dl_file_item* queued = find_item(make_path_hash(path));
    if (queued) {
      file_journal_entry entry;
      if (!get_entry(path, &entry) ||
          queued->content_hash == entry.updated.fj_hash) {
        continue;  // nothing new: dropped from the caller's list
      }
      // Cancelling stops a running transfer or copy of the outdated version and lets a file
      // waiting for the same content take over. path refers to the caller's list, not to the item,
      // so it outlives the deletion.
      remove_item(queued, true);
      queue_path(path, plain, false);
    } else {
      queue_path(path, destination, destinations ? no_batch : false);
    }
    kept.push_back(path);
  }
  // Scheduled rather than run here, so the dispatch does not work on the queue while a caller is
  // still inside its own call.
  if (!kept.empty())
    dispatch_soon();
  *paths = std::move(kept);
  return true;
}

// True means that the file is in a batch, in the queue, or settled on the spot; false means that
// the journal has no newer cloud version for it. The tiny batch is tried first, and a file it
// refuses gets an item of its own.
bool download_task_manager::queue_path(const server_path& path,
                                       const dl_destination& destination,
                                       bool no_batch) {
  file_journal_entry entry;
  if (!get_entry(path, &entry) || !is_newer_cloud_version(entry))
    return false;
  if (!no_batch && add_to_tiny_batch(entry, destination))
    return true;

  auto item = std::make_unique<dl_file_item>();
  item->state = dl_file_item::CHECK_LOCAL;
  item->path_hash = make_path_hash(path);
  item->path = path;
  item->content_hash = entry.updated.fj_hash;
  item->size = updated_size(entry);
  item->namespace_id = entry.updated.ns;
  item->storage_id = entry.updated.django_id;
  item->alt_destination = destination.path;
  item->open_with = destination.open_with;

  // Another item already fetches this content, so this one waits for it instead of loading the
  // same bytes twice. Empty files and folders never wait this way.
  if (entry.updated.dir == 0 && item->size != 0 &&
      content_queue_.contains(item->content_hash)) {
    item->state = dl_file_item::SAME_CONTENT;
    // The local file may already be this version: nothing to wait for.
    dl_placed_record record;
    if (checker_.is_current(entry, *item, &record)) {
      record.path = path;
      record.path_hash = item->path_hash;
      // The item is still held by the unique_ptr and has entered neither queue, so returning here
      // simply frees it.
      finish_local_matches({record});
      return true;
    }
  } else {
    // A local file is known but its hash is not, so comparing would be premature. The item rests
    // in LOCAL_UNKNOWN until recheck_path moves it on to CHECK_LOCAL.
    if (entry.local.state == 2 && entry.local.fj_hash.empty() &&
        entry.local.dir == 0) {
      item->state = dl_file_item::LOCAL_UNKNOWN;
    }
    // From now on this item stands for the content hash, and later files with the same hash line
    // up behind it as SAME_CONTENT.
    content_queue_.put(item->content_hash, item.get());
  }
  // No known source yet: wait, and let the dispatch ask for a fresh tree.
  if (entry.updated.url == 255 && entry.updated.dir == 0)
    item->state = dl_file_item::RETRY_WAIT;
  // Ownership passes to path_queue_ here; from this point the item must leave through a path that
  // removes it from both queues before the delete.
  dl_file_item* raw = item.release();
  path_queue_.put(raw->path_hash, raw);
  return true;
}

// Deletes the item, so a pointer the caller holds is dead afterwards. With cancel set, the content
// is not going to arrive through this item, and a waiting file with the same hash has to take over
// its role.
void download_task_manager::remove_item(dl_file_item* item, bool cancel) {
  if (item->state == dl_file_item::DOWNLOADING)
    links_->cancel_file(item->path, item->download_failures != 0);
  bool promoted = false;
  // A SAME_CONTENT item is itself a waiter, so no other file depends on it and no successor is
  // needed.
  if (cancel && item->state != dl_file_item::SAME_CONTENT) {
    if (item->state == dl_file_item::COPYING) {
      // Only the staging file is the copy's: the target is left alone.
      for (auto& task : copy_tasks_) {
        if (!task->is_idle() && task->key() == item->path_hash) {
          // The copy is stopped before its staging file is removed, so it cannot go on writing
          // there, and the task is then given back for another item.
          task->cancel();
          remove_plain_file(staging_path(item->path_hash));
          release_copy_task(task.get());
          break;
        }
      }
    }
    std::vector<dl_file_item*> waiting;
    select_by_state(dl_file_item::SAME_CONTENT, &waiting, 0);
    for (dl_file_item* next : waiting) {
      if (next->content_hash != item->content_hash)
        continue;
      // One waiter is enough: it starts over at the local check and becomes the content's new
      // owner, while the other waiters go on waiting, now for it.
      next->state = dl_file_item::CHECK_LOCAL;
      content_queue_.put(next->content_hash, next);
      promoted = true;
      break;
    }
  }
  // Items in these two states are the ones counted in queued_bytes_. A running transfer had its
  // size taken out when it was dispatched.
  if (item->state == dl_file_item::READY ||
      item->state == dl_file_item::RETRY_WAIT) {
    take_queued_bytes(item->size);
  }
  // Skipped after a promotion, because the hash now belongs to the successor. The owner comparison
  // likewise protects an entry that points at a different item.
  if (!promoted && item->state != dl_file_item::SAME_CONTENT) {
    dl_file_item* owner = nullptr;
    if (content_queue_.find(item->content_hash, &owner) && owner == item)
      content_queue_.remove(item->content_hash);
  }
  // Read before the delete, but acted on after it: the notice ends when no queued item carries the
  // flag, so this item has to be out of the queue before the count.
  const bool held = item->flags & dl_file_item::FLAG_NO_ROOM;
  path_queue_.remove(item->path_hash);
  drop_download_record(item);
  delete item;
  if (held)
    settle_disk_full_notice();
}

// The record path is set once a transfer has finished; before that it is empty and there is
// nothing to remove.
void download_task_manager::drop_download_record(dl_file_item* item) {
  if (item->download_record.empty())
    return;
  remove_plain_file(item->download_record);
  item->download_record = local_path();
}

// Looks in the queue first and in the batches second. The result is true even if the path was in
// neither.
bool download_task_manager::cancel_path(const server_path& path) {
  dl_file_item* item = find_item(make_path_hash(path));
  if (item) {
    remove_item(item, true);
  } else {
    cancel_in_tiny_batches(path);
  }
  return true;
}

// Resets the cloud half of the journal entry, after which queue_path no longer sees a newer
// version. While a batch still holds the path as CANCELLED the entry is left untouched.
void download_task_manager::drop_pending_download(const server_path& path) {
  for (const batch_tiny_dl_item* batch : batches_) {
    for (const auto& [id, file] : batch->files) {
      if (file.path == path && file.status == tiny_batch_file::CANCELLED)
        return;
    }
  }
  file_journal_entry entry;
  if (!get_entry(path, &entry))
    return;
  entry.updated.reset();
  put_entry(entry);
}

// Stops at 0 instead of wrapping: taking 150 from 100 leaves 0. The callers' sums need not match
// exactly, since an item can enter RETRY_WAIT without having been added.
void download_task_manager::take_queued_bytes(uint64_t bytes) {
  queued_bytes_ = bytes > queued_bytes_ ? 0 : queued_bytes_ - bytes;
}

// --- Run state ------------------------------------------------------------

void download_task_manager::pause() {
  paused_ = true;
  links_->post_download_message(4);
}

void download_task_manager::resume() {
  paused_ = false;
  links_->post_download_message(5);
}

void download_task_manager::suspend() {
  run_state_ = SUSPENDED;
  links_->post_download_message(2);
}

// Acts on SUSPENDED alone, so a late call cannot set a stopped or starting manager running.
void download_task_manager::end_suspend() {
  if (run_state_ != SUSPENDED)
    return;
  run_state_ = RUNNING;
  links_->post_download_message(3);
}

// The step from STARTING to RUNNING comes before the check for an empty root, so it happens even
// if no folder is known yet; the folders then stay as they were.
void download_task_manager::set_sync_root(const local_path& root) {
  if (run_state_ == STARTING)
    run_state_ = RUNNING;
  if (root.empty())
    return;
  sync_root_ = root;
  std::u16string folder = root.str();
  // Makes roots with and without a final slash give the same cache path. back() is valid here
  // because an empty root has already returned.
  if (folder.back() != u'/')
    folder += u'/';
  cache_folder_ = local_path(folder + u".zembra.cache/");
  const local_path deleted(cache_folder_.str() + u".delete/");
  copy_folder_ = local_path(cache_folder_.str() + u".copy/");
  // Staging files of an earlier run are never placed.
  if (file_exists(copy_folder_))
    remove_tree(copy_folder_);
  // The leading dots keep the folders hidden; there are no other attributes
  // to set here.
  for (const local_path* f : std::initializer_list<const local_path*>{
           &copy_folder_, &cache_folder_, &deleted})
    make_folder_chain(*f);
  // Done after the folders exist, so the checker is never handed a path that is still to be made.
  checker_.set_folders(deleted, cache_folder_);
}

void download_task_manager::end_downloads_for_sign_out() {
  links_->post_download_message(7);
}

void download_task_manager::remove_side_files_of_ended_downloads() {
  // Nothing to remove (as after every download ended and the cache was
  // emptied): no walk of the whole journal for what to keep.
  if (sync_root_.empty() || !links_->cache_folder_holds_leftovers(sync_root_))
    return;
  // Lower-case hex, two digits for a byte: the byte 0x3f becomes "3f". The set passed to the
  // cleaning below holds hashes in this form.
  auto hex = [](const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
    return out;
  };
  std::set<std::string> keep;
  // The journal in slices; path keys start at the root's 0x1F.
  constexpr size_t kSlice = 1024;
  std::string from(1, '\x1f');
  std::vector<std::pair<std::string, std::string>> slice;
  // An open journal holds at least the root's record: without one nothing
  // tells which downloads continue, and nothing is removed.
  if (!journal().read_records(from, kSlice, &slice))
    return;
  // Reads at most 1024 records at a time, so the journal never sits in memory as a whole. A slice
  // shorter than that is the last one.
  for (;;) {
    for (const auto& [key, value] : slice) {
      file_journal_entry e;
      decode_journal_entry(value, &e);
      const uint8_t state = e.updated.state;
      // A file whose cloud version is pending or failed can still continue from its partial data,
      // so its hash is kept. Folders and entries without a hash have no such data.
      if ((state == kUpdatedStatePending || state == kUpdatedStateFailed) &&
          e.updated.dir == 0 && !e.updated.fj_hash.empty())
        keep.insert(hex(e.updated.fj_hash));
    }
    if (slice.size() < kSlice)
      break;
    from = slice.back().first + '\0';  // the least key after the last
    if (!journal().read_records(from, kSlice, &slice))
      break;
  }
  // Queued items are kept on their own account, whatever the journal says of them, because a
  // transfer may be using their files right now.
  for (auto* n = path_queue_.head(); n; n = n->next) {
    if (!n->value->content_hash.empty())
      keep.insert(hex(n->value->content_hash));
  }
  links_->clean_cache_folder_keeping(sync_root_, keep);
}

void download_task_manager::stop() {
  run_state_ = STOPPED;
  paused_ = true;
  disk_full_notice_ = false;  // no file waits any more
  // The handler is detached and the timers are stopped before the items are deleted, since both
  // lead back into code that looks items up.
  links_->clear_handler();
  move_timer_.stop();
  check_timer_.stop();
  dispatch_timer_.stop();
  soon_timer_.stop();
  reset_round();
  for (auto* n = path_queue_.head(); n; n = n->next)
    delete n->value;
  path_queue_.clear();
  content_queue_.clear();
}

// The counters of one round, from the first queued file until the queue runs dry and the finished
// notice goes out.
void download_task_manager::reset_round() {
  files_finished_ = 0;
  lan_bytes_ = 0;
  queued_bytes_ = 0;
}

// Relies on the numeric order of the run states: those below STARTING count as idle, so a new
// state has to be placed on the right side of it.
bool download_task_manager::is_idle() const {
  return paused_ || run_state_ < STARTING;
}

bool download_task_manager::is_empty() const {
  return path_queue_.empty() && batches_.empty();
}

// --- Items ----------------------------------------------------------------

dl_file_item* download_task_manager::find_item(
    const std::string& path_hash) const {
  // Null when the path is not queued. The pointer is borrowed and holds until the item is removed,
  // so do not keep it across calls that may do that.
  dl_file_item* item = nullptr;
  return path_queue_.find(path_hash, &item) ? item : nullptr;
}

dl_file_item* download_task_manager::content_owner(
    const std::string& content_hash) const {
  dl_file_item* item = nullptr;
  return content_queue_.find(content_hash, &item) ? item : nullptr;
}

bool download_task_manager::is_queued(const std::string& path_hash) const {
  return path_queue_.contains(path_hash);
}

bool download_task_manager::is_copying(const std::string& path_hash) const {
  const dl_file_item* item = find_item(path_hash);
  return item && item->state == dl_file_item::COPYING;
}

void download_task_manager::recheck_path(const server_path& path) {
  dl_file_item* item = find_item(make_path_hash(path));
  // Other states are left alone: a transfer or copy that is under way must not be thrown back to
  // the local check.
  if (item && item->state == dl_file_item::LOCAL_UNKNOWN)
    item->state = dl_file_item::CHECK_LOCAL;
}

// This setter and the ones below take a path hash instead of a pointer, so a late report for a
// file that has left the queue just returns false.
bool download_task_manager::set_recheck_requested(const std::string& path_hash,
                                                  bool value) {
  dl_file_item* item = find_item(path_hash);
  if (!item)
    return false;
  item->recheck_requested = value ? 1 : 0;
  return true;
}

bool download_task_manager::set_server_error(const std::string& path_hash,
                                             bool value) {
  dl_file_item* item = find_item(path_hash);
  if (!item)
    return false;
  item->server_error = value ? 1 : 0;
  return true;
}

bool download_task_manager::set_item_state(const std::string& path_hash,
                                           uint32_t state) {
  dl_file_item* item = find_item(path_hash);
  if (!item)
    return false;
  // Writes the state word alone. queued_bytes_, content_queue_ and a running transfer do not
  // follow, so the caller has to keep them in step.
  item->state = state;
  return true;
}

bool download_task_manager::set_item_hash_info(
    const std::string& path_hash,
    const dl_file_item::hash_info& info) {
  dl_file_item* item = find_item(path_hash);
  if (!item)
    return false;
  item->hash = info;
  return true;
}

// --- Tiny batches ---------------------------------------------------------

bool download_task_manager::add_to_tiny_batch(
    const file_journal_entry& entry,
    const dl_destination& destination) {
  if (!destination.path.empty() && destination.open_with == 1)
    return false;
  // The storage id is the file's key within a batch, so a file without one has to go through the
  // queue.
  if (entry.updated.django_id.empty())
    return false;
  const uint64_t size = updated_size(entry);
  // Empty files and those of kTinyFileLimit or more take the single route; a size just below the
  // limit still fits a batch.
  if (size == 0 || size >= kTinyFileLimit)
    return false;
  batch_tiny_dl_item* batch = open_tiny_batch();
  tiny_batch_file file;
  file.size = size;
  file.content_hash = entry.updated.fj_hash;
  file.alt_destination = destination.path;
  file.path = entry.path;
  // A second file with the same storage id gets an item of its own.
  return batch->files.emplace(entry.updated.django_id, std::move(file)).second;
}

batch_tiny_dl_item* download_task_manager::open_tiny_batch() {
  // Fills the first collecting batch that has room. A started batch is passed over even if it is
  // small, as its request is already with the network side.
  for (batch_tiny_dl_item* batch : batches_) {
    if (batch->state == batch_tiny_dl_item::COLLECTING &&
        batch->files.size() < kTinyBatchFiles) {
      return batch;
    }
  }
  batches_.push_back(new batch_tiny_dl_item);
  return batches_.back();
}

bool download_task_manager::cancel_in_tiny_batches(const server_path& path) {
  for (auto it = batches_.begin(); it != batches_.end(); ++it) {
    batch_tiny_dl_item* batch = *it;
    tiny_batch_file* found = nullptr;
    for (auto& [id, file] : batch->files) {
      if (file.path == path) {
        found = &file;
        break;
      }
    }
    if (!found)
      continue;
    // Marked, not erased, because the network side may be working on this batch's files.
    // on_batch_finished skips the history for a file marked this way.
    found->status = tiny_batch_file::CANCELLED;
    ++batch->cancelled;
    if (batch->state != batch_tiny_dl_item::COLLECTING ||
        batch->cancelled != batch->files.size()) {
      return true;
    }
    // The counter counts calls, not files: in a batch of two, cancelling the same path twice makes
    // it 2 as well. Looking at the files themselves keeps the other one from being lost.
    for (const auto& [id, file] : batch->files) {
      if (file.status != tiny_batch_file::CANCELLED)
        return true;
    }
    // Every file was cancelled before the batch started: nothing to fetch.
    for (const auto& [id, file] : batch->files) {
      file_journal_entry entry;
      if (get_entry(file.path, &entry))
        links_->update_icon_state(file.path, kIconBits);
    }
    batches_.erase(it);
    delete batch;
    return true;
  }
  return false;
}

// A batch of kTinyBatchStart files or fewer is never started by start_tiny_batches, so without
// this its files could wait indefinitely for company. They are queued one by one instead.
void download_task_manager::dissolve_small_batches() {
  std::vector<server_path> paths;
  std::vector<dl_destination> destinations;
  for (auto it = batches_.begin(); it != batches_.end();) {
    batch_tiny_dl_item* batch = *it;
    if (batch->state != batch_tiny_dl_item::COLLECTING ||
        batch->files.size() > kTinyBatchStart) {
      ++it;
      continue;
    }
    for (const auto& [id, file] : batch->files) {
      paths.push_back(file.path);
      destinations.push_back(dl_destination{file.alt_destination, 1, 0});
    }
    it = batches_.erase(it);
    delete batch;
  }
  // Queued after the walk, because add_downloads can open a batch itself when it replaces an
  // outdated item. no_batch keeps new items from landing in a small batch again.
  if (!paths.empty())
    add_downloads(&paths, &destinations, true);
}

void download_task_manager::start_tiny_batches() {
  for (batch_tiny_dl_item* batch : batches_) {
    // Asked anew before each batch, since the files of the one just started count as running. The
    // limit is a threshold for starting, so the last batch may carry the total past it.
    if (at_download_limit())
      return;
    if (batch->state != batch_tiny_dl_item::COLLECTING ||
        batch->files.size() <= kTinyBatchStart) {
      continue;
    }
    // Set before the hand-over, so the batch takes no more files and already counts as running if
    // the call leads back here.
    batch->state = batch_tiny_dl_item::STARTED;
    links_->add_batch(batch);
  }
}

// The disk-full notice holds back these immediate dispatches, but not the 5 s tick, which keeps
// trying whether there is room again.
void download_task_manager::on_batch_replied() {
  if (!disk_full_notice_)
    timer_dispatch();
}

// Takes the batch over and deletes it. Files that failed or got no result are queued again one by
// one, the others are settled, and the journal is written before the history is read back from it.
void download_task_manager::on_batch_finished(batch_tiny_dl_item* batch) {
  std::vector<server_path> again;
  std::vector<dl_destination> destinations;
  uint32_t finished = 0;
  server_path last;
  local_path last_destination;
  // The batch's finished files, in its order; the written ones become their
  // paths' local versions in one journal write, and the history hears of
  // them in one list.
  struct finished_file {
    server_path path;
    local_path alt_destination;
    bool history = false;
  };
  std::vector<finished_file> done;
  std::vector<dl_result_record> results;
  for (auto it = batch->files.begin(); it != batch->files.end();) {
    tiny_batch_file& file = it->second;
    // A failed batch sends all its files back, whatever their own status. In a batch that went
    // through, a single failed file goes back alone.
    if (batch->state == batch_tiny_dl_item::FAILED || file.status == 0 ||
        file.status == tiny_batch_file::FAILED) {
      again.push_back(file.path);
      destinations.push_back(dl_destination{file.alt_destination, 1, 0});
      it = batch->files.erase(it);
      continue;
    }
    // The journal entry of such a file had gone when the download list was built, so it is neither
    // fetched again nor counted.
    if (file.status == tiny_batch_file::DROPPED) {
      ++it;
      continue;
    }
    ++files_finished_;
    ++finished;
    last = file.path;
    last_destination = file.alt_destination;
    file_journal_entry entry;
    if (get_entry(file.path, &entry)) {
      // Written where nothing was: the cloud's version is the local one now,
      // as for a file placed alone (a local change whose file had gone
      // included: its upload is withdrawn). Left unrecorded, the version
      // stayed waiting beside the record's old local half, and a local
      // removal there (of a file never synced, so naming no cloud version)
      // was sent, and refused by the cloud, for ever.
      if (file.status == tiny_batch_file::WRITTEN &&
          is_newer_cloud_version(entry) &&
          entry.updated.fj_hash == file.content_hash) {
        // Reached when the entry still names the content that was fetched. If the cloud moved on
        // during the transfer the hashes differ, and the newer version stays pending instead of
        // being marked as local.
        local_path placed = file.alt_destination;
        if (placed.empty())
          server_to_local_path(file.path, &placed);
        if (entry.local.state == kLocalStatePending ||
            entry.local.state == kLocalStateFailed)
          links_->drop_pending_path(file.path);
        results.push_back(make_result_record(file.path, placed, &entry,
                                             file.mtime, file.ctime));
      }
      done.push_back({file.path, file.alt_destination,
                      file.status != tiny_batch_file::CANCELLED});
    }
    it = batch->files.erase(it);
  }
  journal_apply_results(journal(), results);
  std::vector<file_journal_entry> history;
  std::vector<local_path> names;
  for (const finished_file& f : done) {
    links_->update_icon_state(f.path, kIconBits);
    file_journal_entry entry;
    // Read again on purpose: the entry from the loop above predates journal_apply_results, and the
    // history should get the recorded one.
    if (f.history && get_entry(f.path, &entry)) {
      history.push_back(std::move(entry));
      names.push_back(f.alt_destination);
    }
  }
  if (!history.empty())
    links_->record_history_entries(history, kHistoryDownload, names);
  // Has to come before the is_empty test below, which would otherwise still see this batch and
  // hold back the finished notice.
  batches_.remove(batch);
  delete batch;
  if (!again.empty()) {
    // Queued without batching, so one troublesome file cannot fail a second batch along with its
    // neighbours.
    add_downloads(&again, &destinations, true);
  } else if (finished != 0 && is_empty()) {
    // The last work of the round is done. files_finished_ covers the whole round, not just this
    // batch, so it is reported before reset_round clears it.
    links_->clean_cache_folder();
    if (last_destination.empty())
      links_->notify_downloads_finished(server_path(), files_finished_, 0,
                                        local_path());
    else
      links_->notify_downloads_finished(last, files_finished_, 2,
                                        parent_folder(last_destination));
    reset_round();
  }
  // A started batch of 50 fills the small-file limit on its own, so the
  // next one can only go once this one is back: waiting for the dispatch
  // tick here would cost up to 5 s per batch (10 files a second).
  if (!disk_full_notice_)
    timer_dispatch();
}

uint32_t download_task_manager::count_batch_files(uint32_t batch_state) const {
  uint32_t n = 0;
  for (const batch_tiny_dl_item* batch : batches_) {
    if (batch->state == batch_state)
      n += static_cast<uint32_t>(batch->files.size());
  }
  return n;
}

// --- Scheduling -----------------------------------------------------------

void download_task_manager::select_by_state(uint32_t mask,
                                            std::vector<dl_file_item*>* out,
                                            int64_t k) const {
  // A k of 0 asks for all matches: the queue's own count then serves as the bound. The two
  // selections below follow the same convention.
  path_queue_.select_top(out, k == 0 ? path_queue_.count() : k, mask,
                         hash_list_word::state, hash_list_order::size);
}

void download_task_manager::select_by_flags(uint32_t mask,
                                            std::vector<dl_file_item*>* out,
                                            int64_t k) const {
  path_queue_.select_top(out, k == 0 ? path_queue_.count() : k, mask,
                         hash_list_word::flags, hash_list_order::size);
}

void download_task_manager::append_by_failures(uint32_t mask,
                                               std::vector<dl_file_item*>* out,
                                               int64_t k) const {
  path_queue_.select_top(out, k == 0 ? path_queue_.count() : k, mask,
                         hash_list_word::state, hash_list_order::failure);
}

bool download_task_manager::has_state(uint32_t mask) const {
  return path_queue_.any_state(mask);
}

uint32_t download_task_manager::count_in_state(uint32_t mask,
                                               bool on_flags) const {
  uint32_t n = 0;
  for (auto* node = path_queue_.head(); node; node = node->next) {
    // The mask may combine several bits, and an item that matches more than one of them is counted
    // once.
    const uint32_t word = on_flags ? node->value->flags : node->value->state;
    if (word & mask)
      ++n;
  }
  return n;
}

// Chooses which running limit applies. Started batches are small files by definition; otherwise
// the READY item that comes first in the size order decides.
bool download_task_manager::small_file_lane() const {
  if (count_batch_files(batch_tiny_dl_item::STARTED) != 0)
    return true;
  std::vector<dl_file_item*> best;
  select_by_state(dl_file_item::READY, &best, 1);
  return !best.empty() && best[0]->size <= kSmallFileLane;
}

bool download_task_manager::at_download_limit() const {
  // Counts files, not requests: three single transfers and a started batch of 50 make 53.
  const uint32_t running = count_in_state(dl_file_item::DOWNLOADING) +
                           count_batch_files(batch_tiny_dl_item::STARTED);
  return running >= (small_file_lane() ? kLimitSmallFiles : kLimit);
}

// Grows by one step for each failure and then stays flat. While 3 is below kRetryLongFrom, three
// failures wait 3 * kRetryStepMs; from kRetryLongFrom on the wait is kRetryLongMs.
uint32_t download_task_manager::retry_delay(uint32_t failures) {
  return failures >= kRetryLongFrom ? kRetryLongMs : failures * kRetryStepMs;
}

void download_task_manager::start_timers() {
  timers_started_ = true;
  // Without a loop on this thread (tests) the timers stay off; their work
  // is public and run by hand there.
  move_timer_.start(FROM_HERE, 3000, [this] { timer_move_file(); });
  check_timer_.start(FROM_HERE, 1000, [this] { timer_check_local(); });
  dispatch_timer_.start(FROM_HERE, 5000, [this] { timer_dispatch(); });
}

void download_task_manager::dispatch_soon() {
  // Many calls in a row share one pending run, so queueing a thousand paths one at a time still
  // causes a single pass.
  if (soon_timer_.is_running())
    return;
  // Without a loop on this thread (tests) nothing is armed: the ticks'
  // work is run by hand there.
  soon_timer_.start(FROM_HERE, 0, [this] {
    // The local check goes first so that the dispatch right after it works with its results
    // instead of waiting for the next tick.
    timer_check_local();
    if (!disk_full_notice_)
      timer_dispatch();
  });
}

void download_task_manager::timer_dispatch() {
  if (is_idle() || is_empty() || at_download_limit())
    return;
  // A waiting file whose journal entry went (the cloud version is gone) has
  // nothing to fetch: kept, it would wait for ever, and a READY one would
  // keep the failed transfers from their retries.
  bool dropped = false;
  // remove_item deletes the item inside the predicate. That works because std::remove_if asks once
  // per element and the pointers left at the tail are erased unread. No waiter is promoted, as
  // cancel is false.
  auto drop_gone = [&](std::vector<dl_file_item*>* items) {
    items->erase(std::remove_if(items->begin(), items->end(),
                                [&](dl_file_item* item) {
                                  file_journal_entry entry;
                                  if (get_entry(item->path, &entry))
                                    return false;
                                  remove_item(item, false);
                                  dropped = true;
                                  return true;
                                }),
                 items->end());
  };
  std::vector<dl_file_item*> candidates;
  select_by_state(dl_file_item::READY, &candidates, 0);
  drop_gone(&candidates);
  // Retries get their turn when no READY file is left, so repeated failures cannot hold up files
  // that were never tried.
  if (candidates.empty()) {
    std::vector<dl_file_item*> waiting;
    append_by_failures(dl_file_item::RETRY_WAIT, &waiting, 0);
    drop_gone(&waiting);
    // One reading serves the whole loop. With a failure at 4294967290 and the count now at 10, the
    // unsigned difference below is 16.
    const uint32_t now = platform::tick_count();
    for (dl_file_item* item : waiting) {
      // Unsigned difference: a wrap of the tick count keeps the order.
      if (now - item->last_failure_tick <= retry_delay(item->download_failures))
        continue;
      // After a server error the first pass only asks for a fresh tree and sets the mark. With the
      // mark set, a later pass lets the item through to a new attempt.
      if (item->server_error && !item->recheck_requested) {
        file_journal_entry entry;
        if (get_entry(item->path, &entry)) {
          item->recheck_requested = 1;
          links_->request_path_tree(item->path);
        }
        continue;
      }
      file_journal_entry entry;
      if (get_entry(item->path, &entry) &&
          checker_.from_block_cache(entry, item)) {
        // Verified in the pool, or found right here: no transfer waits.
        take_queued_bytes(item->size);
        continue;
      }
      candidates.push_back(item);
    }
  }
  if (dropped)
    links_->rebuild_status();
  // Batches go before the single files and may use up the limit, in which case the loop below ends
  // at its first check.
  start_tiny_batches();
  // Bytes of the files started in this round: their space is not taken yet.
  uint64_t started = 0;
  for (dl_file_item* item : candidates) {
    if (at_download_limit())
      break;
    file_journal_entry entry;
    if (!get_entry(item->path, &entry))
      continue;
    // The id may have been unknown when the file was queued, so it is filled in from the entry as
    // it stands now.
    if (item->storage_id.empty())
      item->storage_id = entry.updated.django_id;
    if (entry.updated.url == 255 && entry.updated.dir != 1) {
      // Without a source a transfer could not start. Both READY and RETRY_WAIT count in
      // queued_bytes_, so the total needs no change.
      item->state = dl_file_item::RETRY_WAIT;
      item->recheck_requested = 1;
      links_->request_path_tree(item->path);
      continue;
    }
    if (!has_room(*item, started)) {
      hold_for_room(item, started);
      continue;
    }
    if (links_->add_file(*item, entry.updated.url, item->path)) {
      // Set after the transfer was accepted. From here the item counts towards the limit, and
      // remaining_bytes takes its rest from the progress instead of queued_bytes_, which is why
      // its size is taken out below.
      item->state = dl_file_item::DOWNLOADING;
      started += item->size;
      take_queued_bytes(item->size);
      if (item->flags & dl_file_item::FLAG_NO_ROOM) {
        item->flags &= ~dl_file_item::FLAG_NO_ROOM;
        settle_disk_full_notice();
      }
      links_->rebuild_status();
    } else {
      // No failure is counted and the failure tick is not renewed, so a refused start adds no
      // delay of its own.
      item->state = dl_file_item::RETRY_WAIT;
    }
  }
}

// UINT64_MAX stands for no known bound, as when no cache folder is set yet, and has_room then lets
// the file through.
uint64_t download_task_manager::free_for(const dl_file_item& item) const {
  // The data lands in the block cache, or beside a target of the caller's.
  const local_path folder = item.alt_destination.empty()
                                ? cache_folder_
                                : parent_folder(item.alt_destination);
  return folder.empty() ? UINT64_MAX : links_->free_space(folder);
}

bool download_task_manager::has_room(const dl_file_item& item,
                                     uint64_t reserved) const {
  if (item.size == 0)
    return true;
  const uint64_t free = free_for(item);
  if (free == UINT64_MAX)
    return true;
  // Files started earlier in the same round have not used their space yet, so it is added: a 100
  // MB file behind 300 MB just started needs 400 MB plus kRoomMargin.
  return free >= item.size + reserved + kRoomMargin;
}

// Not counted as a failed attempt here. A READY item gets the current tick so its wait begins now;
// one already in RETRY_WAIT keeps its tick, or repeated checks would push the retry away.
void download_task_manager::hold_for_room(dl_file_item* item,
                                          uint64_t reserved) {
  if (item->state == dl_file_item::READY) {
    item->state = dl_file_item::RETRY_WAIT;
    item->last_failure_tick = platform::tick_count();
  }
  // The flag makes the report go out once per file and the notice below once for the whole queue,
  // however many dispatches find the disk full.
  if (!(item->flags & dl_file_item::FLAG_NO_ROOM)) {
    item->flags |= dl_file_item::FLAG_NO_ROOM;
    links_->report_no_room(item->path, item->size, free_for(*item),
                           item->size + reserved + kRoomMargin);
  }
  if (!disk_full_notice_) {
    disk_full_notice_ = true;
    links_->show_tip(kDiskFullTip, item->path);
    links_->rebuild_status();
  }
}

// Call this after a held item loses its flag or leaves the queue; the notice ends with the last of
// them.
void download_task_manager::settle_disk_full_notice() {
  if (disk_full_notice_ && count_in_state(dl_file_item::FLAG_NO_ROOM, true) == 0)
    clear_disk_full_notice();
}

void download_task_manager::timer_check_local() {
  if (path_queue_.empty())
    return;
  std::vector<dl_file_item*> items;
  select_by_state(dl_file_item::CHECK_LOCAL, &items, kLocalCheckBatch);
  std::vector<file_journal_entry> placed_entries;
  std::vector<dl_placed_record> placed;
  std::vector<file_journal_entry> content_entries;
  std::vector<local_path> created;
  // The checker sorts its findings into the four lists. What follows works on those and not on the
  // item pointers, so it does not matter if placing a file removes its item.
  checker_.check_items(items, &placed_entries, &placed, &content_entries,
                       &created);
  if (!placed.empty())
    finish_local_matches(placed);
  if (!placed_entries.empty())
    links_->record_history_entries(placed_entries, kHistoryDownload, created);
  for (const file_journal_entry& entry : content_entries) {
    local_path where;
    // An entry whose server path has no local counterpart cannot serve as the source for others
    // and is skipped.
    if (server_to_local_path(entry.path, &where))
      serve_same_content(entry.updated.fj_hash, entry, where);
  }
}

void download_task_manager::clear_disk_full_notice() {
  if (!disk_full_notice_)
    return;
  disk_full_notice_ = false;
  links_->notify_upload_space_restored();
}

// Undoes the dispatch's take_queued_bytes, so the item must come from a running transfer. For one
// already waiting, its size would be counted twice.
void download_task_manager::record_failure(dl_file_item* item) {
  item->state = dl_file_item::RETRY_WAIT;
  queued_bytes_ += item->size;
  item->last_failure_tick = platform::tick_count();
  ++item->download_failures;
}

// Ends one single transfer. A path that is no longer queued was removed meanwhile, so its result
// is ignored and just the placing of other finished files goes on.
void download_task_manager::on_download_finished(
    uint32_t /*result_state*/,
    uint32_t error,
    const server_path& path,
    const local_path& data_file,
    uint64_t lan_bytes,
    const std::vector<block_base>& blocks) {
  dl_file_item* item = find_item(make_path_hash(path));
  if (!item) {
    place_downloaded();
    return;
  }
  if (error == kDiskFullTip) {
    // The attempt is over and its partial file gone (the network side
    // removes it): the file waits for room like one that never fitted.
    record_failure(item);
    hold_for_room(item, 0);
  } else if (error != 0) {
    record_failure(item);
  } else {
    item->data_file = data_file;
    item->download_record = local_path(data_file.str() + u".cfg");
    item->state = dl_file_item::DOWNLOADED;
    item->download_failures = 0;
    item->lan_received = lan_bytes;
    item->local_source = 0;
    file_journal_entry entry;
    if (get_entry(path, &entry)) {
      // The block list is stored before place_downloaded runs, so the journal entry is complete
      // when the file is placed.
      entry.updated.blocklist = blocks;
      put_entry(entry);
    }
    if (item->flags & dl_file_item::FLAG_NO_ROOM) {
      item->flags &= ~dl_file_item::FLAG_NO_ROOM;
      settle_disk_full_notice();
    }
  }
  // Refills the free transfer slot before the placing begins. item must not be used past this
  // point, since the dispatch and the placing may remove items.
  if (!disk_full_notice_)
    timer_dispatch();
  place_downloaded();
}

// --- Counts ---------------------------------------------------------------

uint32_t download_task_manager::total_size() const {
  uint32_t n = path_queue_.count();
  for (const batch_tiny_dl_item* batch : batches_)
    n += static_cast<uint32_t>(batch->files.size());
  return n;
}

uint64_t download_task_manager::remaining_bytes() const {
  // Starts with the waiting files and adds what running transfers still lack: 10 bytes with 4
  // received adds 6. If more was received than the recorded size, nothing is added, which avoids a
  // wrap.
  uint64_t total = queued_bytes_;
  for (auto* node = path_queue_.head(); node; node = node->next) {
    const dl_file_item* item = node->value;
    if (item->state != dl_file_item::DOWNLOADING)
      continue;
    uint64_t received = 0;
    int64_t speed = 0;
    links_->get_progress(item->path_hash, &received, &speed);
    if (item->size >= received)
      total += item->size - received;
  }
  return total;
}

uint64_t download_task_manager::download_speed() const {
  // Zero while idle, even if the links still see a transfer running out.
  if (is_idle() || !has_state(dl_file_item::DOWNLOADING))
    return 0;
  return links_->total_download_speed();
}

uint32_t download_task_manager::count_blocked() const {
  return count_in_state(dl_file_item::FLAG_BLOCKED, true);
}

bool download_task_manager::has_running_at_least(uint64_t size) const {
  for (auto* node = path_queue_.head(); node; node = node->next) {
    if (node->value->state == dl_file_item::DOWNLOADING &&
        node->value->size >= size) {
      return true;
    }
  }
  return false;
}

// --- Download list --------------------------------------------------------

void download_task_manager::add_report(dl_report_map* out,
                                       dl_report_record record,
                                       const local_path& path) {
  // Cut to a fixed number of UTF-16 units. Paths that agree over that length share a key, and the
  // later record replaces the earlier one.
  record.local_path = path.str().substr(0, dl_report_record::kMaxPath);
  // Built before the record is moved into the map, because the move may leave its path empty.
  std::u16string key = record.local_path + u' ';
  (*out)[std::move(key)] = std::move(record);
}

void download_task_manager::append_report_entries(uint32_t mask,
                                                  uint32_t status,
                                                  dl_report_map* out,
                                                  uint32_t* left) {
  if (*left == 0)
    return;
  std::vector<dl_file_item*> items;
  // A separate list of pointers, so deleting an item below does not disturb the walk. left is
  // shared by all calls for one report and counts down.
  select_by_state(mask, &items, 0);
  for (dl_file_item* item : items) {
    if (*left == 0)
      return;
    file_journal_entry entry;
    if (!get_entry(item->path, &entry)) {
      // The cloud version is gone: nothing to list or to fetch.
      dl_file_item* owner = nullptr;
      // A SAME_CONTENT item shares its hash with the owner, so the hash is released only if this
      // very item holds it.
      if (content_queue_.find(item->content_hash, &owner) && owner == item)
        content_queue_.remove(item->content_hash);
      if (item->state == dl_file_item::READY ||
          item->state == dl_file_item::RETRY_WAIT) {
        take_queued_bytes(item->size);
      }
      path_queue_.remove(item->path_hash);
      drop_download_record(item);
      delete item;
      continue;
    }
    dl_report_record record;
    record.status = status;
    record.size = updated_size(entry);
    if (status == 0) {
      uint64_t received = 0;
      int64_t speed = 0;
      if (links_->get_progress(item->path_hash, &received, &speed)) {
        record.received = received;
        record.speed = speed;
      }
    } else if (status == 2) {
      record.received = record.size;
    }
    // The caller's own target is shown when open_with is 0; otherwise the file is listed under its
    // place in the sync folder.
    local_path where;
    if (!item->alt_destination.empty() && item->open_with == 0)
      where = item->alt_destination;
    else
      server_to_local_path(item->path, &where);
    add_report(out, std::move(record), where);
    --*left;
  }
}

void download_task_manager::append_batch_report_entries(dl_report_map* out,
                                                        uint32_t* left) {
  for (batch_tiny_dl_item* batch : batches_) {
    const bool started = batch->state != batch_tiny_dl_item::COLLECTING;
    const uint64_t length = batch->request_length();
    const uint64_t received = batch->received.load(std::memory_order_relaxed);
    // Progress is known for the request as a whole, so it is spread over the files by size: 250 of
    // 1000 bytes gives 0.25, and a file of 80 bytes shows 20. The zero checks avoid a division by
    // zero.
    const double share =
        started && received != 0 && length != 0
            ? static_cast<double>(received) / static_cast<double>(length)
            : 0.0;
    for (auto it = batch->files.begin(); it != batch->files.end();) {
      if (*left == 0)
        return;
      tiny_batch_file& file = it->second;
      file_journal_entry entry;
      if (file.status == tiny_batch_file::DROPPED) {
        ++it;
        continue;
      }
      if (!get_entry(file.path, &entry)) {
        // A collecting batch simply loses the file; a started one is being
        // written by the network side, so the file is only marked there.
        if (started) {
          file.status = tiny_batch_file::DROPPED;
          ++it;
        } else {
          it = batch->files.erase(it);
        }
        continue;
      }
      dl_report_record record;
      // The same codes that list_downloads uses for single files: 0 for running, 3 for waiting.
      record.status = started ? 0 : 3;
      record.size = file.size;
      record.received = static_cast<uint64_t>(file.size * share);
      record.speed = started ? batch->speed.load(std::memory_order_relaxed) : 0;
      local_path where = file.alt_destination;
      if (where.empty())
        server_to_local_path(file.path, &where);
      add_report(out, std::move(record), where);
      --*left;
      ++it;
    }
  }
}

void download_task_manager::list_downloads(dl_report_map* out, uint32_t limit) {
  if (run_state_ == STOPPED)
    return;
  // The groups share this budget in the order below, so a short list favours running transfers:
  // with a limit of 10 and 4 of them running, 6 places remain for the rest, and the batches come
  // last.
  uint32_t left = limit;
  append_report_entries(dl_file_item::DOWNLOADING, 0, out, &left);
  append_report_entries(dl_file_item::LOCAL_UNKNOWN, 5, out, &left);
  append_report_entries(dl_file_item::LOCAL_HASHING |
                            dl_file_item::COPY_PENDING | dl_file_item::COPYING |
                            dl_file_item::DOWNLOADED,
                        2, out, &left);
  append_report_entries(dl_file_item::READY | dl_file_item::SAME_CONTENT, 3,
                        out, &left);
  append_report_entries(dl_file_item::CHECK_LOCAL, 1, out, &left);
  append_report_entries(dl_file_item::RETRY_WAIT, 6, out, &left);
  if (left != 0)
    append_batch_report_entries(out, &left);
}

}  // namespace engine
