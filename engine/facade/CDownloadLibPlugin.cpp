#include "engine/facade/CDownloadLibPlugin.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/com_utility/setter.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "common/udp_channel/udp_setting.h"
#include "engine/assembly/engine_assembly.h"
#include "engine/core/engine_plugin_host.h"
#include "engine/core/event_center.h"
#include "engine/core/info_center.h"
#include "engine/facade/plexa_links.h"
#include "engine/network/io_thread.h"
#include "interfaces/framework.h"
#include "interfaces/plexa.h"
#include "platform/log/log.h"

namespace engine {

namespace {

// Services of other modules the entry asks the host for.
constexpr GUID SID_P2sp =
    platform::guid("{CF9EF3F6-C62D-4CD7-A5DF-9DA74392F5D7}");
constexpr GUID SID_DownloadDispatcher =
    platform::guid("{91453857-E5CB-4C2F-B0C5-74F961850055}");
constexpr GUID SID_Notifications =
    platform::guid("{0A0646D1-D8FD-4CD4-B97B-567062D4955D}");
constexpr GUID SID_CloudStat =
    platform::guid("{807B1CD3-9260-43D7-B213-EFF3020D2F95}");

// The module-wide references, one each, written by Init and Uninit only.
struct module_references {
  platform::com_ptr<IAsynFrame> frame;
  platform::com_ptr<ISetting> setting;
  platform::com_ptr<IUnknown> p2sp;        // IP2sp
  platform::com_ptr<IUnknown> dispatcher;  // IDownloadDispatcher
};
module_references g_refs;
std::atomic<IUnknown*> g_p2sp{nullptr};

// The network command object's holder.
std::mutex g_io_lock;
io_thread* g_io = nullptr;  // guarded by g_io_lock
uint32_t g_io_count = 0;    // guarded by g_io_lock

// Releases the module-wide references, in the order frame, setting, block
// dispatcher, download service, host.
void release_module_references() {
  g_refs.frame.reset();
  g_refs.setting.reset();
  g_refs.dispatcher.reset();
  g_p2sp.store(nullptr, std::memory_order_release);
  g_refs.p2sp.reset();
  set_engine_plugin_host(nullptr);
}

}  // namespace

IUnknown* get_p2sp_service() {
  return g_p2sp.load(std::memory_order_acquire);
}

io_thread* acquire_io_thread() {
  std::lock_guard<std::mutex> hold(g_io_lock);
  if (g_io) {
    ++g_io_count;
  } else {
    g_io = new (std::nothrow) io_thread();
    g_io_count = 1;
  }
  return g_io;
}

void release_io_thread() {
  std::lock_guard<std::mutex> hold(g_io_lock);
  if (g_io_count == 0)
    return;
  if (--g_io_count == 0) {
    delete g_io;
    g_io = nullptr;
  }
}

io_thread* held_io_thread() {
  std::lock_guard<std::mutex> hold(g_io_lock);
  return g_io;
}

CDownloadLibPlugin::CDownloadLibPlugin() = default;

CDownloadLibPlugin::~CDownloadLibPlugin() = default;

HRESULT CDownloadLibPlugin::GetReservedValue(uint32_t* value) {
  if (value)
    *value = 0;
  return S_OK;
}

HRESULT CDownloadLibPlugin::CanUnload() {
  return S_FALSE;
}

HRESULT CDownloadLibPlugin::Init(IDownloadLib* host) {
  if (!host)
    return E_POINTER;
  host_ = host;
  set_engine_plugin_host(host);
  if (engine_) {
    // Wired already: only the host reference is replaced.
    ZLOG_WARNING("plexa: Init called again without Uninit");
    return S_OK;
  }

  host->QueryService(SID_AsynFrame, g_refs.frame.put_void());
  host->QueryService(SID_Setting, g_refs.setting.put_void());
  host->QueryService(SID_P2sp, g_refs.p2sp.put_void());
  g_p2sp.store(g_refs.p2sp.get(), std::memory_order_release);
  host->QueryService(SID_DownloadDispatcher, g_refs.dispatcher.put_void());

  if (!dll_factory::BaseComFactory::Create(host)) {
    ZLOG_ERROR("plexa: the host lacks a service the engine needs: " +
               dll_factory::BaseComFactory::GetInstance()->failure());
    dll_factory::BaseComFactory::Destroy();
    // The host unloads the module at once without an Uninit: nothing taken
    // so far may stay behind.
    release_module_references();
    host_ = nullptr;
    return E_FAIL;
  }
  dll_factory::BaseComFactory* factory =
      dll_factory::BaseComFactory::GetInstance();

  {
    std::string peer_id;
    CStringSetter setter(peer_id);
    factory->GetDownloadLibPeerId()->GetPeerId(&setter);
    dll_factory::peer_id_text_set(peer_id);
  }

  dll_factory::CComInstanceFactory::Create(host);
  // The host-event sink (CDownloadLibEvents): the kit's sink, which answers
  // every notification with S_OK and does nothing.
  if (SUCCEEDED(dll_factory::CComInstanceFactory::GetInstance()
                    ->CreateDownloadLibEvents(events_.put())))
    host->Advise(events_.get());

  {
    platform::com_ptr<IStatDat> statistics;
    platform::com_ptr<IStatDat2> statistics2;
    platform::com_ptr<ISetting> settings;
    if (SUCCEEDED(host->QueryService(SID_StatDat, statistics.put_void())))
      statistics.query(&statistics2);
    host->QueryService(SID_Setting, settings.put_void());
    dll_factory::stat_data::Create(statistics2.get());
    dll_factory::setting::Create(settings.get());
  }

  frame_client::load_p2p_traversal_config();
  frame_client::set_use_https_port(false);

  // The engine's parts are joined before any of them starts.
  engine_assembly::install();
  plexa_links& links = get_plexa_links();
  try {
    engine_ = new (std::nothrow) CPlexa();
  } catch (const std::exception& e) {
    ZLOG_ERROR(std::string("plexa: the engine object was not made: ") +
               e.what());
  }
  if (engine_) {
    engine_assembly::join_engine();
    host->RegisterService(SID_Plexa, static_cast<IPlexa2*>(engine_.get()));
  }

  import_ = platform::com_ptr<IUnknown>::adopt(links.create_usb_import());
  if (import_)
    host->RegisterService(SID_UsbImport, import_.get());

  links.attach_engine(engine_.get());

  io_thread* network = acquire_io_thread();
  links.start_io_thread(network, engine_.get());
  {
    platform::com_ptr<IUnknown> notifications, cloud_stat;
    host->QueryService(SID_Notifications, notifications.put_void());
    host->QueryService(SID_CloudStat, cloud_stat.put_void());
    links.set_io_thread_services(network, notifications.get(),
                                 cloud_stat.get());
  }
  return S_OK;
}

HRESULT CDownloadLibPlugin::Uninit() {
  // Whatever the client left running stops here: the module's code goes
  // soon after, and no engine thread may outlive it.
  if (engine_ && engine_->is_initialized()) {
    ZLOG_WARNING("plexa: unloaded without Uninitialize; stopping the engine");
    // This is the frame thread: the engine's stop must not wait for it.
    engine_assembly::set_frame_waiting(true);
    engine_->Uninitialize();
    engine_assembly::set_frame_waiting(false);
  }
  // Stopped here when the engine's stop could not ask for it (idempotent).
  if (io_thread* network = held_io_thread())
    network->stop();

  info_center::GetInstance()->Destroy();
  event_center::GetInstance()->Destroy();
  get_plexa_links().destroy_command_handlers();
  dll_factory::setting::Destroy();
  dll_factory::stat_data::Destroy();
  release_io_thread();
  dll_factory::CComInstanceFactory::Destroy();
  dll_factory::BaseComFactory::Destroy();
  dll_factory::peer_id_text_release();

  if (host_)
    host_->UnregisterService(SID_Plexa);
  if (engine_) {
    get_plexa_links().attach_engine(nullptr);
    // The object may outlive this call in the client's hands; it must not
    // reach for the frame client destroyed below.
    engine_->unregister_message_sink();
    engine_.reset();
  }
  if (import_) {
    if (host_)
      host_->UnregisterService(SID_UsbImport);
    import_.reset();
  }
  if (events_) {
    if (host_)
      host_->Unadvise(events_.get());
    events_.reset();
  }
  frame_client::asyn_io_frame::Destroy();
  // No engine thread and no network object is left to use the links.
  engine_assembly::remove();

  release_module_references();
  host_ = nullptr;
  return S_OK;
}

}  // namespace engine
