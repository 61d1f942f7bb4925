/*
 * Passes analytics records to one shared, replaceable statistics service, and counts the records
 * that arrive while none is set.
 */
#include "cloudtally/reports.h"

#include <cstring>
#include <mutex>

#include "common/com_utility/record_event.h"
#include "interfaces/stat.h"
#include "platform/com/com.h"
#include "platform/log/log.h"

namespace cloudtally {

namespace {

std::mutex& service_lock() {
  static std::mutex lock;
  return lock;
}
platform::com_ptr<ICtStatistics> g_service;  // guarded by service_lock()
uint64_t g_dropped = 0;                      // guarded by service_lock()

}  // namespace

void set_statistics_service(ICtStatistics* service) {
  // Outlives the locked block, so the previous service is released after unlocking; a release that
  // re-entered these functions would otherwise deadlock.
  platform::com_ptr<ICtStatistics> old;
  {
    std::lock_guard<std::mutex> g(service_lock());
    old = std::move(g_service);
    g_service = platform::com_ptr<ICtStatistics>(service);
  }
}

void hand_report(const dll_factory::ct_data& record, const char* source) {
  if (!record.record())
    return;
  // This own reference keeps the service alive for AddCtData, which runs unlocked even if another
  // thread swaps the service meanwhile.
  platform::com_ptr<ICtStatistics> service;
  {
    std::lock_guard<std::mutex> g(service_lock());
    service = g_service;
    if (!service) {
      // The first drop sees 0 and logs; later ones only count, until reset_reports_dropped()
      // re-arms the warning.
      if (g_dropped++ == 0)
        ZLOG_WARNING(
            "cloudtally: the host has no statistics service (stat.so); "
            "reports are dropped");
      return;
    }
  }
  name_as_event(record.record());
  service->AddCtData(static_cast<uint32_t>(std::strlen(source)), source,
                     record.record());
}

uint64_t reports_dropped() {
  std::lock_guard<std::mutex> g(service_lock());
  return g_dropped;
}

void reset_reports_dropped() {
  std::lock_guard<std::mutex> g(service_lock());
  g_dropped = 0;
}

}  // namespace cloudtally
