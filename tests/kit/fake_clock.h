// fake_clock: the tick clock (platform::tick_count()) driven by hand.
//
//   class Meter : public ::testing::Test {
//    protected:
//     test_kit::fake_clock clock_{50000};
//   };
//   TEST_F(Meter, ...) { ...; clock_.advance(250); ... }
//
// While an object lives, every reading of the tick clock in the test program
// answers its value, on every thread; its destruction gives the steady clock
// back. Time moves only when the test moves it, so timers, time-outs and
// speed figures are tested exactly and across the 32-bit wrap with no sleep.
// Only the tick clock is replaced: tick_count64() and the standard clocks go
// on (test_kit::eventually() waits by the steady clock for that reason).
//
// Thread-safety: one object at a time in a program (a second one alive at
// once fails the test). set() and advance() are meant for the test's thread;
// readings may come from any thread.
#pragma once

#include <cstdint>

namespace test_kit {

class fake_clock {
 public:
  // Installs the clock, reading `start`.
  explicit fake_clock(uint32_t start = 1000);
  ~fake_clock();
  fake_clock(const fake_clock&) = delete;
  fake_clock& operator=(const fake_clock&) = delete;

  uint32_t now() const;
  void set(uint32_t tick);
  // Moves on by `ms`, wrapping modulo 2^32 as the real clock does.
  void advance(uint32_t ms);
};

}  // namespace test_kit
