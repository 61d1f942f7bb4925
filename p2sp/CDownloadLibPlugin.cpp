/*
 * Builds the download module's environment from services the host offers, publishes the download
 * service, and takes it all down again. Init first collects the services and gives up before
 * changing anything if a required one is absent; then it creates the module-wide helpers, and
 * registers the service last, when what its tasks rely on is in place. Uninit closes the way in
 * for new work first, then drops the service, and only after that the helpers beneath it. The
 * initialised_ flag makes a repeated call of either one harmless.
 */
#include "p2sp/CDownloadLibPlugin.h"

#include <atomic>
#include <string>

#include "common/com_utility/setter.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "common/utils/charset.h"
#include "interfaces/blockdispatch.h"
#include "interfaces/peerfetch.h"
#include "interfaces/stashwell.h"
#include "interfaces/tallomark.h"
#include "p2sp/CP2spDownload.h"
#include "p2sp/file_io_system.h"
#include "p2sp/frame_call.h"
#include "p2sp/http_data_pipe.h"
#include "p2sp/block_hasher.h"
#include "p2sp/p2sp_task_event_handler.h"
#include "p2sp/plugin_services.h"
#include "p2sp/socket_manager.h"
#include "p2sp/speed_limit_adapter.h"
#include "platform/log/log.h"
#include "platform/text/mlang.h"

namespace p2sp {

namespace {

// Atomic because other threads may read it while the frame thread sets or clears it.
std::atomic<CDownloadLibPlugin*> s_plugin{nullptr};

}  // namespace

CDownloadLibPlugin* download_plugin() {
  return s_plugin;
}

CDownloadLibPlugin::CDownloadLibPlugin() = default;

// Covers an owner that lets the plugin go without calling Uninit; otherwise the module-wide
// helpers would outlive it.
CDownloadLibPlugin::~CDownloadLibPlugin() {
  if (initialised_)
    Uninit();
}

HRESULT CDownloadLibPlugin::GetReservedValue(uint32_t* value) {
  if (value)
    *value = 0;
  return S_OK;
}

// The results of the QueryService calls are not looked at; a pointer still null afterwards is what
// counts as a missing service.
HRESULT CDownloadLibPlugin::Init(IDownloadLib* host) {
  if (!host)
    return E_POINTER;
  if (initialised_)
    return S_OK;

  platform::com_ptr<IAsynFrame> frame;
  platform::com_ptr<IStatDat2> statistics;
  platform::com_ptr<ISetting> settings;
  platform::com_ptr<IFileIoSystem> file_io;
  platform::com_ptr<IUnknown> dispatcher;
  platform::com_ptr<IDownloadLibPeerId> peer_id;
  host->QueryService(SID_AsynFrame, frame.put_void());
  {
    // Statistics are asked for under the older interface and then queried for IStatDat2; a host
    // that offers only the older one counts as having none.
    platform::com_ptr<IStatDat> plain;
    host->QueryService(SID_StatDat, plain.put_void());
    if (plain)
      plain->QueryInterface(IStatDat2::iid, statistics.put_void());
  }
  host->QueryService(SID_Setting, settings.put_void());
  host->QueryService(SID_FileIoSystem, file_io.put_void());
  if (!frame || !settings || !file_io) {
    ZLOG_ERROR(std::string("peerfetch: the host lacks the ") +
               (!frame      ? "frame"
                : !settings ? "settings"
                            : "file-I/O") +
               " service");
    return E_FAIL;
  }
  // The block dispatcher is reached per task later; asking now loads it
  // with the download manager.
  host->QueryService(SID_DownloadDispatcher, dispatcher.put_void());
  host->QueryService(SID_DownloadLibPeerId, peer_id.put_void());

  host_ = host;
  frame_ = frame;
  // Uninit passes the same base pointer to Unadvise, so the two casts must stay alike.
  host->Advise(static_cast<IDownloadLibEvents*>(this));

  std::string peer_text;
  if (peer_id) {
    CStringSetter setter(peer_text);
    // A failed call may have left part of a text behind, so it is cleared and the module gets an
    // empty id.
    if (FAILED(peer_id->GetPeerId(&setter)))
      peer_text.clear();
  }
  dll_factory::peer_id_text_set(peer_text);
  peer_id.reset();

  if (statistics)
    dll_factory::stat_data::Create(statistics.get());
  dll_factory::setting::Create(settings.get());
  plugin_services::create(frame.get(), host);
  // An instance that already exists is kept rather than replaced.
  if (!file_io_system::instance())
    file_io_system::create(file_io.get());
  // From here download_plugin() answers, but its download() stays null until the service is made
  // below.
  s_plugin = this;
  socket_manager::acquire();
  {
    platform::com_ptr<IMultiLanguage2> ml;
    host->QueryService(IMultiLanguage2::iid, ml.put_void());
    charset_analyser::attach(ml.get());
  }
  frame_call::create();
  // Block ids of finished blocks are worked out off the frame thread.
  block_hasher::create_instance();

  speed_limit_adapter::create_instance();
  // Tasks made from here on run with the controller, and their sources
  // fetch over HTTP pipes.
  set_task_controller_factory(p2sp_task_event_handler::create);
  set_server_pipe_factory(http_data_pipe::create);
  // The new object's first reference belongs to download_ and is given up by the Release in
  // Uninit.
  download_ = new CP2spDownload();
  host->RegisterService(SID_P2sp, static_cast<IP2sp*>(download_));
  initialised_ = true;
  return S_OK;
}

HRESULT CDownloadLibPlugin::Uninit() {
  if (!initialised_)
    return S_OK;
  // Cleared first, so a nested Uninit or the destructor finds nothing left to do.
  initialised_ = false;
  set_task_controller_factory(nullptr);
  set_server_pipe_factory(nullptr);
  speed_limit_adapter::destroy_instance();
  block_hasher::destroy_instance();
  socket_manager::release_instance();
  // Unregistered before the Release, so the host stops handing out the service before this
  // reference to it goes.
  host_->UnregisterService(SID_P2sp);
  // Callers and tasks that still hold the service keep it alive.
  download_->Release();
  download_ = nullptr;
  frame_call::destroy();
  charset_analyser::detach();
  s_plugin = nullptr;
  file_io_system::destroy();
  plugin_services::destroy();
  dll_factory::stat_data::Destroy();
  dll_factory::setting::Destroy();
  // The module may be unloaded next: its text goes with the rest.
  dll_factory::peer_id_text_release();
  host_->Unadvise(static_cast<IDownloadLibEvents*>(this));
  frame_.reset();
  return S_OK;
}

}  // namespace p2sp
