// The events of an update run, raised to the client's sink through the
// process's update service object (CZembraUpdate). With no service object or
// no sink nothing is called.
//
// Thread-safety: the controller raises on the frame thread; the sink is
// called under the service's sink lock, so once ClearEvents (or SetEvents
// with another sink) has returned, the old sink hears nothing more.
#pragma once

#include <cstdint>
#include <string>

namespace zembra_update {

namespace update_events {

void checking_for_update();
void update_available(const std::u16string& version, int32_t force);
void waiting_to_download();
void downloading(const std::u16string& progress);
void complete(int32_t stage, int32_t code);
void package_info(const std::string& version,
                  const std::u16string& path,
                  int32_t force,
                  const std::string& package_url);

}  // namespace update_events

}  // namespace zembra_update
