#include "notifications/not_joined.h"

#include "platform/log/log.h"

namespace notifications::not_joined {

namespace {

uint64_t g_dropped = 0;  // frame thread

}  // namespace

void StatisticsService() {
  if (g_dropped++ == 0)
    ZLOG_INFO(
        "not joined: statistics service (stat.so), usage records dropped");
}

uint64_t statistics_records_dropped() {
  return g_dropped;
}

void reset_statistics_records_dropped() {
  g_dropped = 0;
}

}  // namespace notifications::not_joined
