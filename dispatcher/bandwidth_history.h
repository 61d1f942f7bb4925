// bandwidth_history: the highest total download speed seen on this machine,
// in bytes per second, kept across runs in the statistics store under
// "bandwidth_detector"/"local_history_bandwidth".
//
// Made on the first instance() (the plugin's Init): it starts from
// "default_bandwidth", takes the stored value's low 32 bits when there is
// one, and is then clamped to "min_bandwidth".."max_bandwidth" (unsigned).
// release_instance() (the plugin's Uninit) stores the value, sign-extended
// from 32 bits, and deletes the object.
//
// Thread-safety: frame thread. The global dispatcher raises it under its
// process-wide lock (global_dispatcher.h).
#pragma once

#include <cstdint>

namespace dispatcher {

class bandwidth_history {
 public:
  static bandwidth_history* instance();
  static void release_instance();
  virtual ~bandwidth_history();

  // Keeps `value` when it is not 0xFFFFFFFF and above the held value.
  void raise(uint32_t value);
  uint32_t get() const { return value_; }

 private:
  bandwidth_history();

  uint32_t value_;
};

}  // namespace dispatcher
