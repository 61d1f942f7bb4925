#include "notifications/usage_reports.h"

#include "common/com_utility/record_event.h"
#include "common/dll_factory/BaseComFactory.h"
#include "interfaces/stat.h"
#include "notifications/not_joined.h"

namespace notifications {

void send_ct_data(const ct_data& record) {
  if (!record.record())
    return;
  IDownloadLib* host = dll_factory::BaseComFactory::GetInstance()->GetHost();
  platform::com_ptr<ICtStatistics> statistics;
  if (!host ||
      host->QueryService(ICtStatistics::iid, statistics.put_void()) != S_OK ||
      !statistics) {
    not_joined::StatisticsService();
    return;
  }
  // Named and without an event: it leaves with its name as event.
  name_as_event(record.record());
  statistics->AddCtData(sizeof(kUsageModuleName) - 1, kUsageModuleName,
                        record.record());
}

}  // namespace notifications
