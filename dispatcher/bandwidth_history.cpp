/*
 * Carries one speed figure from run to run: construction reads the stored number and clamps it,
 * raise() can lift it, and destruction writes it back, so nothing is saved until the object is
 * deleted.
 */
#include "dispatcher/bandwidth_history.h"

#include "dispatcher/dispatch_config.h"
#include "dispatcher/plugin_state.h"
#include "dispatcher/setting.h"

namespace dispatcher {

namespace {

bandwidth_history* g_history = nullptr;

}  // namespace

bandwidth_history* bandwidth_history::instance() {
  if (!g_history)
    g_history = new bandwidth_history();
  return g_history;
}

void bandwidth_history::release_instance() {
  delete g_history;
  // Cleared so that a later instance() builds a new object, which reads back what the destructor
  // stored.
  g_history = nullptr;
}

bandwidth_history::bandwidth_history() {
  const dispatch_config* config = dispatch_config::instance();
  value_ = static_cast<uint32_t>(config->default_bandwidth);
  int64_t stored = 0;
  if (read_stat(bandwidth_detector_section, local_history_bandwidth_key,
                &stored))
    value_ = static_cast<uint32_t>(stored);
  const uint32_t low = static_cast<uint32_t>(config->min_bandwidth);
  const uint32_t high = static_cast<uint32_t>(config->max_bandwidth);
  // The upper bound is applied last, so it wins if the two settings cross.
  if (value_ < low)
    value_ = low;
  if (value_ > high)
    value_ = high;
}

bandwidth_history::~bandwidth_history() {
  write_stat(bandwidth_detector_section, local_history_bandwidth_key,
             static_cast<int64_t>(static_cast<int32_t>(value_)));
}

void bandwidth_history::raise(uint32_t value) {
  if (value != 0xFFFFFFFFu && value > value_)
    value_ = value;
}

}  // namespace dispatcher
