// daily_event_gate: three once-per-day gates, so that an analytics event is
// reported at most once per local calendar day and process. Gate k (1 to 3)
// answers true the first time it is asked on a day, and false for the rest
// of that day; the day is the local date (year, month, day) of the current
// clock (platform/base/clock.h), so it rolls over at local midnight, and a
// clock set back to an earlier day opens the gate again.
//
// An engine singleton (engine_singleton.h). Thread-safety: ask() from any
// thread; the stamps are guarded by a lock.
#pragma once

#include <mutex>

#include "engine/core/engine_singleton.h"

namespace engine {

class daily_event_gate {
 public:
  static daily_event_gate* GetInstance() {
    return engine_singleton<daily_event_gate>::get();
  }

  // True when gate `k` (1, 2 or 3) was not yet passed today, and notes today
  // in it; false for any other k.
  bool ask(int k);

 private:
  friend class engine_singleton<daily_event_gate>;
  daily_event_gate() = default;

  // A local calendar date; all zero until the gate is first passed.
  struct date {
    int year = 0, month = 0, day = 0;
    bool operator==(const date&) const = default;
  };

  std::mutex lock_;
  date stamps_[3];  // guarded by lock_
};

}  // namespace engine
