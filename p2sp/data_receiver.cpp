/*
 * Sorts arriving bytes into those written straight to the file and those gathered in memory until
 * a block is whole. Each receive splits the offered ranges, keeps its share and swaps the
 * remainder back for the next receiver. The direct writer claims ranges in the file information
 * before it writes; the block receiver claims them when its block completes or is flushed, and its
 * owner then destroys it. A small per-source byte count is kept separately.
 */
#include "p2sp/data_receiver.h"

#include <algorithm>
#include <cstring>

#include "common/base/vexal_assert.h"
#include "p2sp/data_io_transfer.h"
#include "p2sp/task_file_info.h"
#include "platform/alloc/blockheap.h"
#include "platform/time/tick.h"

namespace p2sp {

namespace {

// Being noreturn, it lets the two getters below that return references end without a return
// statement.
[[noreturn]] void fail(const char* expression, const char* file, int line) {
  vexal_assert_fail(expression, "vexal_assert", file, line);
}

}  // namespace

// Reached for receivers that do not override the excluded-set methods, such as
// simple_data_receiver. The name and number are part of the message that the death tests match.
void data_receiver::add_excluded(const byte_range&) {
  fail("false", "data_receiver", 18);
}
void data_receiver::clear_excluded() {
  fail("false", "data_receiver", 28);
}
void data_receiver::remove_excluded(const byte_range&) {
  fail("false", "data_receiver", 23);
}
const range_queue& data_receiver::get_excluded_set() {
  fail("false", "data_receiver", 33);
}
const std::vector<byte_range>& data_receiver::get_excluded_list() {
  fail("false", "data_receiver", 39);
}

simple_data_receiver::simple_data_receiver(receiver_owner* owner,
                                           task_file_info* file_info,
                                           uint32_t block_size)
    : _block_size(block_size), owner_(owner), file_info_(file_info) {}

simple_data_receiver::~simple_data_receiver() {
  if (_buffer)
    platform::block_free(_buffer);
  _buffer = nullptr;
}

// Call this before the first receive, since the buffer size and the copy offsets depend on it. The
// expected length can shrink but not grow: from 1000, a block of 600 lowers it to 600, and a block
// of 1000 would then fail the check.
void simple_data_receiver::set_block(const byte_range& block) {
  const uint32_t length = static_cast<uint32_t>(block.length);
  if (length < _block_size)
    _block_size = length;
  else if (length != _block_size)
    vexal_assert_fail("block_size == _block_size", "vexal_assert",
                      "simple_data_receiver", 120);
  _block = block;
}

uint8_t* simple_data_receiver::buffer() {
  if (!_buffer)
    _buffer = static_cast<uint8_t*>(platform::block_alloc(_block_size));
  return _buffer;
}

uint32_t simple_data_receiver::receive(range_queue& ranges,
                                       uint64_t base,
                                       const uint8_t* data,
                                       uint32_t,
                                       const std::string& source,
                                       range_queue&) {
  if (!_source.empty() && _source != source)
    return 0;
  range_queue rest, taken;
  ranges.split_by(range_queue(_block), &rest, &taken);
  // Without its buffer the receiver takes nothing: the data stays offered,
  // and what is not taken is fetched again.
  if (taken.empty() || !buffer())
    return 0;
  ranges.swap(rest);
  uint32_t sum = 0;
  for (const byte_range& r : taken.ranges()) {
    _received.add_range(r);
    // Source and target have different origins: with base 8900 and a block at 9000, the range at
    // 9000 is copied from data offset 100 to buffer offset 0.
    std::memcpy(_buffer + (r.position - _block.position),
                data + (r.position - base), static_cast<size_t>(r.length));
    sum += static_cast<uint32_t>(r.length);
  }
  if (sum == 0)
    return 0;
  if (_source.empty())
    _source = source;
  // Measured on the merged set, not on the sum of bytes taken, so a range delivered twice does not
  // complete the block early.
  if (_received.total_length() == _block_size) {
    file_info_->add_range(_block);
    // The owner must copy what it wants to keep, because the buffer is freed with the receiver in
    // the next call. After that call nothing but the local sum may be used.
    owner_->on_block_complete(_buffer, _block, _source);
    owner_->remove_receiver(this);  // this receiver is gone now
  }
  return sum;
}

// True tells the caller that the receiver has been destroyed; the mixed kind answers false and
// lives on. With nothing collected there is no buffer and no write, but the removal still happens.
bool simple_data_receiver::flush() {
  file_info_->add_ranges(_received);
  owner_->credit_source(_source, _received);
  if (_buffer) {
    for (const byte_range& r : _received.ranges())
      owner_->transfer()->write(_buffer + (r.position - _block.position), r);
  }
  owner_->remove_receiver(this);
  return true;
}

mixed_data_receiver::mixed_data_receiver(data_io_transfer* transfer,
                                         task_file_info* file_info)
    : transfer_(transfer), file_info_(file_info) {}

uint32_t mixed_data_receiver::receive(range_queue& ranges,
                                      uint64_t base,
                                      const uint8_t* data,
                                      uint32_t,
                                      const std::string&,
                                      range_queue& written) {
  written.clear();
  range_queue offer, kept;
  // Offering [50,150) with [0,100) excluded gives offer [100,150) and kept [50,100). If [120,130)
  // was received before, written becomes [100,120) and [130,150), and the result is 40.
  ranges.split_by(_excluded, &offer, &kept);
  // Under one hold of the task's lock: what nobody took yet is this
  // receiver's, and all of the offer counts as taken.
  file_info_->merge_ranges(offer, &written);
  ranges.swap(kept);
  uint64_t total = 0;
  for (const byte_range& r : written.ranges()) {
    if (transfer_)
      transfer_->write(data + (r.position - base), r);
    total += r.length;
  }
  return static_cast<uint32_t>(total);
}

void mixed_data_receiver::add_excluded(const byte_range& range) {
  _excluded.add_range(range);
  _excluded_list.push_back(range);
}

void mixed_data_receiver::clear_excluded() {
  _excluded.clear();
  _excluded_list.clear();
}

void mixed_data_receiver::remove_excluded(const byte_range& range) {
  _excluded.remove_range(range);
  // The set loses the whole range, but the list loses just the first entry equal to it, so a range
  // added twice stays listed once.
  auto it = std::find(_excluded_list.begin(), _excluded_list.end(), range);
  if (it != _excluded_list.end())
    _excluded_list.erase(it);
}

uint64_t hub_statistic::add(const std::string& source_key, uint64_t bytes) {
  return by_source_[source_key] += bytes;
}

uint64_t hub_statistic::total(const std::string& source_key) const {
  // Uses find because operator[] would insert an entry for an unknown source.
  auto it = by_source_.find(source_key);
  return it == by_source_.end() ? 0 : it->second;
}

void hub_statistic::reset() {
  counter = 0;
  std::fill(std::begin(counters), std::end(counters), 0u);
  start_tick = platform::tick_count();
  value = 0;
  by_source_.clear();
}

}  // namespace p2sp
