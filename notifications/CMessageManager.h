// CMessageManager: the notifications service the plugin publishes under
// INotifications. A thin front: each call goes to the process-wide
// CMessageDispatcher, and the dispatcher raises the service's events
// through this object's list of advised sinks.
//
//   Advise / Unadvise   the sink list (any thread)
//   SetUserInfo         user id, a second text (kept, unused), the folder of
//                       the message files
//   Start               posts frame message 10000; on the frame thread it
//                       arms the incremental-data timer
//   FetchNotification   queues the fetch of one item (type, 64-bit id)
//   SetServer           the item server's host (the port is a setting)
//
// Thread-safety: Advise, Unadvise and Start may be called from any thread;
// SetUserInfo, FetchNotification and SetServer on the frame thread. Events
// are raised on the frame thread, each on a snapshot of the sink list.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/asyn_io_frame/plugin/asyn_message_sender.h"
#include "common/com_utility/EventsRaiser.h"
#include "interfaces/notifications.h"
#include "notifications/CMessageDispatcher.h"
#include "platform/com/object.h"

namespace notifications {

class CMessageManager : public platform::com_object_root<INotifications>,
                        public CEventsRaiser<INotificationsEvents>,
                        public plugin_client::asyn_message_events,
                        public dispatcher_events {
 public:
  static constexpr uint32_t kStartMessage = 10000;

  CMessageManager();
  ~CMessageManager() override;

  HRESULT Advise(INotificationsEvents* sink) override;
  HRESULT Unadvise(INotificationsEvents* sink) override;
  HRESULT SetUserInfo(int32_t user_id_length,
                      const char* user_id,
                      int32_t second_length,
                      const char* second,
                      BSTR folder) override;
  HRESULT Reserved() override;
  HRESULT Start() override;
  HRESULT FetchNotification(int32_t type_length,
                            const char* type,
                            uint32_t id_low,
                            uint32_t id_high) override;
  HRESULT SetServer(int32_t host_length,
                    const char* host,
                    int32_t port) override;

  // The plugin's Uninit: the sender and the dispatcher's handlers and
  // timers go while the frame client exists; later calls do nothing.
  void shut_down();

  // asyn_message_events
  void OnMessage(uint32_t id, uintptr_t param1, uintptr_t param2) override;

  // dispatcher_events (frame thread)
  void RaiseNotificationsReady(const std::u16string& text) override;
  void RaiseIncrementalData(int32_t code, int32_t up, int32_t down) override;

 private:
  CMessageDispatcher* const dispatcher_;
  std::mutex sender_lock_;
  std::unique_ptr<plugin_client::asyn_message_sender> sender_;  // guarded
  bool closed_ = false;                                         // guarded
};

}  // namespace notifications
