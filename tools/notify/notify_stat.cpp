/*
 * Carries usage records from the UI thread to the statistics service by sending the frame a
 * blocking message that holds only a pointer. Create registers the sink, Send parks a copy on its
 * own stack, and OnMessage reads it on the frame thread and passes it to Report. Unregister ends
 * the registration.
 */
#include "tools/notify/notify_stat.h"

#include "common/com_utility/setter.h"
#include "interfaces/stat.h"

namespace notify {

st_data::st_data(IDownloadLib* host) {
  if (host)
    host->CreateObject(CLSID_CtData, ICtData::iid, record_.put_void());
}

void st_data::SetString(const std::string& key, const std::string& text) {
  if (record_)
    record_->SetString(static_cast<uint32_t>(key.size()), key.data(),
                       static_cast<uint32_t>(text.size()), text.data());
}

void st_data::SetEvent(const std::string& name) {
  if (record_)
    record_->SetEvent(static_cast<uint32_t>(name.size()), name.data());
}

// Yields an empty string when there is no record, which OnMessage takes as nothing to report.
std::string st_data::GetEvent() const {
  std::string event;
  if (record_) {
    CStringSetter setter(event);
    record_->GetEvent(&setter);
  }
  return event;
}

CStatData::CStatData(IDownloadLib* host, IAsynFrame* frame)
    : host_(host), frame_(frame) {}

platform::com_ptr<CStatData> CStatData::Create(IDownloadLib* host,
                                               IAsynFrame* frame) {
  platform::com_ptr<CStatData> sink =
      platform::make_com_object<CStatData>(host, frame);
  // Kept only on success, so Unregister never withdraws a sink the frame did not accept.
  if (sink && frame)
    sink->advised_ = SUCCEEDED(
        frame->AdviseMessage(static_cast<IAsynMessageEvents*>(sink.get())));
  return sink;
}

void CStatData::Send(const st_data& record) {
  if (!frame_ || frame_->IsInAsynFrameThread() == S_OK)
    return;
  // SendMessage returns only once the frame has delivered, discarded or
  // dropped the message, and the frame never touches it after that, so the
  // copy lives here and is freed whatever the answer was.
  st_data copy(record);
  frame_->SendMessage(static_cast<IAsynMessageEvents*>(this), 0,
                      reinterpret_cast<uintptr_t>(&copy), 0);
}

void CStatData::Unregister() {
  if (advised_ && frame_)
    frame_->UnadviseMessage(static_cast<IAsynMessageEvents*>(this));
  advised_ = false;
}

HRESULT CStatData::OnMessage(uint32_t message, uintptr_t first, uintptr_t) {
  if (message != 0 || !first)
    return S_OK;
  // Valid because Send is still blocked and its copy alive.
  const st_data& copy = *reinterpret_cast<const st_data*>(first);
  if (!copy.GetEvent().empty())
    Report(copy);
  return S_OK;
}

HRESULT CStatData::OnMessageDiscarded(uint32_t, uintptr_t, uintptr_t) {
  // Nothing to free: the copy belongs to Send.
  return S_OK;
}

void CStatData::Report(const st_data& record) {
  if (!host_)
    return;
  platform::com_ptr<ICtStatistics> statistics;
  if (FAILED(host_->QueryService(ICtStatistics::iid, statistics.put_void())) ||
      !statistics)
    return;
  // The length leaves out the terminating zero: 14 - 1 = 13 characters.
  statistics->AddCtData(sizeof(kStatModuleName) - 1, kStatModuleName,
                        record.record());
}

}  // namespace notify
