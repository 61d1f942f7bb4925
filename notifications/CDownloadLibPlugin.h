// The notifications plugin's entry (CDownloadLibPlugin): what the host calls
// when it loads and unloads notifications.so.
//
// Init makes the module's factory over the host (frame, settings and
// statistics service; without them Init fails and nothing is registered),
// the settings reader and the statistics holder, then the service object
// (CMessageManager), registers it under SID_Notifications and hands it to
// the dispatcher as the raiser of its events.
//
// Uninit undoes it: readers and factory go, the service is unregistered and
// released (a holder that still has a reference keeps the object, but its
// dispatcher goes with the last reference), the frame client goes.
//
// Thread-safety: Init and Uninit run on the frame thread, as the host calls
// them.
#pragma once

#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace notifications {

class CMessageManager;

class CDownloadLibPlugin
    : public platform::com_object_root<IDownloadLibPlugin> {
 public:
  CDownloadLibPlugin();
  ~CDownloadLibPlugin() override;

  HRESULT GetReservedValue(uint32_t* value) override;
  HRESULT Init(IDownloadLib* host) override;
  HRESULT Uninit() override;
  HRESULT CanUnload() override;

 private:
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<CMessageManager> manager_;
};

}  // namespace notifications
