/*
 * Compares today's local date with the gate's stamp and passes when they differ.
 */
#include "engine/core/daily_event_gate.h"

#include "platform/base/clock.h"

namespace engine {

bool daily_event_gate::ask(int k) {
  if (k < 1 || k > 3)
    return false;
  const std::tm now = platform::current_clock().local_now();
  // tm_year counts from 1900 and tm_mon from 0.
  const date today{now.tm_year + 1900, now.tm_mon + 1, now.tm_mday};
  std::lock_guard<std::mutex> hold(lock_);
  if (stamps_[k - 1] == today)
    return false;
  stamps_[k - 1] = today;
  return true;
}

}  // namespace engine
