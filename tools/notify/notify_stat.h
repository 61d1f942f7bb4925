// ZembraNotify's two usage events, "E1129" (a pop-up starts to slide in) and
// "E1130" (the user clicked a pop-up's message), each with the "userid" from
// "json.dat", reported as module "zembra_notify" through the statistics
// service of the program's own host.
//
// Records are made by the host on the UI thread and must reach the
// statistics service on the frame thread: CStatData is a frame-message sink
// that the UI thread sends each record to, waiting until the frame thread has
// taken it.
//
//   com_ptr<CStatData> sink = CStatData::Create(host, frame);  // advised
//   st_data record(host);
//   record.SetString("userid", user_id);
//   record.SetEvent("E1129");
//   sink->Send(record);   // returns once the frame thread reported it
//   sink->Unregister();   // before the host goes
//
// Thread-safety: Send and Unregister on the UI thread; OnMessage on the frame
// thread. The reference count is interlocked.
#pragma once

#include <string>

#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace notify {

inline constexpr char kStatModuleName[] = "zembra_notify";
inline constexpr char kShownEvent[] = "E1129";
inline constexpr char kClickedEvent[] = "E1130";

// One analytics record made by the host; empty (every call does nothing)
// when there is no host or it made none. Copies share the record.
class st_data {
 public:
  explicit st_data(IDownloadLib* host);
  st_data(const st_data&) = default;
  st_data& operator=(const st_data&) = default;

  void SetString(const std::string& key, const std::string& text);
  void SetEvent(const std::string& name);
  std::string GetEvent() const;
  ICtData* record() const { return record_.get(); }

 private:
  platform::com_ptr<ICtData> record_;
};

class CStatData : public platform::com_object_root<IAsynMessageEvents> {
 public:
  CStatData(IDownloadLib* host, IAsynFrame* frame);
  // A sink registered with the frame (kept unregistered without a frame);
  // null only when it cannot be made.
  static platform::com_ptr<CStatData> Create(IDownloadLib* host,
                                             IAsynFrame* frame);

  // Hands the record to the frame thread and waits until it was reported.
  // Nothing is sent without a frame or when called on the frame thread.
  void Send(const st_data& record);
  // Unregisters from the frame (once).
  void Unregister();

  HRESULT OnMessage(uint32_t message,
                    uintptr_t first,
                    uintptr_t second) override;
  HRESULT OnMessageDiscarded(uint32_t message,
                             uintptr_t first,
                             uintptr_t second) override;

 private:
  // Frame thread: hands the record to the statistics service, when loaded.
  void Report(const st_data& record);

  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<IAsynFrame> frame_;
  bool advised_ = false;  // UI thread
};

}  // namespace notify
