/*
 * Puts the COM service in front of the dispatcher: calls have their raw pointers turned into
 * strings and are passed on, and the dispatcher's events go out to the advised sinks. Start takes
 * a detour, posting a message through sender_ that OnMessage answers by arming the incremental
 * timer. sender_lock_ guards sender_ and closed_.
 */
#include "notifications/CMessageManager.h"

#include "platform/com/bstr.h"

namespace notifications {

namespace {

std::string text_of(const char* text) {
  return text ? std::string(text) : std::string();
}

}  // namespace

CMessageManager::CMessageManager()
    : dispatcher_(CMessageDispatcher::Acquire()) {}

CMessageManager::~CMessageManager() {
  {
    std::lock_guard<std::mutex> hold(sender_lock_);
    sender_.reset();  // unregisters the receiver before it goes
  }
  // Another count may keep the dispatcher alive past Release, so its unowned pointer to this
  // object is cleared first.
  if (dispatcher_)
    dispatcher_->set_events(nullptr);
  CMessageDispatcher::Release(dispatcher_);
}

HRESULT CMessageManager::Advise(INotificationsEvents* sink) {
  return CEventsRaiser<INotificationsEvents>::Advise(sink);
}

HRESULT CMessageManager::Unadvise(INotificationsEvents* sink) {
  return CEventsRaiser<INotificationsEvents>::Unadvise(sink);
}

HRESULT CMessageManager::SetUserInfo(int32_t,
                                     const char* user_id,
                                     int32_t,
                                     const char* second,
                                     BSTR folder) {
  // The length comes from the BSTR itself, so an embedded NUL does not cut the text. A null folder
  // becomes an empty one, with which the dispatcher announces nothing.
  std::u16string f;
  if (folder)
    f.assign(folder, SysStringLen(folder));
  dispatcher_->SetUserInfo(text_of(user_id), text_of(second), f);
  return S_OK;
}

HRESULT CMessageManager::Reserved() {
  return S_OK;
}

// Closes the dispatcher but keeps the count on it until the destructor, so later calls from a
// remaining holder still reach a live object.
void CMessageManager::shut_down() {
  {
    std::lock_guard<std::mutex> hold(sender_lock_);
    closed_ = true;
    sender_.reset();
  }
  dispatcher_->set_events(nullptr);
  dispatcher_->shut_down();
}

HRESULT CMessageManager::Start() {
  std::lock_guard<std::mutex> hold(sender_lock_);
  // Without this test a Start after shut_down would make a new sender.
  if (closed_)
    return S_OK;
  if (!sender_)
    sender_ = std::make_unique<plugin_client::asyn_message_sender>(this);
  sender_->PostMessage(kStartMessage, 0, 0);
  return S_OK;
}

HRESULT CMessageManager::FetchNotification(int32_t,
                                           const char* type,
                                           uint32_t id_low,
                                           uint32_t id_high) {
  // The cast must come before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and
  // low 5 give 4294967301.
  dispatcher_->FetchNotification(
      text_of(type), (static_cast<uint64_t>(id_high) << 32) | id_low);
  return S_OK;
}

HRESULT CMessageManager::SetServer(int32_t, const char* host, int32_t port) {
  dispatcher_->SetServer(text_of(host), port);
  return S_OK;
}

void CMessageManager::OnMessage(uint32_t id, uintptr_t, uintptr_t) {
  if (id == kStartMessage)
    dispatcher_->StartIncremental();
}

void CMessageManager::RaiseNotificationsReady(const std::u16string& text) {
  ForEachSink([&](INotificationsEvents* sink) {
    // Each sink gets a text of its own, freed after the call.
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    sink->OnNotificationsReady(copy);
    SysFreeString(copy);
  });
}

void CMessageManager::RaiseIncrementalData(int32_t code,
                                           int32_t up,
                                           int32_t down) {
  Fire(&INotificationsEvents::OnGetIncrementalData, code, up, down);
}

}  // namespace notifications
