// CSpeedLimit: a byte budget that keeps the transfers drawing on it at or
// below a limit in bytes per second.
//
// Each quarter second a limited object hands out a quarter of its limit plus a
// quarter of the amount by which the measured speed stays under the limit;
// the previous quarter's rest is dropped. The speed that sets the shortfall
// is measured over the quarters that are over (the meter's ten, the current
// one left out), so a sender that always has data keeps to the limit itself,
// not to a twentieth above it; GetSpeed reads the whole window. A limit with a parent grants only
// what the parent grants too. Callers ask with Request, move at most what was
// granted, Report what they moved, and when nothing was granted ask again
// after the wait time.
//
// The budget is defined from creation: nothing is granted in the quarter
// second in which the object was made (a limit set in that quarter takes
// effect from the next one), so a fresh limit can never overshoot.
//
// Thread-safety: Request, Report, GetSpeed, SetLimit and GetLimit take the
// object's lock and may be called from any thread; locks are taken child
// before parent. SetParent and GetParent are not locked: set the parent
// before the limit is shared.
#pragma once

#include "common/com_utility/mutex.h"
#include "common/utils/speed_calculator.h"
#include "interfaces/framework.h"
#include "platform/com/object.h"

namespace framework {

class CSpeedLimit : public platform::com_object_root<ISpeedLimit> {
 public:
  static constexpr uint32_t kUnlimited = 0xFFFFFFFF;
  static constexpr uint32_t kWaitMs = 125;

  CSpeedLimit();
  ~CSpeedLimit() override;

  HRESULT SetLimit(uint32_t bytes_per_second) override;
  HRESULT GetLimit(uint32_t* bytes_per_second) override;
  HRESULT Request(uint32_t wanted,
                  uint32_t* granted,
                  uint32_t* wait_ms) override;
  HRESULT Report(uint32_t bytes) override;
  HRESULT GetSpeed(uint32_t* bytes_per_second) override;
  HRESULT SetParent(ISpeedLimit* parent) override;
  HRESULT GetParent(ISpeedLimit** parent) override;

 private:
  mutex lock_;
  ISpeedLimit* parent_ = nullptr;    // one reference; not under lock_
  speed_calculator meter_{10, 250};  // guarded by lock_
  uint32_t limit_ = kUnlimited;      // guarded by lock_
  uint32_t window_;                  // guarded by lock_
  uint32_t budget_ = 0;              // guarded by lock_
};

}  // namespace framework
