// The engine's plugin entry (CDownloadLibPlugin): what the host calls when it
// loads and unloads the engine module.
//
// Init wires the host's services into the engine (the module-wide
// references below, the module's factories, the settings and statistics
// readers), makes the engine object (CPlexa) and the photo-import object,
// registers both with the host, and starts the network command object with
// the engine. Uninit takes all of it down again in the reverse order.
// Nothing of the engine runs before Init registered the engine service: the
// client reaches CPlexa only through the host.
//
// Uninit also stops what the client left running: when the engine is still
// initialised (the client never called Uninitialize), its threads are stopped
// first; and the engine object's message sink is unregistered before the
// module's frame client goes, so an engine object the client still holds
// never reaches for a frame that is gone.
//
// Thread-safety: Init and Uninit run on the host's plugin thread (the frame
// thread), one at a time. The accessors may be called from any thread while
// the plugin is initialised. The network command object's holder is guarded
// by its own lock.
#pragma once

#include <cstdint>

#include "engine/facade/CPlexa.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace engine {

class io_thread;

// The download service (IP2sp) the host supplied, without a reference for
// the caller; null when it has none or outside Init..Uninit.
IUnknown* get_p2sp_service();

// The counted holder of the network command object: the first acquire makes
// it, the last release deletes it. acquire answers the object (null when it
// could not be made). A release without an acquire does nothing.
io_thread* acquire_io_thread();
void release_io_thread();
// The held object, or null.
io_thread* held_io_thread();

class CDownloadLibPlugin
    : public platform::com_object_root<IDownloadLibPlugin> {
 public:
  CDownloadLibPlugin();
  ~CDownloadLibPlugin() override;

  HRESULT GetReservedValue(uint32_t* value) override;
  HRESULT Init(IDownloadLib* host) override;
  HRESULT Uninit() override;
  HRESULT CanUnload() override;

  // The engine object while registered (tests).
  CPlexa* engine() const { return engine_.get(); }

 private:
  platform::com_ptr<IDownloadLibEvents> events_;  // advised on host_
  IDownloadLib* host_ = nullptr;  // the module-wide reference holds it
  platform::com_ptr<CPlexa> engine_;
  platform::com_ptr<IUnknown> import_;
};

}  // namespace engine
