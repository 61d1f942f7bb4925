/*
 * Looks up the host's statistics service afresh for each record and hands the record over, so no
 * service pointer is kept between calls. A plain counter tracks the records that found no service.
 */
#include "notifications/usage_reports.h"

#include "common/com_utility/record_event.h"
#include "common/dll_factory/BaseComFactory.h"
#include "interfaces/stat.h"
#include "platform/log/log.h"

namespace notifications {

namespace {

uint64_t g_dropped = 0;  // frame thread

}  // namespace

uint64_t statistics_records_dropped() {
  return g_dropped;
}

void reset_statistics_records_dropped() {
  g_dropped = 0;
}

void send_ct_data(const ct_data& record) {
  if (!record.record())
    return;
  IDownloadLib* host = dll_factory::BaseComFactory::GetInstance()->GetHost();
  platform::com_ptr<ICtStatistics> statistics;
  if (!host ||
      host->QueryService(ICtStatistics::iid, statistics.put_void()) != S_OK ||
      !statistics) {
    // The test sees the count before the increment: 0 logs, while 1, 2 and so on stay silent until
    // a reset.
    if (g_dropped++ == 0)
      ZLOG_WARNING(
          "notifications: the host has no statistics service (stat.so); "
          "usage records are dropped");
    return;
  }
  // Named and without an event: it leaves with its name as event.
  name_as_event(record.record());
  // sizeof counts the terminator: 14 - 1 passes 13 characters.
  statistics->AddCtData(sizeof(kUsageModuleName) - 1, kUsageModuleName,
                        record.record());
}

}  // namespace notifications
