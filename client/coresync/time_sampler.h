// TimeSampler: the mean per second of values added over the last n buckets
// of a fixed length (the shutdown-after-sync handler's remaining-time
// sampler: 50 buckets of one second).
//
//   TimeSampler sampler(50, 1000);
//   sampler.Add(seconds_left);          // once a second
//   uint64_t mean = sampler.Average();  // sum * 1000 / (buckets * length)
//
// Buckets are numbered by the monotonic clock (platform/base/clock.h)
// divided by the bucket length; a ring of n sums holds the window. Adding
// first clears every bucket between the newest written one and the current
// one, so buckets the clock skipped count as 0; the window is at most n
// buckets long and ends at the newest written bucket (a current bucket not
// yet written does not count). The 64-bit monotonic milliseconds are used
// rather than the 32-bit tick count, so the 49.7-day wrap never splits the
// window.
//
// Thread-safety: one thread (the UI thread).
#pragma once

#include <cstdint>
#include <vector>

class TimeSampler {
 public:
  TimeSampler(int buckets, uint32_t bucket_ms);

  void Add(uint32_t value);
  // The mean per second of the window; 0 when nothing was added in it.
  uint64_t Average();

 private:
  uint64_t CurrentBucket() const;

  std::vector<uint32_t> sums_;
  const uint32_t bucket_ms_;
  uint64_t first_ = 0;  // absolute number of the oldest bucket in the window
  uint64_t end_ = 0;    // one past the newest bucket written; first_ == end_:
                        // empty
};
