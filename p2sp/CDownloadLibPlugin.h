// CDownloadLibPlugin: the download manager's plugin entry. The host makes it
// by class id (CLSID_P2spPlugin) when something first asks for the download
// service, and calls Init, which builds the module's environment and
// registers the service CP2spDownload as IP2sp; Uninit takes it all down.
//
// Init needs the frame, the settings and the file-I/O service (module
// stashwell): without one it fails (E_FAIL), builds and registers nothing,
// and the host drops the plugin. The statistics service and the peer id are
// optional (an empty peer id then). The environment, in the order Init makes
// it (Uninit takes it down the other way):
//   peer id text          dll_factory::peer_id_text_*
//   statistics, settings  dll_factory::stat_data, dll_factory::setting
//   frame and host        plugin_services
//   file-I/O service      file_io_system
//   the entry itself      download_plugin()
//   connection holder     socket_manager (counted)
//   text detector         charset_analyser (the host's IMultiLanguage2)
//   frame calls           frame_call
//   the service           CP2spDownload, registered as IP2sp
//   global speed limit    speed_limit_adapter::instance()
// Uninit unregisters and releases the service (tasks and callers that still
// hold it keep it alive) and frees the peer id text too, since the host may
// unload the module next. Init after Uninit builds everything afresh.
//
// Thread-safety: Init and Uninit run on the frame thread (the host loads and
// unloads plugins there); the accessors may be called from any thread while
// the plugin is initialised.
#pragma once

#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"

namespace p2sp {

class CP2spDownload;

class CDownloadLibPlugin
    : public platform::com_object_root<IDownloadLibPlugin, IDownloadLibEvents> {
 public:
  CDownloadLibPlugin();
  ~CDownloadLibPlugin() override;

  // IDownloadLibPlugin
  HRESULT GetReservedValue(uint32_t* value) override;  // writes 0
  // E_POINTER without a host; E_FAIL (nothing kept or registered) when the
  // host lacks the frame, settings or file-I/O service.
  HRESULT Init(IDownloadLib* host) override;
  HRESULT Uninit() override;
  // S_FALSE: the plugin stays loaded.
  HRESULT CanUnload() override { return S_FALSE; }

  // IDownloadLibEvents: nothing to do.
  HRESULT OnServiceRegistered(REFGUID, IUnknown*) override { return S_OK; }
  HRESULT OnServiceUnregistered(REFGUID, IUnknown*) override { return S_OK; }
  HRESULT OnHostStarted() override { return S_OK; }
  HRESULT OnHostStopping() override { return S_OK; }

  // The service made by Init (no reference for the caller); null otherwise.
  CP2spDownload* download() const { return download_; }

 private:
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<IAsynFrame> frame_;
  CP2spDownload* download_ = nullptr;  // one reference
  bool initialised_ = false;
};

// The initialised entry of this module (not counted); null before Init and
// after Uninit.
CDownloadLibPlugin* download_plugin();

}  // namespace p2sp
