// speed_calculator: the transfer-rate meter of uploads, downloads and the
// block dispatcher. Time is cut into slots of a fixed length; bytes are added
// to the slot of the current tick, and the rate is the sum of the slots in a
// sliding window of at most `slot count` slots, divided by the window's span.
// Early on the window holds only the slots since construction or reset, so a
// young meter is not diluted by empty history.
//
// Slot indexes count from the tick clock (platform::tick_count()). The 32-bit
// tick wraps after about 49.7 days; the meter extends it to 64 bits from the
// modular difference between successive readings, so the window moves on
// across the wrap exactly as elsewhere and never becomes empty. (Readings
// more than 49.7 days apart look like a short step; the window is then
// cleared all the same, because such a gap exceeds any window.)
//
// Thread-safety: none; one thread uses an object at a time.
#pragma once

#include <cstdint>
#include <vector>

class speed_calculator {
 public:
  // `slot_count` slots of `slot_length_ms` each; both must be at least 1.
  speed_calculator(uint32_t slot_count, uint32_t slot_length_ms);
  speed_calculator(const speed_calculator& other) = default;
  speed_calculator& operator=(const speed_calculator& other) = default;
  virtual ~speed_calculator() = default;

  // Counts `bytes` in the slot of the current tick.
  void add_bytes(uint32_t bytes);
  // Bytes per second over the window that ends at the current slot.
  uint64_t get_speed();
  // Bytes per second over the window's whole slots, the current one (still
  // filling) left out; 0 while the window holds the current slot alone.
  // get_speed counts the current slot as a whole one, so right after a slot
  // begins it reads a steady rate short by a slot's share of the window.
  uint64_t get_settled_speed();
  // Forgets all counts: the window restarts at the current slot.
  void reset();

 private:
  uint64_t now_slot();
  void advance();

  std::vector<uint32_t> slots_;  // byte count per slot, used as a ring
  uint64_t window_start_;        // oldest slot index in the window
  uint64_t window_end_;          // one past the newest slot index
  uint32_t slot_count_;
  uint32_t slot_length_;    // milliseconds
  uint32_t last_tick_;      // the tick clock at the last reading
  uint64_t extended_tick_;  // that reading without the 32-bit wrap
};
