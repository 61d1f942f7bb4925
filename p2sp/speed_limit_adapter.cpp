#include "p2sp/speed_limit_adapter.h"

namespace p2sp {

HRESULT speed_limit_adapter::request(uint32_t wanted,
                                     uint32_t* granted,
                                     uint32_t* wait_ms) {
  if (!limit_)
    return E_POINTER;
  return limit_->Request(wanted, granted, wait_ms);
}

HRESULT speed_limit_adapter::release(uint32_t bytes) {
  if (!limit_)
    return E_POINTER;
  return limit_->Report(bytes);
}

}  // namespace p2sp
