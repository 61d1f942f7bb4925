// The framework module's plugin entry: the host loads framework.so, makes this
// object through DllGetClassObject and calls Init with itself. Init creates
// the frame object, starts the frame thread and registers the frame with the
// host; Uninit stops it and drops the frame.
//
// Thread-safety: Init and Uninit run on the thread that drives the host
// (never the frame thread, except in UI-thread mode, where that thread is the
// frame thread).
#pragma once

#include <string>

#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace framework {

class CAsynFrame;

// The user-data folder the host told the framework at Init (empty when it
// could not be read). Process-wide.
std::string frame_user_data_dir();

class CDownloadLibPlugin
    : public platform::com_object_root<IDownloadLibPlugin> {
 public:
  CDownloadLibPlugin();
  ~CDownloadLibPlugin() override;

  HRESULT GetReservedValue(uint32_t* value) override;
  HRESULT Init(IDownloadLib* host) override;
  HRESULT Uninit() override;
  HRESULT CanUnload() override;

  CAsynFrame* frame() const { return frame_; }

 private:
  CAsynFrame* frame_ = nullptr;  // one reference between Init and Uninit
};

// The framework module's answer to DllCanUnloadNow: S_OK when nothing but
// operation objects holds the module.
HRESULT framework_can_unload_now();

}  // namespace framework
