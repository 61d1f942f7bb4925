// The per-module factories of a plugin.
//
// BaseComFactory holds the host and the six host services every plugin of the
// engine needs (frame, global download speed limit, settings, statistics,
// file-I/O system, peer identity), fetched once in the plugin's Init, and
// makes frame objects and sink adapters for the plugin's classes. Its Create
// fails (and holds whatever it fetched until Destroy) when a service is
// missing; the plugin then destroys it and fails its own Init.
//
// CComInstanceFactory keeps the host pointer (no reference) for the plugin's
// objects and makes the plugin's sink for the host's events.
//
// Both are module singletons created in the plugin's Init and destroyed in its
// Uninit; creating one twice, or using one that does not exist, stops the
// process (failed checks "NULL == s_Instance" / "NULL != s_Instance").
//
// Thread-safety: Create, Destroy and GetInstance run on the thread of the
// plugin's Init and Uninit; the accessors may be called from any thread while
// the instance exists.
#pragma once

#include <exception>
#include <string>

#include "common/asyn_io_frame/event_adapters.h"
#include "interfaces/framework.h"
#include "interfaces/stashwell.h"
#include "interfaces/surfload.h"
#include "interfaces/tallomark.h"
#include "platform/com/com.h"

namespace dll_factory {

// Carries the text of the first failed check of BaseComFactory::Init; thrown
// and caught inside Init only.
class assert_exception : public std::exception {
 public:
  explicit assert_exception(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

class BaseComFactory {
 public:
  // Makes the instance around `host` (one reference) and fetches the
  // services; false when one is missing.
  static bool Create(IDownloadLib* host);
  static BaseComFactory* GetInstance();
  static void Destroy();
  // Releases the services in reverse order, then the host.
  virtual ~BaseComFactory();

  // The held services, without a reference for the caller.
  IDownloadLib* GetHost() const { return m_spHost.get(); }
  IAsynFrame* GetAsynFrame() const { return m_spAsynFrame.get(); }
  ISpeedLimit* GetGlobalDownloadSpeedLimit() const {
    return m_spGlobalDownloadSpeedLimit.get();
  }
  ISetting* GetSetting() const { return m_spSetting.get(); }
  IStatDat2* GetStatDat2() const { return m_spStatDat2.get(); }
  IFileIoSystem* GetFileIoSystem() const { return m_spFileIoSystem.get(); }
  IDownloadLibPeerId* GetDownloadLibPeerId() const {
    return m_spDownloadLibPeerId.get();
  }
  // The text of the check that failed in Init, empty when none did.
  const std::string& failure() const { return failure_; }

  // Frame objects, each one IAsynFrame slot; the frame's HRESULT.
  HRESULT CreateAsynIoOperation(IAsynIoOperationEvents* sink,
                                IAsynIoOperation** out);
  HRESULT CreateTcpListener(IAsynTcpListener** out);
  HRESULT CreateTcpSocket(IAsynTcpSocket** out);
  HRESULT CreateUdpSocket(IAsynUdpSocket** out);
  HRESULT CreateSpeedLimit(ISpeedLimit** out);

  // Sink adapters bound to `listener`, handed out with one reference.
  HRESULT CreateAsynIoOperationEvents(
      IAsynIoOperationEvents** out,
      frame_client::asyn_io_operation_events* listener);
  HRESULT CreateAsynTimerEvents(IAsynTimerEvents** out,
                                frame_client::timeout_handler* listener);
  HRESULT CreateSettingEvents(ISettingEvents** out,
                              frame_client::setting_events* listener);
  HRESULT CreateFileIoSystemEvents(
      IFileIoSystemEvents** out,
      frame_client::file_io_system_events* listener);

 private:
  explicit BaseComFactory(IDownloadLib* host) : m_spHost(host) {}
  bool Init();

  platform::com_ptr<IDownloadLib> m_spHost;
  platform::com_ptr<IAsynFrame> m_spAsynFrame;
  platform::com_ptr<ISpeedLimit> m_spGlobalDownloadSpeedLimit;
  platform::com_ptr<ISetting> m_spSetting;
  platform::com_ptr<IStatDat2> m_spStatDat2;
  platform::com_ptr<IFileIoSystem> m_spFileIoSystem;
  platform::com_ptr<IDownloadLibPeerId> m_spDownloadLibPeerId;
  std::string failure_;
};

class CComInstanceFactory {
 public:
  static void Create(IDownloadLib* host);
  static CComInstanceFactory* GetInstance();
  static void Destroy();
  virtual ~CComInstanceFactory() = default;

  IDownloadLib* host() const { return host_; }
  // A new sink for the host's events, one reference for the caller; the
  // plugin advises it on the host. It does nothing with the events.
  HRESULT CreateDownloadLibEvents(IDownloadLibEvents** out);

 private:
  explicit CComInstanceFactory(IDownloadLib* host) : host_(host) {}
  IDownloadLib* const host_;  // no reference
};

// The plugin's copy of its peer id, read once in Init.
std::string peer_id_text_get();
void peer_id_text_set(const std::string& text);
void peer_id_text_release();

}  // namespace dll_factory
