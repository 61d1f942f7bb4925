/*
 * Fetches a module's host services into one singleton, then makes frame objects and sink adapters
 * for the module's classes. Create stores the instance before Init runs, so a failed start still
 * leaves one that can be asked for failure() and has to be destroyed. Requests for frame objects
 * go to the held frame, while adapters are made here and bound to the caller's listener. A second
 * singleton keeps the bare host pointer, and a string under a mutex holds the peer id text until
 * it is released.
 */
#include "common/dll_factory/BaseComFactory.h"

#include <mutex>
#include <new>

#include "common/asyn_io_frame/plugin/asyn_message_sender.h"
#include "common/base/vexal_assert.h"

namespace dll_factory {

namespace {

// Both are owning raw pointers that no static destructor frees, so the module has to call each
// Destroy itself.
BaseComFactory* s_Instance = nullptr;
CComInstanceFactory* s_ComInstance = nullptr;

class download_lib_events
    : public platform::com_object_root<IDownloadLibEvents> {
 public:
  HRESULT OnServiceRegistered(REFGUID, IUnknown*) override { return S_OK; }
  HRESULT OnServiceUnregistered(REFGUID, IUnknown*) override { return S_OK; }
  HRESULT OnHostStarted() override { return S_OK; }
  HRESULT OnHostStopping() override { return S_OK; }
};

// Makes an Adapter and hands it out as its Sink interface. On success QueryInterface adds the
// caller's reference and the Release after it drops the one held here; on failure the same Release
// gives the adapter up. The listener is bound before the sink is handed out, so no caller gets an
// unbound one.
template <class Adapter, class Sink, class Listener>
HRESULT make_adapter(Sink** out, Listener* listener) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  Adapter* adapter = nullptr;
  HRESULT hr = Adapter::Create(&adapter);
  if (FAILED(hr))
    return hr;
  adapter->bind(listener);
  hr = adapter->QueryInterface(Sink::iid, reinterpret_cast<void**>(out));
  adapter->Release();
  return hr;
}

// The mutex is a function-local static, so it is built on the first call, whichever thread makes
// it.
std::mutex& peer_id_lock() {
  static std::mutex lock;
  return lock;
}
// Null until the first get or set, and again after peer_id_text_release().
std::string* s_peer_id = nullptr;  // guarded by peer_id_lock()

}  // namespace

bool BaseComFactory::Create(IDownloadLib* host,
                            const factory_services& services) {
  // An instance left by a failed Create counts too: Destroy has to come before the next Create.
  if (s_Instance)
    vexal_assert_fail("NULL == s_Instance", "vexal_assert", ".\\BaseComFactory",
                      __LINE__);
  s_Instance = new BaseComFactory(host, services);
  return s_Instance->Init();
}

BaseComFactory* BaseComFactory::GetInstance() {
  if (!s_Instance)
    vexal_assert_fail("NULL != s_Instance", "vexal_assert", ".\\BaseComFactory",
                      __LINE__);
  return s_Instance;
}

void BaseComFactory::Destroy() {
  delete s_Instance;
  s_Instance = nullptr;
}

// The resets are spelled out, so reordering the member declarations does not change the release
// order.
BaseComFactory::~BaseComFactory() {
  m_spDownloadLibPeerId.reset();
  m_spFileIoSystem.reset();
  m_spStatDat2.reset();
  m_spSetting.reset();
  m_spGlobalDownloadSpeedLimit.reset();
  m_spAsynFrame.reset();
  m_spHost.reset();
}

// The first missing required service ends the run, and those after it are not asked for. For
// example, kStatFactory has bits 63 & ~16 = 47, so the file I/O holder stays null without a
// failure. kCloudtallyFactory asks for 1 + 4 + 8 = 13 but requires 0, so only a null host can fail
// it.
bool BaseComFactory::Init() {
  const uint32_t asked = services_.services;
  const uint32_t required = services_.required;
  // Asks for one service of the set; a required one that is missing ends
  // Init with its check text.
  auto fetch = [&](host_service which, REFGUID sid, auto* holder,
                   const char* text) {
    if (!(asked & which))
      return;
    // The result code is not looked at: whether the holder was filled decides.
    m_spHost->QueryService(sid, holder->put_void());
    if (!*holder && (required & which))
      throw assert_exception(text);
  };
  try {
    IDownloadLib* host = m_spHost.get();
    // Checked whatever the required bits say, because every query below goes through the host.
    if (!host)
      throw assert_exception("m_spHost != NULL");
    fetch(service_frame, SID_AsynFrame, &m_spAsynFrame,
          "m_spAsynFrame != NULL");
    fetch(service_global_download_speed_limit, SID_GlobalDownloadSpeedLimit,
          &m_spGlobalDownloadSpeedLimit,
          "m_spGlobalDownloadSpeedLimit != NULL");
    fetch(service_setting, SID_Setting, &m_spSetting, "m_spSetting != NULL");
    // This takes two steps, so it cannot use fetch: the query gives an IUnknown, and the held
    // interface comes from that. If either step fails m_spStatDat2 stays null, so one check covers
    // both.
    if (asked & service_stat_dat2) {
      // The statistics object answers its second interface on request.
      platform::com_ptr<IUnknown> stat;
      host->QueryService(SID_StatDat, stat.put_void());
      if (stat)
        stat->QueryInterface(IStatDat2::iid, m_spStatDat2.put_void());
      if (!m_spStatDat2 && (required & service_stat_dat2))
        throw assert_exception("m_spStatDat2 != NULL");
    }
    fetch(service_file_io_system, SID_FileIoSystem, &m_spFileIoSystem,
          "m_spFileIoSystem != NULL");
    fetch(service_peer_id, SID_DownloadLibPeerId, &m_spDownloadLibPeerId,
          "m_spDownloadLibPeerId != NULL");
  } catch (const assert_exception& e) {
    // The text is copied because what() points into the exception, which ends with this handler.
    failure_ = e.what();
    return false;
  }
  return true;
}

