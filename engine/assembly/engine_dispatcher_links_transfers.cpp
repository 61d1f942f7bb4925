// The dispatcher's links for the engine-wide upload limit and the
// statistics sources: the counters of engine/statistics/ fill the records
// the dispatcher's statistics timers sweep, and the speed samples feed the
// speed bands. Where the records go from there (message 103, the host's
// statistics service) is io_thread's side.
#include <cstdint>
#include <string>

#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/asyn_io_frame/asyn_socket_device.h"
#include "common/dll_factory/setting.h"
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/core/ct_data.h"
#include "engine/statistics/rate_login_statistics.h"
#include "engine/statistics/statistic_records.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "interfaces/framework.h"
#include "platform/log/log.h"

namespace engine {

namespace {

statistic_base* counter_record(const std::string& source) {
  if (source == "update01")
    return statistic_update::GetInstance();
  if (source == "commit01")
    return statistic_commit::GetInstance();
  if (source == "upinsec01")
    return statistic_upinsec::GetInstance();
  if (source == "download01")
    return statistic_download::GetInstance();
  return nullptr;
}

}  // namespace

void engine_dispatcher_links::create_speed_limit() {
  // One engine-wide limit for the process: a later start of the sync keeps
  // it (the request handlers' meters made since hold it as their parent)
  // and only applies the stored setting again.
  ISpeedLimit* limit = frame_client::process_upload_speed_limit();
  if (!limit) {
    IAsynFrame* frame = frame_client::client_frame();
    if (!frame || FAILED(frame->CreateSpeedLimit(&limit)) || !limit) {
      ZLOG_ERROR("the engine's upload speed limit could not be made");
      return;
    }
    frame_client::set_process_upload_speed_limit(limit);
    limit->Release();  // the process-wide slot holds its own reference
  }
  // The user's stored limit in bytes per second; 0xFFFFFFFF (-1 stored) is
  // no limit, 0 a setting that could not be read (the limit stays as it is).
  if (dll_factory::setting* settings = dll_factory::setting::GetInstance()) {
    const uint32_t stored = settings->GetUserUploadSpeedLimit();
    if (stored != 0)
      limit->SetLimit(stored);
  }
}

bool engine_dispatcher_links::fill_statistics(const std::string& source,
                                              ct_data* record) {
  if (!record)
    return false;
  if (source == "login01")
    return report_login_counters(*record);
  if (source == "uprate01")
    return report_upload_rates(*record);
  if (source == "dlrate01")
    return report_download_rates(*record);
  // Reported and reset under one hold of the record's lock, so that no
  // count made by another thread falls between the two.
  if (statistic_base* counters = counter_record(source))
    return counters->report_and_reset(*record);
  if (source == "statistic_usbadd")
    return report_and_clear_usb_add_statistic(*record);
  return false;
}

void engine_dispatcher_links::reset_statistics(const std::string& source) {
  if (source == "login01")
    reset_login_counters();
  else if (source == "uprate01")
    clear_upload_rates();
  else if (source == "dlrate01")
    clear_download_rates();
  // The counter records were reset with their report (fill_statistics).
}

void engine_dispatcher_links::add_upload_speed_sample(
    int64_t bytes_per_second) {
  count_upload_rate(
      bytes_per_second > 0 ? static_cast<uint64_t>(bytes_per_second) : 0);
}

void engine_dispatcher_links::add_download_speed_sample(
    int64_t bytes_per_second) {
  count_download_rate(
      bytes_per_second > 0 ? static_cast<uint64_t>(bytes_per_second) : 0);
}

}  // namespace engine
