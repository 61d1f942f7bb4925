/*
 * Passes frame messages to a receiver through a reference-counted sink that can outlive it. The
 * constructor makes the sink, binds it and registers it with the frame; post_message and
 * send_message name it as the target, and the frame's calls on it go to the bound handler. Once
 * detached, the sink answers S_OK and passes nothing on.
 */
#include "common/asyn_io_frame/asyn_message_handler.h"

#include <new>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/base/vexal_assert.h"

namespace frame_client {

std::atomic<long> CAsynMessageEvents::s_live{0};

// On success the caller owns one reference to the sink.
HRESULT CAsynMessageEvents::Create(CAsynMessageEvents** out) {
  if (!out)
    return E_POINTER;
  *out = new (std::nothrow) CAsynMessageEvents();
  if (!*out)
    return E_OUTOFMEMORY;
  (*out)->AddRef();
  return S_OK;
}

void CAsynMessageEvents::bind(asyn_message_handler* handler) {
  if (!handler)
    vexal_assert_fail("NULL != message_handler_ptr", "vexal_assert",
                      "AsynMessageEvents", __LINE__);
  m_handler = handler;
}

HRESULT CAsynMessageEvents::OnMessage(uint32_t message,
                                      uintptr_t first,
                                      uintptr_t second) {
  // Copied into a local, so a detach() between the test and the call cannot turn the pointer null.
  if (asyn_message_handler* h = m_handler)
    h->handle_message(message, first, second);
  return S_OK;
}

HRESULT CAsynMessageEvents::OnMessageDiscarded(uint32_t message,
                                               uintptr_t first,
                                               uintptr_t second) {
  if (asyn_message_handler* h = m_handler)
    h->discard_message(message, first, second);
  return S_OK;
}

asyn_message_handler::asyn_message_handler() {
  if (FAILED(CAsynMessageEvents::Create(&m_events)))
    throw std::bad_alloc();
  // Bound before the frame learns of the sink, so the first message already finds its handler.
  m_events->bind(this);
  asyn_io_frame::GetInstance()->frame()->AdviseMessage(m_events);
}

asyn_message_handler::~asyn_message_handler() {
  if (!unregistered) {
    // Must precede unregister(): the derived part is gone, and a discarded message would otherwise
    // call a pure virtual function.
    m_events->detach();
    unregister();
  }
  m_events->Release();
}

HRESULT asyn_message_handler::post_message(uint32_t id,
                                           uintptr_t param1,
                                           uintptr_t param2) {
  return asyn_io_frame::GetInstance()->frame()->PostMessage(m_events, id,
                                                            param1, param2);
}

HRESULT asyn_message_handler::send_message(uint32_t id,
                                           uintptr_t param1,
                                           uintptr_t param2) {
  return asyn_io_frame::GetInstance()->frame()->SendMessage(m_events, id,
                                                            param1, param2);
}

HRESULT asyn_message_handler::unregister() {
  if (unregistered)
    return S_OK;
  // Set before the frame is called and whatever it answers, so UnadviseMessage is not repeated by
  // a later call.
  unregistered = true;
  return asyn_io_frame::GetInstance()->frame()->UnadviseMessage(m_events);
}

}  // namespace frame_client
