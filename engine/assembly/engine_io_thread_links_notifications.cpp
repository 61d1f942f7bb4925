// The network command object's notice requests, joined to the host's
// notifications service (INotifications, the module `notifications`): the
// plug-in entry asks the host for it once the network command object runs
// and hands it here through set_io_thread_services; the links keep one
// reference until they go with the assembly in the plug-in's Uninit.
//
// The service always fetches over TLS on its own port setting, so the
// engine's HTTPS switch is not passed on: the fourth argument of
// FetchNotification is the high half of the item id, which the push
// channel's 32-bit notice ids leave 0.
#include "engine/assembly/engine_assembly.h"
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/core/engine_plugin_host.h"
#include "interfaces/notifications.h"
#include "platform/com/bstr.h"

namespace engine {

void engine_plexa_links::set_io_thread_services(io_thread*,
                                                IUnknown* notifications,
                                                IUnknown*) {
  if (engine_io_thread_links* io = engine_assembly::io_links()) {
    io->set_notifications(notifications);
    io->set_statistics(get_engine_plugin_host());
  }
}

void engine_io_thread_links::set_notifications(IUnknown* service) {
  platform::com_ptr<INotifications> found;
  if (service)
    service->QueryInterface(INotifications::iid, found.put_void());
  std::lock_guard<std::mutex> hold(notifications_lock_);
  notifications_ = std::move(found);
}

bool engine_io_thread_links::has_notifications() {
  std::lock_guard<std::mutex> hold(notifications_lock_);
  return notifications_.get() != nullptr;
}

void engine_io_thread_links::notifications_set_server(const std::string& host,
                                                      uint16_t port) {
  platform::com_ptr<INotifications> service;
  {
    std::lock_guard<std::mutex> hold(notifications_lock_);
    service = notifications_;
  }
  if (service)
    service->SetServer(static_cast<int32_t>(host.size()), host.c_str(), port);
}

void engine_io_thread_links::notifications_fetch(const std::string& type,
                                                 int32_t number,
                                                 bool) {
  platform::com_ptr<INotifications> service;
  {
    std::lock_guard<std::mutex> hold(notifications_lock_);
    service = notifications_;
  }
  if (service)
    service->FetchNotification(static_cast<int32_t>(type.size()),
                               type.c_str(), static_cast<uint32_t>(number),
                               0);
}

void engine_io_thread_links::notifications_set_user_info(
    const std::string& user_id,
    const std::string& session_hex,
    const std::u16string& folder) {
  platform::com_ptr<INotifications> service;
  {
    std::lock_guard<std::mutex> hold(notifications_lock_);
    service = notifications_;
  }
  if (!service)
    return;
  BSTR text = SysAllocStringLen(folder.data(), static_cast<UINT>(folder.size()));
  service->SetUserInfo(static_cast<int32_t>(user_id.size()), user_id.c_str(),
                       static_cast<int32_t>(session_hex.size()),
                       session_hex.c_str(), text);
  SysFreeString(text);
}

}  // namespace engine
