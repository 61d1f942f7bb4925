/*
 * Connects receivers to the frame through a reference-counted adapter. The receiver creates the
 * adapter, the sender registers it with the frame, and deliveries come back through it to the
 * receiver's virtual methods. The frame may keep the adapter longer than the receiver lives, so
 * the adapter holds only a plain pointer that the receiver clears on destruction. A sender has to
 * be bound before it posts or sends.
 */
#include "common/asyn_io_frame/plugin/asyn_message_sender.h"

#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/base/vexal_assert.h"

namespace plugin_client {

namespace {

// The module's frame (or the one a test installed).
IAsynFrame* frame() {
  return frame_client::client_frame();
}

bool in_frame_thread() {
  // Off the frame thread the answer is S_FALSE, which is also a success code; only a comparison
  // with S_OK tells the two apart.
  const HRESULT hr = frame()->IsInAsynFrameThread();
  if (FAILED(hr))
    vexal_assert_fail("SUCCEEDED(hr)", "vexal_assert", "asyn_io_frame",
                      __LINE__);
  return hr == S_OK;
}

}  // namespace

// ---- asyn_message_events

asyn_message_events::asyn_message_events() {
  if (FAILED(make_message_events(&m_spMessageEvents, this)))
    throw std::bad_alloc();
}

asyn_message_events::~asyn_message_events() {
  // The pointer is cut before the release because others may still hold references, and the
  // adapter then lives on without a receiver.
  static_cast<CAsynMessageEvents*>(m_spMessageEvents)->detach();
  m_spMessageEvents->Release();
}

void asyn_message_events::OnMessage(uint32_t, uintptr_t, uintptr_t) {}

void asyn_message_events::OnDiscardMessage(uint32_t, uintptr_t, uintptr_t) {}

// ---- CAsynMessageEvents

std::atomic<long> CAsynMessageEvents::s_live{0};

void CAsynMessageEvents::SetOwner(asyn_message_events* message_events_ptr) {
  if (!message_events_ptr)
    vexal_assert_fail("NULL != message_events_ptr", "vexal_assert",
                      "AsynMessageEvents", __LINE__);
  m_message_events_ptr = message_events_ptr;
}

HRESULT CAsynMessageEvents::OnMessage(uint32_t id,
                                      uintptr_t first,
                                      uintptr_t second) {
  // The atomic pointer is read once, so the check and the call use the same value even if detach()
  // runs in between.
  asyn_message_events* owner = m_message_events_ptr;
  if (!owner)
    vexal_assert_fail("NULL != m_message_events_ptr", "vexal_assert",
                      "AsynMessageEvents", __LINE__);
  owner->OnMessage(id, first, second);
  return S_OK;
}

HRESULT CAsynMessageEvents::OnMessageDiscarded(uint32_t id,
                                               uintptr_t first,
                                               uintptr_t second) {
  if (asyn_message_events* owner = m_message_events_ptr)
    owner->OnDiscardMessage(id, first, second);
  return S_OK;
}

HRESULT make_message_events(IAsynMessageEvents** out,
                            asyn_message_events* owner) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  platform::com_ptr<CAsynMessageEvents> adapter =
      platform::make_com_object<CAsynMessageEvents>();
  if (!adapter)
    return E_OUTOFMEMORY;
  // A null owner stops the process here. Until detach() passes the reference to the caller,
  // com_ptr owns the adapter.
  adapter->SetOwner(owner);
  *out = adapter.detach();
  return S_OK;
}

// ---- asyn_message_sender

asyn_message_sender::asyn_message_sender(asyn_message_events* events) {
  bind(events);
}

asyn_message_sender::~asyn_message_sender() {
  unbind();
}

void asyn_message_sender::bind(asyn_message_events* events) {
  m_events_ptr = events;
  if (events)
    frame()->AdviseMessage(events->message_events());
}

void asyn_message_sender::unbind() {
  if (!m_events_ptr)
    return;
  asyn_message_events* bound = m_events_ptr;
  // Cleared before the frame is called, so a receiver whose OnDiscardMessage looks at events()
  // already finds the sender unbound.
  m_events_ptr = nullptr;
  frame()->UnadviseMessage(bound->message_events());
}

void asyn_message_sender::SetEvents(asyn_message_events* events) {
  // Unbinding and binding the same receiver again would discard its queued messages, hence the
  // early return.
  if (events == m_events_ptr)
    return;
  unbind();
  bind(events);
}

// `line` comes from the caller, so the failure names the method that was misused and not this
// helper.
void asyn_message_sender::check_bound(int line) const {
  if (!m_events_ptr)
    vexal_assert_fail("NULL != m_events_ptr", "vexal_assert",
                      "asyn_message_sender", line);
}

HRESULT asyn_message_sender::PostMessage(uint32_t id,
                                         uintptr_t param1,
                                         uintptr_t param2) {
  check_bound(__LINE__);
  return frame()->PostMessage(m_events_ptr->message_events(), id, param1,
                              param2);
}

HRESULT asyn_message_sender::SendMessage(uint32_t id,
                                         uintptr_t param1,
                                         uintptr_t param2) {
  check_bound(__LINE__);
  // On the frame thread the receiver is called directly, without passing through the adapter or
  // the frame.
  if (in_frame_thread()) {
    m_events_ptr->OnMessage(id, param1, param2);
    return S_OK;
  }
  return frame()->SendMessage(m_events_ptr->message_events(), id, param1,
                              param2);
}

}  // namespace plugin_client
