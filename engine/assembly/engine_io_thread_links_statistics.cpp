// The network command object's analytics records, joined to the host's
// statistics service (ICtStatistics, the module `stat`): the plug-in entry's
// start asks the host for it (which loads stat.so when the host's table
// names it, so that it is unloaded after the engine), and every record the
// dispatcher sweeps or raises reaches it here as module "plexa_stat".
//
// A named record without an event (commit01 ... login01, uprate01, dlrate01,
// login_st) leaves with its name as event and its members as properties, the
// rule every module follows (common/com_utility/record_event.h). The rule
// works on a fresh host record holding a copy, so the caller's record stays
// as it was.
#include "common/com_utility/record_event.h"
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/core/ct_data.h"
#include "engine/core/engine_plugin_host.h"

namespace engine {

namespace {

constexpr char kModuleName[] = "plexa_stat";

}  // namespace

void engine_io_thread_links::set_statistics(IDownloadLib* host) {
  platform::com_ptr<ICtStatistics> found;
  if (host)
    host->QueryService(ICtStatistics::iid, found.put_void());
  std::lock_guard<std::mutex> hold(statistics_lock_);
  statistics_ = std::move(found);
}

bool engine_io_thread_links::add_ct_data(const ct_data& record) {
  platform::com_ptr<ICtStatistics> service;
  {
    std::lock_guard<std::mutex> hold(statistics_lock_);
    service = statistics_;
  }
  if (!service || !record.record())
    return false;
  platform::com_ptr<ICtData> copy;
  IDownloadLib* host = get_engine_plugin_host();
  if (!host ||
      FAILED(host->CreateObject(CLSID_CtData, ICtData::iid, copy.put_void())) ||
      !copy || FAILED(record.record()->CopyTo(copy.get())))
    return false;
  name_as_event(copy.get());
  service->AddCtData(sizeof(kModuleName) - 1, kModuleName, copy.get());
  return true;
}

}  // namespace engine
