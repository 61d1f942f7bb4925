// asyn_message_handler: a receiver of frame messages. Its sink is made and
// registered with the frame when the handler is made; a message posted or
// sent to the sink (CAsynFrame::PostMessage / SendMessage with sink()) is
// handed to on_message on the frame thread with its three values unchanged.
// Messages still queued when the handler unregisters are handed to
// on_discard instead, so a value that owns memory is freed in both.
//
// The sink forgets its handler when the handler unregisters or goes: a
// message that reaches the sink later calls nobody. A derived class whose
// messages own memory calls unregister() in its own destructor, while its
// on_discard can still run; the base destructor unregisters with the sink
// already detached.
//
// Thread-safety: made, unregistered and destroyed on the frame thread;
// messages may be posted to sink() from any thread while it is registered.
// on_discard runs on the thread that unregisters.
#pragma once

#include <atomic>
#include <cstdint>

#include "interfaces/framework.h"
#include "platform/com/object.h"

namespace p2sp {

class asyn_message_handler;

class CAsynMessageEvents
    : public platform::com_object_root<IAsynMessageEvents> {
 public:
  explicit CAsynMessageEvents(asyn_message_handler* owner) : owner_(owner) {}

  HRESULT OnMessage(uint32_t message,
                    uintptr_t first,
                    uintptr_t second) override;
  HRESULT OnMessageDiscarded(uint32_t message,
                             uintptr_t first,
                             uintptr_t second) override;
  void detach() { owner_ = nullptr; }

 private:
  std::atomic<asyn_message_handler*> owner_;
};

class asyn_message_handler {
 public:
  asyn_message_handler();
  asyn_message_handler(const asyn_message_handler&) = delete;
  asyn_message_handler& operator=(const asyn_message_handler&) = delete;
  virtual ~asyn_message_handler();

  virtual void on_message(uint32_t id, uintptr_t first, uintptr_t second) = 0;
  virtual void on_discard(uint32_t id, uintptr_t first, uintptr_t second) = 0;

  // Removes the sink from the frame once (its queued messages go to
  // on_discard), then detaches it.
  void unregister();
  // The registered sink (no reference for the caller); null when the frame
  // refused it or there is no frame.
  IAsynMessageEvents* sink() const;
  bool unregistered() const { return unregistered_; }

 private:
  platform::com_ptr<CAsynMessageEvents> sink_;
  bool unregistered_ = false;
};

}  // namespace p2sp
