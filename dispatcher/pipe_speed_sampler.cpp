#include "dispatcher/pipe_speed_sampler.h"

#include "platform/time/tick.h"

namespace dispatcher {

void pipe_speed_sampler::init(uint32_t seconds) {
  slots_.assign(seconds * 1000 / 100 + 1, sample{0, 0});
  head_ = tail_ = 0;
}

void pipe_speed_sampler::push(uint32_t tick, uint64_t bytes) {
  slots_[tail_] = {tick, bytes};
  tail_ = next(tail_);
  if (tail_ == head_)
    head_ = next(head_);
}

pipe_speed_sampler::sample& pipe_speed_sampler::last() {
  return slots_[tail_ == 0 ? slots_.size() - 1 : tail_ - 1];
}

void pipe_speed_sampler::add_sample(uint64_t bytes, uint32_t tick, bool first) {
  if (slots_.size() < 2)
    return;  // not sized: a ring of one slot holds nothing
  if (is_empty()) {
    push(tick, bytes);
    return;
  }
  sample& l = last();
  if (first) {
    if (tick - l.tick > 100)
      push(tick, bytes);
    else
      l.bytes += bytes;
    return;
  }
  const uint32_t base = l.tick;
  const uint32_t gaps = (tick - base) / 100;
  if (gaps == 0) {
    l.bytes += bytes;
    return;
  }
  // Every whole 100 ms of the gap becomes an empty sample, except one that
  // would start at `tick` itself: that slot is the new sample's own (a steady
  // stream would otherwise get an empty twin of every sample and measure at
  // half its speed). A gap longer than the ring only leaves empty samples in
  // it.
  const uint32_t empties = base + 100 * gaps == tick ? gaps - 1 : gaps;
  const uint32_t fill = empties < slots_.size() ? empties : slots_.size();
  for (uint32_t k = empties - fill + 1; k <= empties; ++k)
    push(base + 100 * k, 0);
  push(tick, bytes);
}

void pipe_speed_sampler::add_sample_now(uint64_t bytes, bool first) {
  add_sample(bytes, platform::tick_count(), first);
}

void pipe_speed_sampler::advance() {
  advance_to(platform::tick_count());
}

void pipe_speed_sampler::advance_to(uint32_t now) {
  if (is_empty())
    return;
  const uint32_t base = last().tick;
  const uint32_t gaps = (now - base) / 100;
  const uint32_t fill = gaps < slots_.size() ? gaps : slots_.size();
  for (uint32_t k = gaps - fill; k < gaps; ++k)
    push(base + 100 * k, 0);
}

bool pipe_speed_sampler::is_full() const {
  return !slots_.empty() && !is_empty() && next(tail_) == head_;
}

uint32_t pipe_speed_sampler::sample_count() const {
  if (slots_.empty())
    return 0;
  return static_cast<uint32_t>((tail_ + slots_.size() - head_) % slots_.size());
}

uint32_t pipe_speed_sampler::sample_tick(uint32_t k) const {
  return slots_[(head_ + k) % slots_.size()].tick;
}

uint64_t pipe_speed_sampler::sample_bytes(uint32_t k) const {
  return slots_[(head_ + k) % slots_.size()].bytes;
}

uint32_t pipe_speed_sampler::speed() const {
  if (is_empty())
    return 0xFFFFFFFFu;
  uint64_t bytes = 0;
  uint64_t count = 0;
  for (size_t i = head_; i != tail_; i = next(i)) {
    bytes += slots_[i].bytes;
    ++count;
  }
  return static_cast<uint32_t>(bytes * 1000 / (count * 100));
}

}  // namespace dispatcher
