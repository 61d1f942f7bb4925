#include "framework/core/CSpeedLimit.h"

#include <algorithm>

#include "platform/time/tick.h"

namespace framework {

CSpeedLimit::CSpeedLimit() : window_(platform::tick_count() / 250) {}

CSpeedLimit::~CSpeedLimit() {
  if (parent_)
    parent_->Release();
}

HRESULT CSpeedLimit::SetLimit(uint32_t bytes_per_second) {
  mutex_scoped_lock g(lock_);
  limit_ = bytes_per_second;
  return S_OK;
}

HRESULT CSpeedLimit::GetLimit(uint32_t* bytes_per_second) {
  mutex_scoped_lock g(lock_);
  *bytes_per_second = limit_;
  return S_OK;
}

HRESULT CSpeedLimit::Request(uint32_t wanted,
                             uint32_t* granted,
                             uint32_t* wait_ms) {
  uint32_t allowed = wanted;
  if (parent_) {
    HRESULT hr = parent_->Request(wanted, granted, wait_ms);
    allowed = *granted;
    if (allowed == 0)
      return hr;  // the parent has set the wait
  }
  mutex_scoped_lock g(lock_);
  if (limit_ == kUnlimited) {
    *granted = allowed;
    *wait_ms = 0;
    return S_OK;
  }
  uint32_t w = platform::tick_count() / 250;
  if (w != window_) {
    window_ = w;
    // Measured over the quarters that are over: the one just begun holds
    // next to nothing yet, and counting it as a whole quarter would read a
    // sender that keeps to the limit as a tenth below it, and let it run
    // about 5 % over.
    uint64_t speed = meter_.get_settled_speed();
    uint64_t shortfall = speed < limit_ ? limit_ - speed : 0;
    budget_ = static_cast<uint32_t>((uint64_t{limit_} + shortfall) / 4);
  }
  uint32_t give = std::min({allowed, budget_, wanted});
  budget_ -= give;
  *granted = give;
  if (give == 0)
    *wait_ms = kWaitMs;
  return S_OK;
}

HRESULT CSpeedLimit::Report(uint32_t bytes) {
  mutex_scoped_lock g(lock_);
  meter_.add_bytes(bytes);
  if (parent_)
    parent_->Report(bytes);
  return S_OK;
}

HRESULT CSpeedLimit::GetSpeed(uint32_t* bytes_per_second) {
  mutex_scoped_lock g(lock_);
  uint64_t speed = meter_.get_speed();
  *bytes_per_second =
      static_cast<uint32_t>(std::min<uint64_t>(speed, 0xFFFFFFFFu));
  return S_OK;
}

HRESULT CSpeedLimit::SetParent(ISpeedLimit* parent) {
  if (parent)
    parent->AddRef();
  ISpeedLimit* old = parent_;
  parent_ = parent;
  if (old)
    old->Release();
  return S_OK;
}

HRESULT CSpeedLimit::GetParent(ISpeedLimit** parent) {
  if (!parent_)
    return E_NOINTERFACE;
  return parent_->QueryInterface(ISpeedLimit::iid,
                                 reinterpret_cast<void**>(parent));
}

}  // namespace framework
