/*
 * Keeps a ring of bucket sums: Add clears the slots it moves over, and Average divides what the
 * window still holds by its length.
 */
#include "client/coresync/time_sampler.h"

#include <algorithm>

#include "platform/base/clock.h"

TimeSampler::TimeSampler(int buckets, uint32_t bucket_ms)
    : sums_(static_cast<size_t>(buckets > 0 ? buckets : 1), 0),
      bucket_ms_(bucket_ms ? bucket_ms : 1) {}

uint64_t TimeSampler::CurrentBucket() const {
  return platform::current_clock().now_ms() / bucket_ms_;
}

void TimeSampler::Add(uint32_t value) {
  const uint64_t n = sums_.size();
  uint64_t current = CurrentBucket();
  if (first_ == end_)
    first_ = end_ = current;
  current = std::max(current, end_ > first_ ? end_ - 1 : end_);
  if (current >= end_) {
    // The slots of the buckets end_ .. current still hold sums of a lap
    // ago (or of buckets the clock skipped): they start from 0.
    const uint64_t from = std::max(end_, current + 1 >= n ? current + 1 - n : 0);
    // After a gap longer than the ring, one lap is enough: with n = 50, end_ = 101 and current =
    // 1000, b runs from 951.
    for (uint64_t b = from; b <= current; ++b)
      sums_[b % n] = 0;
    end_ = current + 1;
  }
  sums_[current % n] += value;
  if (end_ - first_ > n)
    first_ = end_ - n;
}

uint64_t TimeSampler::Average() {
  if (first_ == end_)
    return 0;
  const uint64_t n = sums_.size();
  const uint64_t current = CurrentBucket();
  // The window ages even without Add: with n = 50 and end_ = 101, a current bucket of 150 gives lo
  // = 101, so the result is 0.
  const uint64_t lo = std::max(first_, current + 1 >= n ? current + 1 - n : 0);
  if (lo >= end_)
    return 0;
  uint64_t sum = 0;
  for (uint64_t b = lo; b < end_; ++b)
    sum += sums_[b % n];
  return sum * 1000 / ((end_ - lo) * bucket_ms_);
}
