#include "notifications/usage_reports.h"

#include "common/com_utility/record_event.h"
#include "common/dll_factory/BaseComFactory.h"
#include "interfaces/stat.h"
#include "notifications/not_joined.h"

namespace notifications {

namespace {

uint32_t length_of(const std::string& text) {
  return static_cast<uint32_t>(text.size());
}

}  // namespace

ct_data::ct_data() {
  if (IDownloadLib* host = dll_factory::BaseComFactory::GetInstance()->GetHost())
    host->CreateObject(CLSID_CtData, ICtData::iid, record_.put_void());
}

void ct_data::set_name(const std::string& name) {
  if (record_)
    record_->SetName(length_of(name), name.data());
}

void ct_data::add_text(const std::string& key, const std::string& value) {
  if (record_)
    record_->SetString(length_of(key), key.data(), length_of(value),
                       value.data());
}

void ct_data::add_int64(const std::string& key, int64_t value) {
  if (record_)
    record_->SetInt64(length_of(key), key.data(), value);
}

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
