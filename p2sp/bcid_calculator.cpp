#include "p2sp/bcid_calculator.h"

#include <algorithm>

#include "common/base/heap.h"
#include "common/base/vexal_assert.h"
#include "p2sp/asyn_io_handler.h"

namespace p2sp {

namespace {

void check(bool ok, const char* expression, int line) {
  if (!ok)
    vexal_assert_fail(expression, "vexal_assert", "bcid_calculator", line);
}

}  // namespace

bcid_calculator::~bcid_calculator() {
  free_buffer();
  free_spares();
  operation_ = nullptr;
}

void bcid_calculator::add_blocks(const std::vector<uint32_t>& blocks) {
  for (uint32_t b : blocks)
    _need_calc_blocknos.push_back(b);
}

void bcid_calculator::sync_blocks(std::vector<uint32_t> complete) {
  bcids_.keep_if([&](const bcid_entry& e) {
    return std::find(complete.begin(), complete.end(), e.block) !=
           complete.end();
  });
  for (const bcid_entry& e : bcids_.entries())
    complete.erase(std::remove(complete.begin(), complete.end(), e.block),
                   complete.end());
  add_blocks(complete);
}

bool bcid_calculator::hashing() const {
  for (const entry& e : in_flight_) {
    if (e.job)
      return true;
  }
  return false;
}

bool bcid_calculator::start(uint64_t file_size, asyn_io_operation* operation) {
  if (operation_ || _need_calc_blocknos.empty() || !transfer_ || !operation)
    return false;
  file_size_ = file_size;
  block_size_ = bcids_.block_size();
  operation_ = operation;
  completed_ = false;
  if (operation_->operation())
    operation_->operation()->SetResult(0, 0);
  if (spare_size_ != block_size_)
    free_spares();  // kept for blocks of another size
  spare_size_ = block_size_;
  // Without a buffer the run ends at once: its blocks stay queued.
  uint8_t* first = take_buffer();
  if (!first) {
    finish(kReadFailed);
    return true;
  }
  spare_.push_back(first);
  uint32_t block = 0;
  byte_range range;
  if (!next_block(&block, &range))
    finish(0);
  return true;
}

bool bcid_calculator::next_block(uint32_t* block, byte_range* range) {
  const size_t at = in_flight_.size();
  while (at < _need_calc_blocknos.size()) {
    const byte_range r = bcids_.block_range(_need_calc_blocknos[at], file_size_);
    if (r.length != 0) {
      *block = _need_calc_blocknos[at];
      *range = r;
      return true;
    }
    // A block wholly past the end of the file has no data to name.
    _need_calc_blocknos.erase(_need_calc_blocknos.begin() +
                              static_cast<long>(at));
  }
  return false;
}

uint8_t* bcid_calculator::take_buffer() {
  if (!spare_.empty()) {
    uint8_t* b = spare_.back();
    spare_.pop_back();
    return b;
  }
  if (block_size_ == 0)
    return nullptr;
  return static_cast<uint8_t*>(heap_alloc(
      static_cast<int32_t>(std::min<uint32_t>(block_size_, INT32_MAX))));
}

void bcid_calculator::give_back(uint8_t* buffer) {
  if (!buffer)
    return;
  // A few buffers stay for the next blocks and runs.
  if (spare_.size() <= kInFlight)
    spare_.push_back(buffer);
  else
    heap_free(buffer);
}

void bcid_calculator::read_and_calculate() {
  if (!transfer_) {
    free_buffer();
    operation_ = nullptr;
    return;
  }
  pump();
}

void bcid_calculator::pump() {
  // A block finished inside issue() comes back here through the loop, not
  // by a nested pump.
  if (pumping_)
    return;
  pumping_ = true;
  const size_t window =
      off_frame_ && block_hasher::instance() ? kInFlight : 1;
  while (operation_ && !completed_) {
    // Hashed blocks go on in queue order.
    while (!in_flight_.empty() && in_flight_.front().hashed) {
      entry e = std::move(in_flight_.front());
      in_flight_.pop_front();
      block_hashed(e.block, e.id, std::move(e.signature));
      give_back(e.buffer);
    }
    uint32_t block = 0;
    byte_range range;
    const bool more = next_block(&block, &range);
    if (!more && in_flight_.empty()) {
      finish(0);
      break;
    }
    if (!more || in_flight_.size() >= window)
      break;  // what is left is out or waits for its notice
    uint8_t* buffer = take_buffer();
    if (!buffer) {
      // A block handed on brings one back; with none out there is none.
      if (in_flight_.empty())
        finish(kReadFailed);
      break;
    }
    in_flight_.emplace_back();
    entry& e = in_flight_.back();
    e.block = block;
    e.range = range;
    e.buffer = buffer;
    issue(e);
  }
  pumping_ = false;
}

void bcid_calculator::issue(entry& e) {
  e.ready_seen = false;
  e.failed_seen = false;
  const uint64_t position = e.range.position;
  data_io_transfer::thread_read read = transfer_->reader();
  auto j = block_hasher::make_read_job(
      e.buffer, static_cast<uint32_t>(e.range.length), e.gathered,
      signatures_ != nullptr,
      [read = std::move(read), position](uint8_t* into, uint32_t offset,
                                         uint32_t length) {
        return read(into, position + offset, length);
      },
      [this](block_hasher::job& done) { on_job_back(done); });
  block_hasher* hasher = off_frame_ ? block_hasher::instance() : nullptr;
  if (hasher) {
    j->owns_data = true;  // the buffer goes with the job while it is out
    if (hasher->queue(j)) {
      e.job = std::move(j);
      return;
    }
    j->owns_data = false;  // refused: done here
  }
  j->done = nullptr;
  block_hasher::work(*j);
  take_results(e, *j);
}

bool bcid_calculator::take_results(entry& e, block_hasher::job& j) {
  e.gathered = j.filled;
  if (j.hashed) {
    e.hashed = true;
    e.id = std::move(j.id);
    e.signature = std::move(j.signature);
    return true;
  }
  // Short or failed: a failed notice ends the run, a ready one brings the
  // next read; one that came while the job was out counts now.
  if (e.failed_seen) {
    finish(kReadFailed);
    return false;
  }
  if (e.ready_seen && !j.read_failed)
    issue(e);
  return true;
}

void bcid_calculator::on_job_back(block_hasher::job& j) {
  // A cancelled job never gets here: its entry is the one that holds it.
  auto it = std::find_if(in_flight_.begin(), in_flight_.end(),
                         [&j](const entry& e) { return e.job.get() == &j; });
  check(it != in_flight_.end(), "in_flight_ holds the job", 190);
  entry& e = *it;
  std::shared_ptr<block_hasher::job> keep = std::move(e.job);
  j.owns_data = false;  // the buffer is the entry's again
  if (take_results(e, j))
    pump();
}

void bcid_calculator::block_hashed(uint32_t block,
                                   const std::string& id,
                                   std::string signature) {
  bcids_.set_bcid(block, reinterpret_cast<const uint8_t*>(id.data()));
  check(!_need_calc_blocknos.empty(), "0 != _need_calc_blocknos.size()", 145);
  _need_calc_blocknos.pop_front();
  if (signatures_)
    signatures_->emplace(block, std::move(signature));
}

byte_range bcid_calculator::missing(const entry& e) {
  return byte_range(e.range.position + e.gathered,
                    e.range.length - e.gathered);
}

bool bcid_calculator::at_missing(const entry& e, const range_queue& ranges) {
  byte_range overlap;
  const byte_range want = missing(e);
  return want.length != 0 && ranges.first_overlap(want, &overlap) &&
         overlap.position == want.position;
}

bool bcid_calculator::touches_missing(const entry& e,
                                      const range_queue& ranges) {
  byte_range overlap;
  const byte_range want = missing(e);
  return want.length != 0 && ranges.first_overlap(want, &overlap);
}

void bcid_calculator::on_ranges_ready(const range_queue& ranges) {
  if (!operation_ || completed_)
    return;
  for (entry& e : in_flight_) {
    if (e.hashed)
      continue;
    if (e.job) {
      if (touches_missing(e, ranges))
        e.ready_seen = true;
    } else if (at_missing(e, ranges)) {
      issue(e);
      if (!operation_ || completed_)
        return;
    }
  }
  pump();
}

void bcid_calculator::on_ranges_failed(const range_queue& ranges, int32_t) {
  // The service's own code is not passed on: the run fails with 1930.
  if (!operation_ || completed_)
    return;
  for (entry& e : in_flight_) {
    if (e.hashed)
      continue;
    if (!touches_missing(e, ranges))
      continue;
    if (e.job) {
      e.failed_seen = true;
    } else {
      finish(kReadFailed);
      return;
    }
  }
}

void bcid_calculator::free_buffer() {
  // Blocks with the hasher: their results are dropped, their jobs free
  // their buffers (and are not read once cancelled).
  for (entry& e : in_flight_) {
    if (e.job)
      block_hasher::cancel(*e.job, true);
    else
      give_back(e.buffer);
  }
  in_flight_.clear();
}

void bcid_calculator::free_spares() {
  for (uint8_t* b : spare_)
    heap_free(b);
  spare_.clear();
}

void bcid_calculator::finish(int32_t code) {
  free_buffer();
  // A run ends once: a stop after the last block completes nothing more.
  if (!operation_ || completed_)
    return;
  completed_ = true;
  if (IAsynIoOperation* op = operation_->operation())
    op->SetResult(code, 0);
  operation_->complete_now();
}

void bcid_calculator::stop() {
  _need_calc_blocknos.clear();
  file_size_ = 0;
  bcids_.clear();
  block_size_ = 0;
  finish(kReadFailed);
  free_spares();
}

void bcid_calculator::reset() {
  _need_calc_blocknos.clear();
  bcids_.clear();
  finish(kReset);
}

}  // namespace p2sp
