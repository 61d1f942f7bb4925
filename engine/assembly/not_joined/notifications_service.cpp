// Seams that wait for the host's notifications service (INotifications):
// the notice requests of the network command object.
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/assembly/not_joined/not_joined.h"

namespace engine {

// Answers false on every call, though only the first is logged, so a caller that asks beforehand
// can skip the requests below.
bool engine_io_thread_links::has_notifications() {
  not_joined("notifications_service", "io_thread_links::has_notifications");
  return false;
}

// The arguments are dropped, not stored, so a service that is joined later would have to be given
// them again.
void engine_io_thread_links::notifications_set_server(const std::string&,
                                                      uint16_t) {
  not_joined("notifications_service",
             "io_thread_links::notifications_set_server");
}

void engine_io_thread_links::notifications_fetch(const std::string&,
                                                 int32_t,
                                                 bool) {
  not_joined("notifications_service", "io_thread_links::notifications_fetch");
}

// Each request passes its own method name, so each has its own count and its own single warning.
void engine_io_thread_links::notifications_set_user_info(
    const std::string&,
    const std::string&,
    const std::u16string&) {
  not_joined("notifications_service",
             "io_thread_links::notifications_set_user_info");
}

}  // namespace engine
