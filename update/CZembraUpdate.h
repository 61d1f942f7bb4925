// CZembraUpdate: the update service object (IZembraUpdate) the plugin
// registers with the host, and the client's sink it raises the events of
// every update run to.
//
// Its methods only copy their arguments and hand them to the controller
// (io_thread_handler) as frame messages, so the controller's state is touched
// on the frame thread alone. The sink is held with a reference and replaced
// under the sink lock; events are called under that lock, so once
// ClearEvents (or SetEvents with another sink) has returned, the sink it
// replaced is never called again.
//
// Thread-safety: the methods may be called from any thread; Stop waits until
// the frame thread has handled it (at once when called there). The events
// are raised on the frame thread.
#pragma once

#include <functional>
#include <mutex>

#include "interfaces/zembra_update.h"
#include "platform/com/object.h"

namespace zembra_update {

class CZembraUpdate : public platform::com_object_root<IZembraUpdate> {
 public:
  CZembraUpdate();
  ~CZembraUpdate() override;

  HRESULT SetEvents(IZembraUpdateEvents* sink) override;
  HRESULT ClearEvents(IZembraUpdateEvents* sink) override;
  HRESULT StartUpdate(const char16_t* program,
                      const char16_t* running_version,
                      uint8_t flag,
                      const char16_t* channel,
                      const char16_t* base_folder) override;
  HRESULT Stop() override;
  HRESULT SetProxy(const proxy_record* proxy,
                   int32_t use_system_proxy) override;
  HRESULT Recheck(void* reserved) override;

  // Calls `raise` with the sink under the sink lock; nothing without one.
  void with_sink(const std::function<void(IZembraUpdateEvents*)>& raise);

 private:
  // Re-entrant: a sink may call SetEvents or ClearEvents from its event.
  std::recursive_mutex sink_lock_;
  platform::com_ptr<IZembraUpdateEvents> sink_;  // guarded by sink_lock_
};

// The process's service object, through which the controller raises its
// events (set by the plugin's Init, cleared by its Uninit).
void set_update_service(CZembraUpdate* service);

}  // namespace zembra_update
