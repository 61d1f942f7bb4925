// The limiter the download manager meters its connections and response
// readers through: an adapter over a framework speed limit (ISpeedLimit).
// The download manager never sets a limit; it asks for quota and reports
// what it moved.
//
// Thread-safety: that of the ISpeedLimit it holds (thread-safe).
#pragma once

#include <cstdint>

#include "interfaces/framework.h"
#include "platform/com/com.h"

namespace p2sp {

class speed_limit_interface {
 public:
  virtual ~speed_limit_interface() = default;
  // Bytes that may move now, or the milliseconds to wait when none may.
  virtual HRESULT request(uint32_t wanted,
                          uint32_t* granted,
                          uint32_t* wait_ms) = 0;
  // Bytes moved.
  virtual HRESULT release(uint32_t bytes) = 0;
};

class speed_limit_adapter : public speed_limit_interface {
 public:
  // Holds `limit` (one reference; null gives an adapter whose calls answer
  // E_POINTER).
  explicit speed_limit_adapter(ISpeedLimit* limit) : limit_(limit) {}

  HRESULT request(uint32_t wanted,
                  uint32_t* granted,
                  uint32_t* wait_ms) override;
  HRESULT release(uint32_t bytes) override;

  ISpeedLimit* limit() const { return limit_.get(); }

  // The process's adapter over the host's global download speed limit,
  // made by the plugin's Init (from the host that plugin_services holds;
  // an adapter without a limit when the host has none) and deleted by its
  // Uninit. instance() is null outside that time.
  static void create_instance();
  static void destroy_instance();
  static speed_limit_adapter* instance();

 private:
  platform::com_ptr<ISpeedLimit> limit_;
};

}  // namespace p2sp
