// The ground the plugins' unit tests stand on: a manual clock installed as
// the process clock, a manual_frame, and a host of the test's own that
// publishes the frame and small stand-ins for the other services the module's
// factory needs (settings held in memory, statistics, speed limit, file I/O,
// peer id). The
// module's factory (BaseComFactory), its frame handle (asyn_io_frame) and its
// settings reader (setting) are made over them, so a module's code runs
// unchanged and its frame timers and messages land in the manual frame.
//
//   class EventCenterTest : public ::testing::Test {
//     test_kit::frame_env env;
//   };
//   ... env.settings().set_number("plexa", "port", 8080);
//   ... env.frame().advance(1);
//
// One frame_env at a time per process (the factory is a module singleton).
// Make it on the test's thread, which becomes the frame thread. Worker
// threads started after it run their loops on env.clock().
#pragma once

#include <map>
#include <memory>

#include "interfaces/surfload.h"
#include "platform/base/clock.h"
#include "platform/com/com.h"
#include "platform/com/object.h"
#include "tests/kit/fake_settings.h"
#include "tests/kit/manual_frame.h"

namespace test_kit {

// The test's host: QueryService and FindService answer the registered
// services; RegisterService refuses a duplicate, UnregisterService an
// unknown one. CreateObject answers E_NOTIMPL (analytics records come from
// the real host, see ct_data's tests). Every other slot answers E_NOTIMPL.
class test_host : public platform::com_object_root<IDownloadLib> {
 public:
  // Publishes `object` (answering `iid`) under `service`.
  void publish(REFGUID service, IUnknown* object, REFIID iid);

  HRESULT Advise(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT Unadvise(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT GetReservedValue(uint32_t*) override { return E_NOTIMPL; }
  HRESULT Init(uint32_t,
               const char*,
               uint32_t,
               const char*,
               uint32_t,
               const char*) override {
    return E_NOTIMPL;
  }
  HRESULT Uninit() override { return E_NOTIMPL; }
  HRESULT RegisterService(REFGUID service, IUnknown* object) override;
  HRESULT UnregisterService(REFGUID service) override;
  HRESULT QueryService(REFGUID service, void** object) override;
  HRESULT FindService(REFGUID service, void** object) override;
  HRESULT CreateObject(REFCLSID, REFIID, void** object) override;
  HRESULT LoadPlugin(uint32_t, const char*, CLSID) override {
    return E_NOTIMPL;
  }
  HRESULT UnloadPlugin(uint32_t, const char*) override { return E_NOTIMPL; }
  HRESULT GetPluginNames(IStringArraySetter*) override { return E_NOTIMPL; }
  HRESULT SetAutoLoadDelay(uint32_t, const char*, int32_t) override {
    return E_NOTIMPL;
  }

 private:
  struct entry {
    platform::com_ptr<IUnknown> holder;
    GUID iid;
  };
  std::map<GUID, entry> services_;
};

class frame_env {
 public:
  frame_env();
  frame_env(const frame_env&) = delete;
  frame_env& operator=(const frame_env&) = delete;
  ~frame_env();

  platform::manual_clock& clock() { return clock_; }
  manual_frame& frame() { return *frame_; }
  test_kit::fake_settings& settings() { return *settings_; }
  test_host& host() { return *host_; }

 private:
  platform::manual_clock clock_;
  platform::com_ptr<manual_frame> frame_;
  platform::com_ptr<test_kit::fake_settings> settings_;
  platform::com_ptr<test_host> host_;
};

}  // namespace test_kit
