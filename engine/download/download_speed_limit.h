// download_speed_limit_adapter: the meter of one of the engine's own
// download connections (the small-file download). It is a private limit made
// by the frame, with no limit of its own, chained to the host's global
// download speed limit: every byte the connection reads is granted by, and
// charged to, the global limit, whose value follows the user's download
// limit (CPlexa::SetDownloadSpeedLimit, frame message 14). Without a host or
// its global limit the private limit stands alone and limits nothing.
//
//   handler.set_download_limit(
//       std::make_unique<download_speed_limit_adapter>());
//
// Thread-safety: made and destroyed on the frame thread; the limits carry
// their own locks.
#pragma once

#include <cstdint>

#include "common/asyn_io_frame/asyn_socket_device.h"

namespace engine {

class download_speed_limit_adapter : public frame_client::speed_limit_interface {
 public:
  download_speed_limit_adapter();
  ~download_speed_limit_adapter() override;
  HRESULT request(uint32_t wanted,
                  uint32_t* granted,
                  uint32_t* wait_ms) override;
  HRESULT release(uint32_t consumed) override;
  // Adapters alive now.
  static long live_count();
};

}  // namespace engine
