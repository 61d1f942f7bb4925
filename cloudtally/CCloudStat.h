// CCloudStat: the service object of cloudtally.so (ICloudStat), published
// with the host under SID_CloudStat. It holds no state: each call goes to one
// of the plugin's two measuring components (upload_stat, deploy_stat), which
// the plugin entry keeps alive while the service is registered.
//
// A call after the plugin has stopped (a holder that kept the object) finds
// no component: QueryUploadStat then answers an empty text, the probe hosts
// are dropped.
//
// Thread-safety: every slot from any thread.
#pragma once

#include "interfaces/cloudtally.h"
#include "platform/com/object.h"

namespace cloudtally {

class CCloudStat : public platform::com_object_root<ICloudStat> {
 public:
  HRESULT QueryUploadStat(int32_t key_length,
                          const char* key,
                          IStringSetter* setter) override;
  HRESULT AddProbeHost(int32_t length, const char* text) override;
  HRESULT AddProbeHost2(int32_t length, const char* text) override;
};

}  // namespace cloudtally
