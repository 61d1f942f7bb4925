// The upload dispatcher's scheduling (which ready files get upload tasks,
// when, and in which form) and its read-only status questions.
#include <utility>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/hash_pool.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/file_journal_entry.h"
#include "engine/upload/upload_dispatcher.h"

#include <functional>
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

// The local path split into its components and joined again (no empty
// components, one "/" between them).
std::u16string normalised(const std::u16string& path) {
  std::u16string out;
  size_t at = 0;
  while (at < path.size()) {
    size_t next = path.find(u'/', at);
    if (next == std::u16string::npos)
      next = path.size();
    // Two slashes in a row, or one at either end, give next == at and add nothing: "a//b/" comes
    // out as "/a/b".
    if (next > at) {
      out += u'/';
      out.append(path, at, next - at);
    }
    at = next + 1;
  }
  // A path that is empty or holds nothing but slashes still yields "/".
  return out.empty() ? std::u16string(u"/") : out;
}

}  // namespace

// --- Scheduling ---

void upload_dispatcher::schedule(bool gather) {
  // A single record in the upload-error state holds back all new starts, not just its own.
  if (!is_running() || queue_.any_in(record::UP_UPLOAD_ERROR))
    return;
  if (batch_in_flight_ && named_ahead_ < kBatchFiles)
    name_next_batch();
  std::vector<record*> small;
  std::vector<record*> large;
  // Large files are looked at only when no small ones were chosen, so one call starts a batch or
  // single files, never both. The selectors have already looked up the journal entries, so the
  // starts below pass true and skip a second lookup.
  if (!select_small(&small, gather) && !select_large(&large))
    return;
  if (!small.empty())
    start_batch(small, true);
  for (record* r : large)
    start_single(r, true);
}

// While this holds, select_small keeps back a batch that is not full if it was asked to gather.
bool upload_dispatcher::more_files_coming() const {
  if (queue_.any_in(record::UP_NEW | record::UP_INSTANT_ASKED))
    return true;
  const hash_pool& hashing = hashing_ ? *hashing_ : *hash_pool::GetInstance();
  return !hashing.is_idle(kHashLocalChange);
}

bool upload_dispatcher::room_for_uploads() {
  // With nothing ready, recovery is tried only if some record is stalled on a read error or on
  // space; if that does not succeed, there is nothing to schedule.
  if (!queue_.any_in(record::UP_READY)) {
    if (!queue_.any_in(record::UP_READ_ERROR | record::UP_SPACE_SHORT) ||
        !recover_stalled())
      return false;
  }
  const record* first =
      best(record::UP_READY | record::UP_UPLOADING | record::UP_UPLOAD_ERROR);
  // If the best candidate is larger than kLargeFileMin, or there is none, kLargeFileSlots places
  // stay free for smaller files. The limit is unsigned, so max_files_ must not be below
  // kLargeFileSlots or the difference would wrap to a huge number.
  const uint32_t limit = first && first->size <= kLargeFileMin
                             ? max_files_
                             : max_files_ - kLargeFileSlots;
  return count_in_state(record::UP_UPLOADING) < limit;
}

