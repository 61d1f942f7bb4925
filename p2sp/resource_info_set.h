// resource_info_set: a download task's table of source information, one
// entry per source admitted to the task (its dispatch state, its host text,
// byte counters, two values and its highest number of pipes open at once).
// Entries are never removed, so an index stays valid for the task's life.
//
// An index at or beyond the number of entries is a programming error: the
// process stops with "index < sum_res_count".
//
// Thread-safety: every operation holds the lock of the task's status record
// for its whole length (sources update their entries on the frame thread
// while the task object reads them from callers' threads).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/com_utility/mutex.h"

namespace p2sp {

struct resource_info_ex {
  int32_t state = 0;     // the source's dispatch state
  std::string text;      // the host name the source was registered with
  uint64_t bytes_a = 0;  // bytes received from the source
  uint64_t bytes_b = 0;  // a second counter (the sources add 0)
  int32_t value_a = 0;
  int32_t value_b = 0;
  uint32_t max_pipes_seen = 0;
};

class resource_info_set {
 public:
  explicit resource_info_set(mutex& lock) : lock_(lock) {}
  virtual ~resource_info_set() = default;

  // Appends an entry for `text`; its index (0 for the first).
  uint32_t add_source(const std::string& text);
  resource_info_ex get_entry(uint32_t index);
  // Entries in state 2 (downloading).
  int count_downloading();
  void set_entry_state(uint32_t index, int32_t state);
  // 64-bit sums: the entry's counters and the totals grow by a and b.
  void add_bytes(uint32_t index, uint32_t a, uint32_t b);
  // Keeps the largest count seen.
  void record_pipes(uint32_t index, uint32_t count);
  void set_values(uint32_t index, int32_t a, int32_t b);
  void totals(uint64_t* a, uint64_t* b);

 private:
  void check(uint32_t index, int line);

  uint32_t sum_res_count_ = 0;             // guarded by lock_
  std::vector<resource_info_ex> entries_;  // guarded by lock_
  uint64_t total_a_ = 0;                   // guarded by lock_
  uint64_t total_b_ = 0;                   // guarded by lock_
  mutex& lock_;
};

}  // namespace p2sp
