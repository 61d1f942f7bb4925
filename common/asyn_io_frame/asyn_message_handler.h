// Receivers of frame messages: a message posted from any thread with
// post_message is handled on the frame thread by handle_message, in posting
// order. When the receiver unregisters (at the latest in its destructor)
// while messages for it are still queued, the frame hands each of them to
// discard_message instead, so a parameter that carries an owned pointer must
// be freed in both.
//
//   class worker : public asyn_message_handler {
//     void handle_message(uint32_t id, uintptr_t p1, uintptr_t) override {
//       std::unique_ptr<job> j(reinterpret_cast<job*>(p1)); j->run();
//     }
//     void discard_message(uint32_t, uintptr_t p1, uintptr_t) override {
//       delete reinterpret_cast<job*>(p1);
//     }
//   };
//   w->post_message(1, reinterpret_cast<uintptr_t>(new job), 0);
//
// A derived class calls unregister() in its own destructor (see there).
//
// Thread-safety: post_message and send_message may be called from any thread
// while the receiver is registered; construction and destruction belong to
// the thread that owns the receiver. The sink is reference-counted with
// interlocked counts because the frame holds it for every queued message.
#pragma once

#include <atomic>
#include <cstdint>

#include "interfaces/framework.h"
#include "platform/com/object.h"

namespace frame_client {

class asyn_message_handler;

class CAsynMessageEvents
    : public platform::com_object_root<IAsynMessageEvents> {
 public:
  static HRESULT Create(CAsynMessageEvents** out);
  void bind(asyn_message_handler* handler);
  // No call reaches the handler afterwards.
  void detach() { m_handler = nullptr; }
  static long live_count() { return s_live; }

  HRESULT OnMessage(uint32_t message,
                    uintptr_t first,
                    uintptr_t second) override;
  HRESULT OnMessageDiscarded(uint32_t message,
                             uintptr_t first,
                             uintptr_t second) override;

  CAsynMessageEvents() { ++s_live; }
  ~CAsynMessageEvents() override { --s_live; }

 private:
  static std::atomic<long> s_live;
  std::atomic<asyn_message_handler*> m_handler{nullptr};
};

class asyn_message_handler {
 public:
  // Registers a new sink with the frame.
  asyn_message_handler();
  // Unregisters unless done already. By then the derived part is gone, so
  // messages still queued cannot reach its discard_message: a derived class
  // whose parameters own memory calls unregister() in its own destructor.
  virtual ~asyn_message_handler();

  virtual void handle_message(uint32_t id,
                              uintptr_t param1,
                              uintptr_t param2) = 0;
  virtual void discard_message(uint32_t id,
                               uintptr_t param1,
                               uintptr_t param2) = 0;

  // The frame's answers (E_UNEXPECTED once unregistered).
  HRESULT post_message(uint32_t id, uintptr_t param1, uintptr_t param2);
  HRESULT send_message(uint32_t id, uintptr_t param1, uintptr_t param2);
  // Stops receiving before destruction; queued messages are discarded.
  HRESULT unregister();
  bool is_unregistered() const { return unregistered; }

 protected:
  bool unregistered = false;
  CAsynMessageEvents* m_events = nullptr;  // one reference
};

}  // namespace frame_client
