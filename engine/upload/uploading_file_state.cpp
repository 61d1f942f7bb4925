/*
 * Moves the blocks of one uploading file through three lists: descriptors in blocks_to_read,
 * blocks with their bytes in ready_, and blocks being sent in in_flight_. Reading fills ready_,
 * take_ready() passes a block on to in_flight_, and from there it is either dropped or sent back
 * by finish_block() to one of the earlier lists. The byte counts and the speed meter are guarded
 * by figures_lock_ in the methods that update and report them; the lists are used without a lock
 * here. The retry decision works on whatever record it is given.
 */
#include "engine/upload/uploading_file_state.h"

#include <new>
#include <utility>

#include "common/utils/speed_calculator.h"
#include "engine/database/file_journal_entry.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

constexpr uint32_t kUploadingFileStateMeterSlots = 200;
constexpr uint32_t kUploadingFileStateMeterSlotMs = 25;

// Only the access-denied and in-use codes make read_next_block() report a file that will not open
// as locked.
int32_t read_code_of(uint32_t error) {
  switch (error) {
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
      return uploading_file_state::READ_NOT_FOUND;
    case platform::kErrorAccessDenied:
      return uploading_file_state::READ_ACCESS_DENIED;
    case platform::kErrorSharingViolation:
    case platform::kErrorLockViolation:
      return uploading_file_state::READ_IN_USE;
    default:
      return uploading_file_state::READ_OTHER;
  }
}

}  // namespace

uploading_file_state::uploading_file_state(const upload_file_record& record)
    : upload_file_record(record), task_key_(record.path_key) {
  bytes_sent = 0;
  // The flag stands for the whole block list; it is spelled out once and then cleared, so that the
  // list alone says what is left to read.
  if (all_blocks_to_read) {
    const std::vector<block_base> all = blocks.get();
    blocks_to_read.assign(all.begin(), all.end());
    all_blocks_to_read = false;
  }
}

uploading_file_state::~uploading_file_state() = default;

// Leaves out the bytes and the ready flag, so a block turned back into a descriptor has to be read
// again.
block_base uploading_file_state::descriptor_of(const block_item& item) {
  block_base descriptor;
  descriptor.set_index(item.get_index());
  descriptor.set_progress(item.get_progress());
  descriptor.set_hash(item.get_hash());
  descriptor.set_md5(item.get_md5());
  descriptor.set_range(item.get_range());
  return descriptor;
}

// Goes to the back, so that the next read tries another block: if 0 of 0, 1, 2 fails, the list
// becomes 1, 2, 0.
void uploading_file_state::give_back_after_read(const block_item& item) {
  blocks_to_read.push_back(descriptor_of(item));
}

// The list must not be empty; both callers check that first.
std::unique_ptr<block_item> uploading_file_state::next_item() {
  auto item = std::make_unique<block_item>();
  const block_base descriptor = blocks_to_read.front();
  blocks_to_read.pop_front();
  item->set_index(descriptor.get_index());
  item->set_progress(descriptor.get_progress());
  item->set_hash(descriptor.get_hash());
  item->set_md5(descriptor.get_md5());
  item->set_range(descriptor.get_range());
  item->set_file_gcid(gcid.str());
  return item;
}

void uploading_file_state::add_ready(std::unique_ptr<block_item> item,
                                     std::string bytes,
                                     upload_block_starter* starter) {
  item->set_data(std::move(bytes));
  item->set_ready(true);
  ready_.push_back(std::move(item));
  // An idle file needs a push to start sending, while with a block in flight the new one just
  // waits in ready_. The block is queued first so that the starter can find it.
  if (in_flight_.empty() && starter)
    starter->start_next_block(this);
}

// Uses bytes the caller already holds in place of a disk read, if they match the next block and it
// begins the file. The md5 is compared with the descriptor's, not computed from the bytes. On
// false, `bytes` is left as it was; on true, starting the send is up to the caller.
bool uploading_file_state::take_next_block(const std::string& md5,
                                           std::string* bytes) {
  if (blocks_to_read.empty() || bytes->empty())
    return false;
  const block_base& next = blocks_to_read.front();
  const byte_range range = next.get_range();
  if (range.position != 0 || range.length != bytes->size() ||
      next.get_md5() != md5)
    return false;
  add_ready(next_item(), std::move(*bytes), nullptr);
  return true;
}

// Also returns true when nothing is left to read, without adding a block. `error` is written only
// on failure, and each failure puts the block back in the list.
bool uploading_file_state::read_next_block(bool* locked,
                                           const std::string& local_path,
                                           int32_t* error,
                                           upload_block_starter* starter) {
  *locked = false;
  if (blocks_to_read.empty())
    return true;

  const block_base descriptor = blocks_to_read.front();
  std::unique_ptr<block_item> item = next_item();

  std::unique_ptr<platform::readable_file> file;
  const uint32_t opened =
      platform::current_file_system().open_for_read(local_path, &file);
  if (opened != platform::kErrorSuccess) {
    *error = read_code_of(opened);
    *locked = *error == READ_ACCESS_DENIED || *error == READ_IN_USE;
    give_back_after_read(*item);
    return false;
  }

  // Blocks are at most 4 MiB; an open or oversized range cannot be one of
  // ours and is never read (nor allocated).
  const byte_range range = descriptor.get_range();
  if (range.length == 0 || range.length > INT32_MAX) {
    *error = READ_OTHER;
    give_back_after_read(*item);
    return false;
  }
  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(range.length));
  } catch (const std::bad_alloc&) {
    *error = READ_OTHER;
    give_back_after_read(*item);
    return false;
  }
  size_t got = 0;
  const uint32_t read =
      file->read_at(range.position, bytes.data(), bytes.size(), &got);
  if (read != platform::kErrorSuccess || got != bytes.size()) {
    // A file shortened since it was hashed lands here too.
    *error = read == platform::kErrorSuccess ? READ_OTHER : read_code_of(read);
    give_back_after_read(*item);
    return false;
  }
  // The blocks read next: the disk brings in what the page cache lost of
  // them while this one is sent.
  size_t named = 0;
  // The current block has already left the list, so this starts at the one after it. A range that
  // is skipped still counts towards the limit.
  for (auto it = blocks_to_read.begin();
       it != blocks_to_read.end() && named < kReadAheadBlocks; ++it, ++named) {
    const byte_range next = it->get_range();
    if (next.length != 0 && next.length <= INT32_MAX)
      file->read_ahead(next.position, next.length);
  }
  // Closes the file before the starter gets a chance to run.
  file.reset();

  add_ready(std::move(item), std::move(bytes), starter);
  return true;
}

