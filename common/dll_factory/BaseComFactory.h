// The per-module factories of a plugin.
//
// BaseComFactory holds the host and the host services a module's frame client
// needs, fetched once in the plugin's Init, and makes frame objects and sink
// adapters for the plugin's classes. Which services a module asks for, which
// of them it cannot start without, and how its frame wrapper checks timer
// periods is the module's service set (factory_services), named when it
// creates the factory:
//
//   module         services asked for (in this order)          timer check
//   engine         frame, speed limit, setting, statistics,     full
//                  file I/O, peer id (all required)
//   stat           frame, speed limit, setting, statistics,     full
//                  peer id (all required)
//   notifications  frame, setting, statistics (all required)    full
//   zembra_update  frame, peer id (all required)                none
//   cloudtally     frame, setting, statistics (none required)   above 0
//
// Create fails (and holds whatever it fetched until Destroy) when a required
// service is missing; the plugin then destroys it and fails its own Init.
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

#include <cstdint>
#include <exception>
#include <string>

#include "common/asyn_io_frame/event_adapters.h"
#include "interfaces/framework.h"
#include "interfaces/stashwell.h"
#include "interfaces/surfload.h"
#include "interfaces/tallomark.h"
#include "platform/com/com.h"

namespace plugin_client {
class asyn_message_events;
}

namespace dll_factory {

// The host services a factory can hold, one bit each.
enum host_service : uint32_t {
  service_frame = 1u << 0,
  service_global_download_speed_limit = 1u << 1,
  service_setting = 1u << 2,
  service_stat_dat2 = 1u << 3,
  service_file_io_system = 1u << 4,
  service_peer_id = 1u << 5,
};

// How asyn_io_frame::SetTimer checks a period before the frame sees it:
// full: 0 < period <= MAX_TIMER_MILLISECOND, else the process stops;
// above_zero: only 0 stops the process, a longer period goes to the frame;
// none: every period goes to the frame, whose refusal is returned.
enum class timer_check { full, above_zero, none };

// A module's service set.
struct factory_services {
  uint32_t services;  // host_service bits asked for
  uint32_t required;  // of those, the ones Create fails without
  timer_check timers;
};

inline constexpr uint32_t kEngineServiceBits =
    service_frame | service_global_download_speed_limit | service_setting |
    service_stat_dat2 | service_file_io_system | service_peer_id;
inline constexpr uint32_t kStatServiceBits =
    kEngineServiceBits & ~uint32_t{service_file_io_system};
inline constexpr uint32_t kNotificationsServiceBits =
    service_frame | service_setting | service_stat_dat2;
inline constexpr uint32_t kUpdateServiceBits = service_frame | service_peer_id;

inline constexpr factory_services kEngineFactory{
    kEngineServiceBits, kEngineServiceBits, timer_check::full};
inline constexpr factory_services kStatFactory{
    kStatServiceBits, kStatServiceBits, timer_check::full};
inline constexpr factory_services kNotificationsFactory{
    kNotificationsServiceBits, kNotificationsServiceBits, timer_check::full};
inline constexpr factory_services kUpdateFactory{
    kUpdateServiceBits, kUpdateServiceBits, timer_check::none};
inline constexpr factory_services kCloudtallyFactory{
    kNotificationsServiceBits, 0, timer_check::above_zero};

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
  // services of `services` in the order of host_service; false when a
  // required one is missing (the first such one's check text is failure()).
  static bool Create(IDownloadLib* host,
                     const factory_services& services = kEngineFactory);
  static BaseComFactory* GetInstance();
  static void Destroy();
  // Releases the services in reverse order, then the host.
  virtual ~BaseComFactory();

  const factory_services& services() const { return services_; }

  // The held services, without a reference for the caller; null for a
  // service the module's set does not ask for.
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
  // The plugins' message adapter (common/asyn_io_frame/plugin/); a null
  // owner stops the process ("NULL != message_events_ptr").
  HRESULT CreateAsynMessageEvents(IAsynMessageEvents** out,
                                  plugin_client::asyn_message_events* owner);

 private:
  BaseComFactory(IDownloadLib* host, const factory_services& services)
      : m_spHost(host), services_(services) {}
  bool Init();

  platform::com_ptr<IDownloadLib> m_spHost;
  platform::com_ptr<IAsynFrame> m_spAsynFrame;
  platform::com_ptr<ISpeedLimit> m_spGlobalDownloadSpeedLimit;
  platform::com_ptr<ISetting> m_spSetting;
  platform::com_ptr<IStatDat2> m_spStatDat2;
  platform::com_ptr<IFileIoSystem> m_spFileIoSystem;
  platform::com_ptr<IDownloadLibPeerId> m_spDownloadLibPeerId;
  const factory_services services_;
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
