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

bool bcid_calculator::start(uint64_t file_size, asyn_io_operation* operation) {
  if (operation_ || _need_calc_blocknos.empty() || !transfer_ || !operation)
    return false;
  file_size_ = file_size;
  block_size_ = bcids_.block_size();
  gathered_ = 0;
  operation_ = operation;
  completed_ = false;
  if (operation_->operation())
    operation_->operation()->SetResult(0, 0);
  if (spare_size_ != block_size_)
    free_spares();  // kept for blocks of another size
  spare_size_ = block_size_;
  // Without its buffer the run ends at once: its blocks stay queued.
  if (!have_buffer()) {
    finish(kReadFailed);
    return true;
  }
  if (!next_request())
    finish(0);
  return true;
}

bool bcid_calculator::next_request() {
  const size_t at = in_flight_.size();
  while (at < _need_calc_blocknos.size()) {
    const byte_range r = bcids_.block_range(_need_calc_blocknos[at], file_size_);
    if (r.length != 0) {
      request_ = r;
      return true;
    }
    // A block wholly past the end of the file has no data to name.
    _need_calc_blocknos.erase(_need_calc_blocknos.begin() +
                              static_cast<long>(at));
  }
  request_ = byte_range();
  return false;
}

bool bcid_calculator::have_buffer() {
  if (!buffer_ && !spare_.empty()) {
    buffer_ = spare_.back();
    spare_.pop_back();
  }
  if (!buffer_ && block_size_ != 0)
    buffer_ = static_cast<uint8_t*>(heap_alloc(
        static_cast<int32_t>(std::min<uint32_t>(block_size_, INT32_MAX))));
  return buffer_ != nullptr;
}

void bcid_calculator::read_and_calculate() {
  if (!transfer_) {
    free_buffer();
    operation_ = nullptr;
    return;
  }
  if (!operation_ || completed_)
    return;  // not running, or the run has ended already
  block_hasher* hasher = off_frame_ ? block_hasher::instance() : nullptr;
  for (;;) {
    if (request_.length == 0 || (hasher && in_flight_.size() >= kInFlight))
      return;  // what is left is with the hasher, or it has enough
    if (!have_buffer())
      return;  // a block coming back tries again
    const uint32_t bytes =
        transfer_->read(buffer_ + gathered_, request_, true, 0);
    check(bytes <= request_.length, "bytes <= length", 234);
    if (bytes == 0)
      return;  // the rest comes with a ready notice
    if (bytes < request_.length) {
      // Part of the block: read the rest at once, for as long as reads
      // deliver.
      gathered_ += bytes;
      request_.position += bytes;
      request_.length -= bytes;
      continue;
    }
    const uint32_t total = gathered_ + bytes;
    const uint32_t block = bcids_.block_index(request_.position);
    gathered_ = 0;
    if (hasher) {
      auto j = block_hasher::make_job(
          buffer_, total, signatures_ != nullptr,
          [this, block](block_hasher::job& done) { on_hashed(block, done); });
      j->owns_data = true;  // the buffer goes with the job
      if (hasher->queue(j)) {
        buffer_ = nullptr;
        in_flight_.push_back(std::move(j));
        next_request();
        continue;
      }
      j->owns_data = false;  // refused: hashed here
    }
    block_signature signature;
    const std::string id =
        compute_bcid(buffer_, total, signatures_ ? &signature : nullptr);
    block_hashed(block, id, std::move(signature));
    if (!next_request() && in_flight_.empty()) {
      finish(0);
      return;
    }
  }
}

void bcid_calculator::block_hashed(uint32_t block,
                                   const std::string& id,
                                   block_signature signature) {
  bcids_.set_bcid(block, reinterpret_cast<const uint8_t*>(id.data()));
  check(!_need_calc_blocknos.empty(), "0 != _need_calc_blocknos.size()", 145);
  _need_calc_blocknos.pop_front();
  if (signatures_)
    signatures_->emplace(block, std::move(signature));
}

void bcid_calculator::on_hashed(uint32_t block, block_hasher::job& j) {
  // Jobs come back in the order given; a cancelled one never gets here.
  check(!in_flight_.empty() && in_flight_.front().get() == &j,
        "in_flight_.front() == job", 150);
  auto keep = std::move(in_flight_.front());
  in_flight_.pop_front();
  // Its buffer serves the next read rather than going back to the heap.
  spare_.push_back(const_cast<uint8_t*>(j.data));
  j.owns_data = false;
  block_hashed(block, j.id, std::move(j.signature));
  if (request_.length == 0 && !next_request() && in_flight_.empty()) {
    finish(0);
    return;
  }
  read_and_calculate();
}

bool bcid_calculator::at_request(const range_queue& ranges) const {
  byte_range overlap;
  return ranges.first_overlap(request_, &overlap) &&
         overlap.position == request_.position;
}

void bcid_calculator::on_ranges_ready(const range_queue& ranges) {
  if (operation_ && !completed_ && request_.length != 0 && at_request(ranges))
    read_and_calculate();
}

void bcid_calculator::on_ranges_failed(const range_queue& ranges, int32_t) {
  // The service's own code is not passed on: the run fails with 1930.
  if (operation_ && !completed_ && request_.length != 0 && at_request(ranges))
    finish(kReadFailed);
}

void bcid_calculator::free_buffer() {
  // Blocks with the hasher: their results are dropped, their jobs free
  // their buffers.
  for (auto& j : in_flight_)
    block_hasher::cancel(*j, true);
  in_flight_.clear();
  // Between runs a few buffers stay for the next run's blocks.
  if (buffer_ && spare_.size() <= kInFlight)
    spare_.push_back(buffer_);
  else if (buffer_)
    heap_free(buffer_);
  buffer_ = nullptr;
}

void bcid_calculator::free_spares() {
  for (uint8_t* b : spare_)
    heap_free(b);
  spare_.clear();
}

void bcid_calculator::finish(int32_t code) {
  free_buffer();
  request_ = byte_range();
  gathered_ = 0;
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
