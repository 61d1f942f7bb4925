// request_gate: paces one kind of request to the storage service: one request
// in flight at a time, and after failures in a row a wait that doubles from
// 10 s (10, 20, 40, 80 s) and stays at 90 s from the fifth failure on.
//
//   if (gate.may_send()) { gate.begin(); send(); }
//   ... on the answer: gate.succeed() or gate.fail()
//
// The wait counts from the start of the failed request, not from its
// failure. Times are 32-bit tick counts (platform::tick_count()); the time
// since the start is their unsigned difference, so a gate left alone for more
// than 24.8 days after a failure still opens (a signed difference would read
// such an age as negative and keep the gate shut for as long again).
//
// Thread-safety: none; the upload dispatcher's gates live on the sync thread.
#pragma once

#include <cstdint>

namespace engine {

class request_gate {
 public:
  static constexpr uint32_t kFirstWaitMs = 10000;
  static constexpr uint32_t kLongestWaitMs = 90000;

  // A request starts: busy, and the wait of a later failure counts from now.
  void begin();
  // The request succeeded: idle, no failures.
  void succeed();
  // The request failed: idle, one more failure.
  void fail();
  // False while busy; true without failures; else true once the wait for the
  // number of failures has passed since the last start.
  bool may_send() const;

  bool busy() const { return busy_; }
  uint32_t failures() const { return failures_; }
  // The wait after `failures` failures in a row (0 for none).
  static uint32_t wait_ms(uint32_t failures);

 private:
  bool busy_ = false;
  uint32_t failures_ = 0;
  uint32_t start_time_ = 0;  // tick count of the last begin()
};

}  // namespace engine
