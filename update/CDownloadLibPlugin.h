// The update plugin's entry (CDownloadLibPlugin): what the host calls when it
// loads and unloads zembra_update.
//
// Init makes the module's factory over the host (it needs the frame and the
// peer-identity service; without them Init fails and nothing is
// registered), registers the service object (CZembraUpdate) under
// SID_ZembraUpdate, builds the settings reader, takes the download service
// (IP2sp) and makes the controller. Without a download service the plugin
// still starts: its checks run, and each package download ends in
// OnComplete(2, 6).
//
// Uninit undoes it in reverse: the service is unregistered, the controller
// waits for its install thread, lets its downloads go and is deleted, then
// the frame client, the settings reader, the factory, the download service
// and the host are released.
//
// Thread-safety: Init and Uninit run on the frame thread, as the host calls
// them.
#pragma once

#include "interfaces/peerfetch.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace zembra_update {

class CZembraUpdate;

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
  // Undoes Init; `registered`: whether the service was registered.
  void take_down(bool registered);

  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<CZembraUpdate> service_;
  platform::com_ptr<IP2sp> p2sp_;
  bool controller_held_ = false;
};

}  // namespace zembra_update