// This call and the four after it go straight through m_spAsynFrame, so they need a factory that
// holds a frame.
HRESULT BaseComFactory::CreateAsynIoOperation(IAsynIoOperationEvents* sink,
                                              IAsynIoOperation** out) {
  return m_spAsynFrame->CreateAsynIoOperation(sink, out);
}

HRESULT BaseComFactory::CreateTcpListener(IAsynTcpListener** out) {
  return m_spAsynFrame->CreateTcpListener(out);
}

HRESULT BaseComFactory::CreateTcpSocket(IAsynTcpSocket** out) {
  return m_spAsynFrame->CreateTcpSocket(out);
}

HRESULT BaseComFactory::CreateUdpSocket(IAsynUdpSocket** out) {
  return m_spAsynFrame->CreateUdpSocket(out);
}

HRESULT BaseComFactory::CreateSpeedLimit(ISpeedLimit** out) {
  return m_spAsynFrame->CreateSpeedLimit(out);
}

HRESULT BaseComFactory::CreateAsynIoOperationEvents(
    IAsynIoOperationEvents** out,
    frame_client::asyn_io_operation_events* listener) {
  // Only the adapter class is named; Sink and Listener are deduced from the arguments.
  return make_adapter<frame_client::CAsynIoOperationEvents>(out, listener);
}

HRESULT BaseComFactory::CreateAsynTimerEvents(
    IAsynTimerEvents** out,
    frame_client::timeout_handler* listener) {
  return make_adapter<frame_client::CAsynTimerEvents>(out, listener);
}

HRESULT BaseComFactory::CreateSettingEvents(
    ISettingEvents** out,
    frame_client::setting_events* listener) {
  return make_adapter<frame_client::CSettingEvents>(out, listener);
}

HRESULT BaseComFactory::CreateFileIoSystemEvents(
    IFileIoSystemEvents** out,
    frame_client::file_io_system_events* listener) {
  return make_adapter<frame_client::CFileIoSystemEvents>(out, listener);
}

HRESULT BaseComFactory::CreateAsynMessageEvents(
    IAsynMessageEvents** out,
    plugin_client::asyn_message_events* owner) {
  return plugin_client::make_message_events(out, owner);
}

void CComInstanceFactory::Create(IDownloadLib* host) {
  // The check text says s_Instance, though the pointer tested is s_ComInstance; the module name
  // passed with it tells the two factories apart.
  if (s_ComInstance)
    vexal_assert_fail("NULL == s_Instance", "vexal_assert",
                      ".\\ComInstanceFactory", __LINE__);
  s_ComInstance = new CComInstanceFactory(host);
}

CComInstanceFactory* CComInstanceFactory::GetInstance() {
  if (!s_ComInstance)
    vexal_assert_fail("NULL != s_Instance", "vexal_assert",
                      ".\\ComInstanceFactory", __LINE__);
  return s_ComInstance;
}

void CComInstanceFactory::Destroy() {
  delete s_ComInstance;
  s_ComInstance = nullptr;
}

HRESULT CComInstanceFactory::CreateDownloadLibEvents(IDownloadLibEvents** out) {
  if (!out)
    return E_POINTER;
  // detach() passes the local pointer's reference to the caller instead of releasing it on return.
  auto sink = platform::make_com_object<download_lib_events>();
  if (!sink)
    return E_OUTOFMEMORY;
  *out = sink.detach();
  return S_OK;
}

// The copy is made while the lock is held, so the caller's text is unaffected by a later set or
// release.
std::string peer_id_text_get() {
  std::lock_guard<std::mutex> guard(peer_id_lock());
  if (!s_peer_id)
    s_peer_id = new std::string();
  return *s_peer_id;
}

void peer_id_text_set(const std::string& text) {
  std::lock_guard<std::mutex> guard(peer_id_lock());
  if (!s_peer_id)
    s_peer_id = new std::string();
  *s_peer_id = text;
}

// A get or set after this starts again with a new string, since both create one when the pointer
// is null.
void peer_id_text_release() {
  std::lock_guard<std::mutex> guard(peer_id_lock());
  delete s_peer_id;
  s_peer_id = nullptr;
}

}  // namespace dll_factory