// Walks the ready records and lets step rule on each, given how many were kept so far. True means
// that out is not empty and its first file fits the free space; on false, out is empty.
bool upload_dispatcher::select_ready(
    std::vector<record*>* out,
    size_t first,
    const std::function<ready_step(const record&, size_t)>& step) {
  out->clear();
  if (!room_for_uploads())
    return false;
  // The walk mostly ends among the first records in service order, so those
  // are ordered first; all of them only when they did not settle it.
  for (const size_t most : {first, size_t{0}}) {
    // The second pass starts from the top again, so what the first one kept must go or it would be
    // listed twice.
    out->clear();
    const std::vector<record*> ready = select(record::UP_READY, most);
    // Fewer records than asked for means that no other ready ones exist, so a full walk would find
    // nothing new.
    bool settled = most == 0 || ready.size() < most;
    for (record* r : ready) {
      // The rule runs before the journal lookup, so skipped records cost none. A record without an
      // entry is removed and not counted, even on take_last: the walk goes on with the same count
      // and can still fill that place.
      const ready_step taken = step(*r, out->size());
      if (taken == ready_step::skip)
        continue;
      if (!has_entry(r->path)) {
        remove_record(r);
        continue;
      }
      out->push_back(r);
      if (taken == ready_step::take_last) {
        settled = true;
        break;
      }
    }
    if (settled)
      break;
  }
  if (out->empty())
    return false;
  // Only the first file is weighed, and it must be strictly smaller than the free space. If it
  // does not fit, the whole selection is dropped, but that one record alone changes state.
  if (out->front()->size < free_space_)
    return true;
  handle_space_short(out->front());
  out->clear();
  return false;
}

bool upload_dispatcher::select_small(std::vector<record*>* out,
                                     bool gather) {
  // Fewer ready files than a batch holds: no walk to find that out.
  if (gather && queue_.count_in(record::UP_READY) < kBatchFiles &&
      more_files_coming()) {
    out->clear();
    return false;
  }
  const bool taken =
      select_ready(out, 2 * kBatchFiles, [](const record& r, size_t kept) {
        if (r.size > kSmallFileMax)
          return ready_step::skip;
        // kept leaves out the current record: with a batch of 3, the third small file arrives with
        // kept at 2 and ends the walk.
        return kept + 1 == kBatchFiles ? ready_step::take_last
                                       : ready_step::take;
      });
  if (taken && gather && out->size() < kBatchFiles && more_files_coming()) {
    // Not a full batch, and more files are on their way: they go together.
    out->clear();
    return false;
  }
  return taken;
}

bool upload_dispatcher::select_large(std::vector<record*>* out) {
  const size_t running = count_in_state(record::UP_UPLOADING);
  return select_ready(
      out, 2 * size_t{max_files_}, [&](const record& r, size_t kept) {
        if (r.size <= kSmallFileMax)
          return ready_step::skip;
        const size_t limit =
            r.size >= kLargeFileMin ? max_files_ - kLargeFileSlots : max_files_;
        // The file that reaches the limit is still taken. With max_files_ at 5, kLargeFileSlots at
        // 2 and one upload running, files of kLargeFileMin or more have a limit of 3: the first
        // gives 0 + 1 + 1 = 2, the second gives 3 and is the last.
        return kept + 1 + running >= limit ? ready_step::take_last
                                           : ready_step::take;
      });
}

void upload_dispatcher::handle_space_short(record* r) {
  const upload_item item = item_of(*r);
  r->state_time = platform::tick_count();
  r->state = record::UP_SPACE_SHORT;
  // The record leaves ready for space short: its size stays in the waiting
  // bytes, where it has been since it became ready.
  links_->upload_space_short(item);
  enter_space_short();
}

// Moves a ready record to uploading and returns a task that the caller owns until a message hands
// it over. If posting fails, the caller must undo the state and the waiting bytes and destroy the
// task. Null means the journal entry is gone, and the record is left untouched.
uploading_file_state* upload_dispatcher::make_task(record* r,
                                                   bool check_entry) {
  if (check_entry && !has_entry(r->path))
    return nullptr;
  r->bytes_sent = 0;
  auto t = std::make_unique<task>(*r);
  t->set_block_count(static_cast<int32_t>(r->blocks.size()));
  local_path local = links_->stored_local_path(r->path);
  if (local.empty())
    server_to_local_path(r->path, &local);
  t->set_local_path(platform::utf16_to_utf8(local.str()));
  r->state = record::UP_UPLOADING;
  t->state = record::UP_UPLOADING;
  // From here on, remaining_bytes counts this file through its progress, so its size must leave
  // the waiting bytes or it would count twice.
  take_waiting(r->size);
  running_.push_back(t.get());
  return t.release();
}

