// pipe_speed_sampler: the ring of 100 ms samples a pipe wrapper derives its
// current speed from; stable_range_queue: the range set in which the bridge
// keeps the ranges still to download, with its total cached.
//
// The ring has N = window seconds × 10 + 1 slots and holds at most N - 1
// samples (head = tail is empty; writing into a full ring drops the oldest).
// A sample is a start tick and a byte count. add_sample with the `first`
// flag opens a new sample only when more than 100 ms passed since the last
// one, without counting the gap; without it, every whole 100 ms of the gap
// becomes an empty sample first (starting 100 ms after the last sample; none
// starts at the new sample's own tick).
// advance() fills the gap up to now with empty samples, the first of them at
// the last sample's own tick. speed() is the bytes of the samples × 1000 /
// (samples × 100): bytes per second; 0xFFFFFFFF for an empty ring. Its value
// means something once is_full() holds.
//
// Thread-safety: none; owned by one pipe wrapper on the frame thread. The
// ring is allocated once; adding, advancing and testing fullness allocate
// nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "common/values/range_queue.h"

namespace dispatcher {

class pipe_speed_sampler {
 public:
  pipe_speed_sampler() = default;
  // Sizes the ring for a window of `seconds` and empties it.
  void init(uint32_t seconds);

  void add_sample(uint64_t bytes, uint32_t tick, bool first);
  void add_sample_now(uint64_t bytes, bool first);
  void advance();
  void advance_to(uint32_t now);
  bool is_full() const;
  bool is_empty() const { return head_ == tail_; }
  uint32_t speed() const;
  // Samples held (tests and the wrapper's reports).
  uint32_t sample_count() const;
  // The k-th sample from the oldest (tests).
  uint32_t sample_tick(uint32_t k) const;
  uint64_t sample_bytes(uint32_t k) const;

 private:
  struct sample {
    uint32_t tick;
    uint64_t bytes;
  };
  void push(uint32_t tick, uint64_t bytes);
  size_t next(size_t index) const {
    return index + 1 == slots_.size() ? 0 : index + 1;
  }
  sample& last();

  std::vector<sample> slots_;
  size_t head_ = 0;  // the oldest sample
  size_t tail_ = 0;  // where the next sample goes
};

// A range_queue whose total length the owner recomputes after refilling it;
// the range dispatchers read that total as the length still to fetch.
class stable_range_queue : public range_queue {
 public:
  stable_range_queue() = default;
  ~stable_range_queue() override = default;

  void recompute_total() { cached_total_ = total_length(); }
  uint64_t cached_total() const { return cached_total_; }

 private:
  uint64_t cached_total_ = 0;
};

}  // namespace dispatcher
