// down_speed_calculator: one download task's speed meter. It counts no
// received bytes: before each dispatch pass the bridge feeds it the task's
// total still to download, and it counts how much that total shrank since the
// last feed (a total that did not shrink, say after ranges were added, counts
// nothing). The shrinkage goes into four meters of one-second slots:
//
//   current_meter        "down_speed_calc_sample_count" slots (5)
//   average_meter        "_avg_down_speed_calc_sample_count" slots (30)
//   window_meter         "max_speed_tracer_time_cycle" / 1000 slots (15)
//   double_window_meter  twice that (30)
//
// update() samples the speeds at most every "calc_task_speed_cycle" ms (the
// first call always samples). The previous window speed is that of the 15 s
// window before the most recent one: twice the 30 s speed less the recent
// 15 s speed. The measured speed covers the time since restart_measure() and
// is known once more than "speed_calc_sample_count" seconds have passed.
// Speeds are bytes per second; 0xFFFFFFFF (-1) means not known yet.
//
// Thread-safety: none; the task's bridge uses it on the frame thread.
#pragma once

#include <cstdint>

#include "common/utils/speed_calculator.h"

namespace dispatcher {

class down_speed_calculator {
 public:
  down_speed_calculator();
  virtual ~down_speed_calculator() = default;

  void feed(uint64_t remaining);
  void update();

  uint32_t get_current_speed() const { return current_speed; }
  uint32_t get_average_speed() const { return average_speed; }
  uint32_t get_measured_speed() const { return measured_speed; }
  // -1 until "max_speed_tracer_time_cycle" ms have passed since the first
  // feed (twice that for the previous window).
  uint32_t get_recent_window_speed() const;
  uint32_t get_previous_window_speed() const;
  uint64_t get_downloaded_bytes() const { return downloaded_bytes; }
  void restart_measure();

 private:
  speed_calculator current_meter;
  speed_calculator average_meter;
  speed_calculator window_meter;
  speed_calculator double_window_meter;
  uint64_t last_remaining = 0;
  uint64_t downloaded_bytes = 0;
  uint64_t measure_bytes = 0;
  uint32_t current_speed = 0xFFFFFFFFu;
  uint32_t average_speed = 0xFFFFFFFFu;
  uint32_t previous_window_speed = 0xFFFFFFFFu;
  uint32_t recent_window_speed = 0xFFFFFFFFu;
  uint32_t measure_start_tick;
  uint32_t measured_speed = 0xFFFFFFFFu;
  bool first_feed = true;
  uint32_t first_feed_tick = 0xFFFFFFFFu;
  uint32_t last_sample_tick;
  bool first_sample = true;
};

}  // namespace dispatcher
