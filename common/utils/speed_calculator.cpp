/*
 * Measures a byte rate with a ring of counters, where an absolute slot index modulo the slot count
 * picks the entry. The half-open range from window_start_ to window_end_ says which slots count.
 * Adding and reading both call advance first, which follows the clock, zeroes newly entered slots
 * and drops old ones.
 */
#include "common/utils/speed_calculator.h"

#include <algorithm>

#include "common/base/vexal_assert.h"
#include "platform/time/tick.h"

speed_calculator::speed_calculator(uint32_t slot_count, uint32_t slot_length_ms)
    : slots_(slot_count, 0),
      slot_count_(slot_count),
      slot_length_(slot_length_ms),
      last_tick_(platform::tick_count()),
      extended_tick_(last_tick_) {
  VEXAL_ASSERT(slot_count > 0 && slot_length_ms > 0);
  // Kept below the assertion, since a slot length of 0 would divide by zero.
  window_start_ = extended_tick_ / slot_length_;
  window_end_ = window_start_ + 1;
}

uint64_t speed_calculator::now_slot() {
  const uint32_t tick = platform::tick_count();
  // Modular difference: correct across the wrap of the 32-bit clock.
  extended_tick_ += static_cast<uint32_t>(tick - last_tick_);
  last_tick_ = tick;
  return extended_tick_ / slot_length_;
}

void speed_calculator::advance() {
  const uint64_t new_end = now_slot() + 1;
  if (new_end > window_end_) {
    // Clears at most one turn of the ring however long the pause: with 4 slots, window_end_ 5 and
    // new_end 100, only 96 to 99 are zeroed.
    const uint64_t first = std::max(
        window_end_, new_end - std::min<uint64_t>(new_end, slot_count_));
    for (uint64_t i = first; i < new_end; ++i)
      slots_[i % slot_count_] = 0;
    window_end_ = new_end;
  }
  // The first test keeps the unsigned subtraction from wrapping at low slot indexes.
  if (window_end_ >= slot_count_ && window_start_ < window_end_ - slot_count_)
    window_start_ = window_end_ - slot_count_;
}

void speed_calculator::add_bytes(uint32_t bytes) {
  advance();
  slots_[(window_end_ - 1) % slot_count_] += bytes;
}

uint64_t speed_calculator::get_speed() {
  advance();
  uint64_t total = 0;
  for (uint64_t i = window_start_; i < window_end_; ++i)
    total += slots_[i % slot_count_];
  return total * 1000 /
         (static_cast<uint64_t>(slot_length_) * (window_end_ - window_start_));
}

uint64_t speed_calculator::get_settled_speed() {
  advance();
  const uint64_t whole = window_end_ - 1 - window_start_;
  if (whole == 0)
    return 0;
  uint64_t total = 0;
  for (uint64_t i = window_start_; i < window_end_ - 1; ++i)
    total += slots_[i % slot_count_];
  return total * 1000 / (static_cast<uint64_t>(slot_length_) * whole);
}

void speed_calculator::reset() {
  // Needs only the clock, not advance, because every slot is zeroed below.
  window_start_ = now_slot();
  window_end_ = window_start_ + 1;
  std::fill(slots_.begin(), slots_.end(), 0);
}
