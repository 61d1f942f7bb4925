/*
 * Keeps the sources' records in a vector under a lock supplied by the creator, and hands out
 * vector positions as indexes. Each indexed operation takes the lock first and then runs check(),
 * so the count it compares with cannot change before the entry is used. Byte counts go to the
 * entry and to the running totals in one locked step, which keeps the totals equal to the sums
 * over the entries.
 */
#include "p2sp/resource_info_set.h"

#include "common/base/vexal_assert.h"

namespace p2sp {

// The failed check names the entry's class and the line of the operation.
void resource_info_set::check(uint32_t index, int line) {
  if (!(index < sum_res_count_))
    vexal_assert_fail("index < sum_res_count", "vexal_assert",
                      "resource_info_ex", line);
}

uint32_t resource_info_set::add_source(const std::string& text) {
  mutex_scoped_lock guard(lock_);
  resource_info_ex e;
  e.text = text;
  entries_.push_back(std::move(e));
  ++sum_res_count_;
  // The count has already grown, so the first entry gets 1 - 1 = 0.
  return sum_res_count_ - 1;
}

resource_info_ex resource_info_set::get_entry(uint32_t index) {
  mutex_scoped_lock guard(lock_);
  check(index, 41);
  // Returns a copy, which the caller can read after the lock is released.
  return entries_[index];
}

int resource_info_set::count_downloading() {
  mutex_scoped_lock guard(lock_);
  int n = 0;
  for (const resource_info_ex& e : entries_)
    if (e.state == 2)
      ++n;
  return n;
}

void resource_info_set::set_entry_state(uint32_t index, int32_t state) {
  mutex_scoped_lock guard(lock_);
  check(index, 67);
  entries_[index].state = state;
}

void resource_info_set::add_bytes(uint32_t index, uint32_t a, uint32_t b) {
  mutex_scoped_lock guard(lock_);
  check(index, 75);
  entries_[index].bytes_a += a;
  entries_[index].bytes_b += b;
  total_a_ += a;
  total_b_ += b;
}

void resource_info_set::record_pipes(uint32_t index, uint32_t count) {
  mutex_scoped_lock guard(lock_);
  check(index, 85);
  if (count > entries_[index].max_pipes_seen)
    entries_[index].max_pipes_seen = count;
}

void resource_info_set::set_values(uint32_t index, int32_t a, int32_t b) {
  mutex_scoped_lock guard(lock_);
  check(index, 93);
  entries_[index].value_a = a;
  entries_[index].value_b = b;
}

void resource_info_set::totals(uint64_t* a, uint64_t* b) {
  mutex_scoped_lock guard(lock_);
  *a = total_a_;
  *b = total_b_;
}

}  // namespace p2sp