void upload_dispatcher::start_batch(const std::vector<record*>& records,
                                    bool checked) {
  if (batch_in_flight_)
    return;
  // Stays set after a successful post, which blocks another batch; each path that posts nothing
  // has to clear it again.
  batch_in_flight_ = true;
  if (running_.size() >= max_files_) {
    batch_in_flight_ = false;
    return;
  }
  auto list = std::make_unique<std::vector<task*>>();
  for (record* r : records) {
    if (task* t = make_task(r, !checked))
      list->push_back(t);
  }
  if (list->empty()) {
    batch_in_flight_ = false;
    return;
  }
  if (post_task_message(io_up_task_mgr::kAddBatch,
                        reinterpret_cast<uintptr_t>(list.get()))) {
    // The receiver now owns the list and its tasks, so it must not be freed here.
    list.release();
    named_ahead_ = 0;
    // The files just posted are in the uploading state, so selecting ready ones names those for
    // the following batch.
    name_next_batch();
    return;
  }
  // Nobody took the batch: its files wait as before.
  for (task* t : *list) {
    if (record* r = copy_back(t)) {
      r->state = record::UP_READY;
      add_waiting(r->size);
    }
    // The list holds plain pointers, and freeing it would not free the tasks.
    destroy_task(t);
  }
  batch_in_flight_ = false;
}

void upload_dispatcher::name_next_batch() {
  if (!batch_in_flight_ || paused_)
    return;
  // No journal read: a file named wrongly costs only its read at the batch.
  auto files = std::make_unique<std::vector<io_up_task_mgr::read_ahead_file>>();
  for (record* r : select(record::UP_READY, 2 * kBatchFiles)) {
    // Read-ahead covers small, non-empty files of exactly one block; others are passed over, not
    // counted.
    if (r->size > kSmallFileMax || r->size == 0 || r->blocks.size() != 1)
      continue;
    local_path local = links_->stored_local_path(r->path);
    if (local.empty() && !server_to_local_path(r->path, &local))
      continue;
    files->push_back({platform::utf16_to_utf8(local.str()), r->size});
    if (files->size() == kBatchFiles)
      break;
  }
  // Nothing more ready than was named: the manager keeps what it read.
  if (files->size() <= named_ahead_)
    return;
  // The message carries the full list, not just the additions: after 3 named files, finding 5
  // sends all 5. An empty list is never sent, since 0 is not above named_ahead_.
  named_ahead_ = files->size();
  if (post_task_message(io_up_task_mgr::kReadAhead,
                        reinterpret_cast<uintptr_t>(files.get())))
    files.release();
}

bool upload_dispatcher::start_single(record* r, bool checked) {
  // Checked per file, as make_task adds to running_: once the limit is reached, the remaining
  // records in schedule's loop simply stay ready.
  if (running_.size() >= max_files_)
    return false;
  task* t = make_task(r, !checked);
  if (!t)
    return false;
  if (post_task_message(io_up_task_mgr::kAddTask,
                        reinterpret_cast<uintptr_t>(t)))
    return true;
  if (record* back = copy_back(t)) {
    back->state = record::UP_READY;
    add_waiting(back->size);
  }
  destroy_task(t);
  return false;
}

// --- Status ---

bool upload_dispatcher::has_uploading() {
  has_uploading_ = queue_.any_in(record::UP_UPLOADING);
  return has_uploading_;
}

uint64_t upload_dispatcher::upload_speed() {
  if (!is_running())
    return 0;
  return links_->measured_upload_speed();
}

bool upload_dispatcher::has_uploading_at_least(uint64_t size) const {
  for (record* r : select(record::UP_UPLOADING)) {
    if (r->size >= size)
      return true;
  }
  return false;
}

uint32_t upload_dispatcher::count_in_state(uint32_t mask) const {
  return queue_.count_in(mask);
}

