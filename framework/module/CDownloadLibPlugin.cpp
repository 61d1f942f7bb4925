/*
 * Connects the host to one frame object: Init reads the settings, keeps the user-data folder in a
 * process-wide string, then creates and starts the frame, and Uninit stops and releases it. The
 * frame_ pointer doubles as the state: non-null refuses a second Init, null refuses Uninit. The
 * folder string is not cleared by Uninit and stays readable until the next Init replaces it.
 */
#include "framework/module/CDownloadLibPlugin.h"

#include <mutex>
#include <new>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "framework/core/CAsynFrame.h"
#include "framework/core/CAsynIoOperation.h"
#include "platform/com/module_lock.h"

namespace framework {

namespace {
std::mutex g_user_data_lock;
std::string g_user_data_dir;  // guarded by g_user_data_lock
}  // namespace

std::string frame_user_data_dir() {
  std::lock_guard<std::mutex> g(g_user_data_lock);
  return g_user_data_dir;
}

CDownloadLibPlugin::CDownloadLibPlugin() = default;

CDownloadLibPlugin::~CDownloadLibPlugin() {
  if (frame_) {
    // Uninit was never called: stop the frame rather than leave its thread
    // running on a dropped object.
    frame_->Stop();
    frame_->Release();
  }
}

HRESULT CDownloadLibPlugin::GetReservedValue(uint32_t* value) {
  if (!value)
    return E_FAIL;
  *value = 0;
  return S_OK;
}

HRESULT CDownloadLibPlugin::Init(IDownloadLib* host) {
  if (!host)
    return E_FAIL;
  if (frame_)
    return E_UNEXPECTED;
  platform::com_ptr<ISetting> setting;
  host->QueryService(ISetting::iid, setting.put_void());
  std::string user_data;
  if (setting) {
    CStringSetter setter(&user_data);
    if (FAILED(setting_view::get_string(setting.get(), setting_name::kProfiles,
                                        setting_name::kUserDataDir, &setter)))
      user_data.clear();
  }
  {
    std::lock_guard<std::mutex> g(g_user_data_lock);
    g_user_data_dir = user_data;
  }
  platform::com_ptr<IStatDat> statistics;
  host->QueryService(IStatDat::iid, statistics.put_void());

  auto* frame = new (std::nothrow) CAsynFrame;
  if (!frame)
    return E_OUTOFMEMORY;
  frame->AddRef();
  // Stored before the start, so a failed start_frame still leaves frame_ set: Uninit must run
  // before Init can be tried again.
  frame_ = frame;

  int32_t run_in_ui_thread = 0;
  if (setting &&
      FAILED(setting_view::get_int(setting.get(), "asyn_frame",
                                   "run_in_ui_thread", &run_in_ui_thread)))
    run_in_ui_thread = 0;
  return frame_->start_frame(host, run_in_ui_thread, setting.get(),
                             statistics.get());
}

HRESULT CDownloadLibPlugin::Uninit() {
  if (!frame_)
    return E_UNEXPECTED;
  HRESULT hr = frame_->Stop();
  frame_->Release();
  frame_ = nullptr;
  return hr;
}

HRESULT CDownloadLibPlugin::CanUnload() {
  return S_FALSE;
}

HRESULT framework_can_unload_now() {
  // A live operation counts in both numbers, so one left alone gives 1 == 1 and S_OK, while one
  // further lock on the module gives 2 against 1 and S_FALSE.
  return platform::module_lock_count() == CAsynIoOperation::live_count()
             ? S_OK
             : S_FALSE;
}

}  // namespace framework
