// The one place where the service meets a module that is not there yet.
//
// StatisticsService: the host has no statistics service (ICtStatistics),
// which stat.so provides; the usage record in hand is dropped. The first
// drop of a run writes "not joined: statistics service (stat.so), usage
// records dropped" to the log, later ones are only counted.
// docs/notifications.md lists it with the module it waits for.
//
// Thread-safety: the frame thread.
#pragma once

#include <cstdint>

namespace notifications::not_joined {

void StatisticsService();

// Records dropped since the start (or the last reset). For tests.
uint64_t statistics_records_dropped();
void reset_statistics_records_dropped();

}  // namespace notifications::not_joined
