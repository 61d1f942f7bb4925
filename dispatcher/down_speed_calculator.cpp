/*
 * Turns the falling total of bytes still to download into speeds. feed() gives each drop to the
 * four meters and to the measured sum, and update() copies the meters' speeds into the fields the
 * getters return, so a getter is no fresher than the last sample. Times are unsigned 32-bit
 * differences, which stay right when the tick counter wraps once.
 */
#include "dispatcher/down_speed_calculator.h"

#include <algorithm>

#include "dispatcher/dispatch_config.h"
#include "platform/time/tick.h"

namespace dispatcher {

namespace {

// A meter needs at least one slot; a configured window of 0 keeps one.
uint32_t slots(int32_t count) {
  return std::max<int32_t>(count, 1);
}

uint32_t window_slots() {
  // Whole seconds: 15999 ms gives 15 slots.
  return slots(dispatch_config::instance()->max_speed_tracer_time_cycle / 1000);
}

}  // namespace

down_speed_calculator::down_speed_calculator()
    : current_meter(
          slots(dispatch_config::instance()->down_speed_calc_sample_count),
          1000),
      average_meter(
          slots(dispatch_config::instance()->avg_down_speed_calc_sample_count),
          1000),
      window_meter(window_slots(), 1000),
      double_window_meter(window_slots() * 2, 1000),
      measure_start_tick(platform::tick_count()),
      last_sample_tick(measure_start_tick) {}

void down_speed_calculator::feed(uint64_t remaining) {
  // The first total is a baseline: there is nothing to compare it with yet.
  if (first_feed) {
    last_remaining = remaining;
    first_feed = false;
    first_feed_tick = platform::tick_count();
    return;
  }
  if (remaining >= last_remaining)
    return;
  // Keeps the low 32 bits: a drop of 0x100000800 counts as 0x800.
  const uint32_t d = static_cast<uint32_t>(last_remaining - remaining);
  current_meter.add_bytes(d);
  average_meter.add_bytes(d);
  window_meter.add_bytes(d);
  double_window_meter.add_bytes(d);
  downloaded_bytes += d;
  measure_bytes += d;
  last_remaining = remaining;
}

void down_speed_calculator::update() {
  const uint32_t now = platform::tick_count();
  const uint32_t cycle =
      static_cast<uint32_t>(dispatch_config::instance()->calc_task_speed_cycle);
  if (first_sample || now - last_sample_tick >= cycle) {
    first_sample = false;
    last_sample_tick = now;
    current_speed = static_cast<uint32_t>(current_meter.get_speed());
    average_speed = static_cast<uint32_t>(average_meter.get_speed());
    recent_window_speed = static_cast<uint32_t>(window_meter.get_speed());
    // For example, 80 over the double window and 100 over the recent one give 2 * 80 - 100 = 60
    // for the window before.
    previous_window_speed =
        2u * static_cast<uint32_t>(double_window_meter.get_speed()) -
        recent_window_speed;
  }
  const uint32_t elapsed = now - measure_start_tick;
  const uint32_t window = static_cast<uint32_t>(
      dispatch_config::instance()->speed_calc_sample_count * 1000);
  if (elapsed > window)
    measured_speed = static_cast<uint32_t>(measure_bytes * 1000 / elapsed);
}

uint32_t down_speed_calculator::get_recent_window_speed() const {
  // Until a full window has passed, the meter's empty slots would make the speed look too low.
  const uint32_t cycle = static_cast<uint32_t>(
      dispatch_config::instance()->max_speed_tracer_time_cycle);
  return !first_feed && platform::tick_count() - first_feed_tick > cycle
             ? recent_window_speed
             : 0xFFFFFFFFu;
}

uint32_t down_speed_calculator::get_previous_window_speed() const {
  const uint32_t cycle = static_cast<uint32_t>(
      dispatch_config::instance()->max_speed_tracer_time_cycle);
  return !first_feed && platform::tick_count() - first_feed_tick > 2 * cycle
             ? previous_window_speed
             : 0xFFFFFFFFu;
}

void down_speed_calculator::restart_measure() {
  // The meters and downloaded_bytes carry on; this restarts the measured speed alone.
  measure_start_tick = platform::tick_count();
  measure_bytes = 0;
  measured_speed = 0xFFFFFFFFu;
}

}  // namespace dispatcher