block_item* uploading_file_state::take_ready() {
  for (auto it = ready_.begin(); it != ready_.end(); ++it) {
    if (!(*it)->is_ready())
      continue;
    block_item* item = it->get();
    // Splicing moves the list node itself, so the returned pointer stays valid until the block is
    // taken out of in_flight_, which owns it from here on.
    in_flight_.splice(in_flight_.end(), ready_, it);
    return item;
  }
  return nullptr;
}

bool uploading_file_state::drop_in_flight(int32_t index) {
  for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it) {
    if ((*it)->get_index() == index) {
      in_flight_.erase(it);
      return true;
    }
  }
  failure_count = 0;
  return false;
}

// A failed block either keeps its bytes and goes to the front of ready_, or is given back to be
// read again. Giving back wins if asked for, and is forced when neither `keep` nor `resend` is
// set; the return value tells which it was.
bool uploading_file_state::finish_block(int32_t index,
                                        uint64_t sent,
                                        bool give_back,
                                        bool resend,
                                        bool keep) {
  auto it = in_flight_.begin();
  while (it != in_flight_.end() && (*it)->get_index() != index)
    ++it;
  if (it != in_flight_.end()) {
    std::unique_ptr<block_item> item = std::move(*it);
    in_flight_.erase(it);
    if (!keep && !resend)
      give_back = true;
    if (give_back) {
      // Ready blocks go back unread, then the failed block in front of them:
      // it is the first one read next.
      for (const auto& waiting : ready_)
        blocks_to_read.push_front(descriptor_of(*waiting));
      ready_.clear();
      blocks_to_read.push_front(descriptor_of(*item));
    } else {
      ready_.push_front(std::move(item));
    }
  }
  // The bytes of the failed attempt leave bytes_done but stay in bytes_sent: 1000 bytes sent twice
  // count as 1000 done and 2000 sent.
  if (sent != kNoChange) {
    std::lock_guard<std::mutex> hold(figures_lock_);
    bytes_done -= sent;
  }
  return give_back;
}

void uploading_file_state::clear_ready() {
  // The descriptors do not return to blocks_to_read.
  ready_.clear();
}

void uploading_file_state::add_sent(uint32_t bytes, bool skip_meter) {
  std::lock_guard<std::mutex> hold(figures_lock_);
  if (!skip_meter) {
    if (!meter_)
      meter_ = std::make_unique<speed_calculator>(
          kUploadingFileStateMeterSlots, kUploadingFileStateMeterSlotMs);
    meter_->add_bytes(bytes);
  }
  bytes_sent += bytes;
  bytes_done += bytes;
}

uint64_t uploading_file_state::current_speed() {
  std::lock_guard<std::mutex> hold(figures_lock_);
  if (!meter_)
    meter_ = std::make_unique<speed_calculator>(kUploadingFileStateMeterSlots,
                                                kUploadingFileStateMeterSlotMs);
  return meter_->get_speed();
}

uploading_file_state::progress_figures uploading_file_state::progress() const {
  std::lock_guard<std::mutex> hold(figures_lock_);
  return progress_figures{bytes_done, bytes_sent};
}

void uploading_file_state::mark_cancelled() {
  int32_t active = 0;
  // Only 0 becomes 1; any other value already there is kept.
  cancelled_.compare_exchange_strong(active, 1);
}

// May change the record even when it returns false.
bool uploading_file_state::retry_due(upload_file_record& record,
                                     const file_journal_entry* entry) {
  if (!entry)
    return false;
  // Unsigned subtraction keeps the elapsed time right across a wrap of the tick count.
  const uint32_t elapsed = platform::tick_count() - record.state_time;
  bool due;
  if (record.failure_mark == record.failure_count) {
    due = elapsed > kRetryBaseMs;
  } else {
    // Failures past the re-hash requests double the wait.
    const int64_t k = static_cast<int64_t>(record.failure_count) -
                      static_cast<int64_t>(record.failure_mark) - 1;
    // With a mark of 3, 4 failures wait the base time and 6 wait four times that, up to the
    // maximum. A count below the mark makes k negative and leaves the base. Stopping at the
    // maximum also keeps a large count from overflowing the product.
    uint64_t wait = kRetryBaseMs;
    for (int64_t i = 0; i < k && wait < kRetryMaxMs; ++i)
      wait *= 2;
    if (wait > kRetryMaxMs)
      wait = kRetryMaxMs;
    due = elapsed > wait;
  }
  const uint64_t blocks = entry->local.blocklist.size();
  // Both limits must be passed: 10 blocks take 51 failures, 40 blocks take 81. `due` was settled
  // before this, from the old count.
  if (record.failure_count > 50 && record.failure_count > 2 * blocks) {
    record.failure_count = 0;
    record.state = upload_file_record::UP_READ_ERROR;
  }
  return due;
}

}  // namespace engine