uint32_t upload_dispatcher::count_read_errors() const {
  return count_in_state(record::UP_READ_ERROR);
}

uint32_t upload_dispatcher::count_stored() const {
  return count_in_state(record::UP_STORED);
}

// Adds the unsent part of running uploads to the waiting bytes: 500 waiting plus a 300-byte upload
// with 120 done gives 680.
uint64_t upload_dispatcher::remaining_bytes() const {
  uint64_t left = waiting_bytes_;
  for (record* r : select(record::UP_UPLOADING)) {
    uint64_t done = r->bytes_done;
    // A live task has fresher progress than the record, whose own figure serves when no task is
    // found.
    if (task* t = find_task(r->path_key))
      done = t->progress().bytes_done;
    // Guards the unsigned subtraction: progress at or beyond the size adds nothing instead of
    // wrapping.
    if (done < r->size)
      left += r->size - done;
  }
  return left;
}

void upload_dispatcher::fill_transfer_list(
    std::map<std::u16string, upload_transfer_item>* out,
    uint32_t limit) {
  struct group {
    uint32_t mask;
    uint8_t kind;
  };
  // The order is the priority under the limit: stored files come first, troubled ones last.
  static constexpr group kGroups[] = {
      {record::UP_STORED, upload_transfer_item::KIND_STORED},
      {record::UP_UPLOADING | record::UP_UPLOAD_ERROR | record::UP_BLOCKS_SENT |
           record::UP_COMMIT_ASKED,
       upload_transfer_item::KIND_UPLOADING},
      {record::UP_READY | record::UP_SAME_CONTENT | record::UP_NEEDS_FILE_ID |
           record::UP_FILE_ID_ASKED,
       upload_transfer_item::KIND_WAITING},
      {record::UP_NEW, upload_transfer_item::KIND_NEW},
      {record::UP_INSTANT_ASKED, upload_transfer_item::KIND_INSTANT_ASKED},
      {record::UP_READ_ERROR | record::UP_SPACE_SHORT,
       upload_transfer_item::KIND_TROUBLE},
  };
  uint32_t counted = 0;
  for (const group& g : kGroups) {
    // Also keeps limit - counted above 0, which select would take as a request for all records.
    if (counted >= limit)
      return;
    for (record* r : select(g.mask, limit - counted)) {
      // Counted before the lookup, so a record dropped for lack of an entry still uses up a place
      // and the list can end up shorter than the limit.
      ++counted;
      file_journal_entry entry;
      if (!get_entry(r->path, &entry)) {
        remove_record(r);
        continue;
      }
      upload_transfer_item item;
      item.kind = g.kind;
      if (g.kind == upload_transfer_item::KIND_STORED &&
          (entry.updated.state == 4 || entry.updated.state == 5))
        item.kind = upload_transfer_item::KIND_STORED_REMOVED;
      item.local_path = normalised(local_path_of(r->path));
      item.size = r->size;
      item.bytes_done = r->bytes_done;
      if (g.kind == upload_transfer_item::KIND_UPLOADING) {
        if (task* t = find_task(r->path_key)) {
          item.bytes_done = t->progress().bytes_done;
          item.speed = t->current_speed();
        }
      }
      const std::u16string key = item.local_path;
      // emplace keeps an existing entry, so if two records share a local path, the one from the
      // earlier group stays.
      out->emplace(key, std::move(item));
    }
  }
}

// Counts records whatever their state, sizes equal to the given one included. Both outputs are set
// even when the result is false.
bool upload_dispatcher::count_at_least(uint64_t size,
                                       uint64_t* count,
                                       uint64_t* total) const {
  *count = 0;
  *total = 0;
  queue_.for_each([&](const record* r) {
    if (r->size >= size) {
      ++*count;
      *total += r->size;
    }
  });
  return *count != 0;
}

}  // namespace engine
