// Frame messages in the plugins that build on the split form of the message
// client (notifications, zembra_update, cloudtally): a receiver base,
// asyn_message_events, that any object derives from to be called on the frame
// thread, and a separate asyn_message_sender that binds one receiver to the
// frame and posts or sends messages to it. (The engine uses the single
// registering receiver of asyn_message_handler.h instead.)
//
//   class manager : public asyn_message_events {
//     void OnMessage(uint32_t id, uintptr_t p1, uintptr_t p2) override {...}
//     void OnDiscardMessage(uint32_t id, uintptr_t p1, uintptr_t) override {
//       delete reinterpret_cast<job*>(p1);  // what a parameter owns
//     }
//   };
//   manager m;                       // not registered yet
//   asyn_message_sender sender(&m);  // registered with the frame
//   sender.PostMessage(7, reinterpret_cast<uintptr_t>(new job), 0);
//
// The receiver must outlive its binding: its owner destroys (or unbinds) the
// sender first. Unbinding hands every message still queued for the receiver
// to OnDiscardMessage, on the unbinding thread, under the frame's message
// lock; nothing queued is ever lost silently.
//
// Thread-safety: a sender may be made, used and destroyed on any thread, but
// one sender is not shared between threads while it is rebound.
// PostMessage never waits; SendMessage from another thread waits until the
// frame thread has run OnMessage, and on the frame thread runs it inline.
// OnMessage runs on the frame thread. The adapter's reference count is
// interlocked (the frame holds a reference for every queued message).
#pragma once

#include <atomic>
#include <cstdint>

#include "interfaces/framework.h"
#include "platform/com/object.h"

namespace plugin_client {

class asyn_message_events {
 public:
  // Makes the receiver's adapter (one reference); throws std::bad_alloc when
  // it cannot be made. Does not register it with the frame.
  asyn_message_events();
  // Cuts the adapter off (a stray delivery stops the process instead of
  // reaching a dead object) and releases it.
  virtual ~asyn_message_events();
  asyn_message_events(const asyn_message_events&) = delete;
  asyn_message_events& operator=(const asyn_message_events&) = delete;

  // A delivered message; empty by default.
  virtual void OnMessage(uint32_t id, uintptr_t param1, uintptr_t param2);
  // A queued message dropped undelivered, so that a receiver can free what a
  // parameter points to; empty by default.
  virtual void OnDiscardMessage(uint32_t id,
                                uintptr_t param1,
                                uintptr_t param2);

  IAsynMessageEvents* message_events() const { return m_spMessageEvents; }

 private:
  IAsynMessageEvents* m_spMessageEvents = nullptr;  // one reference
};

// The COM face of a receiver (made by make_message_events). SetOwner binds
// it once.
class CAsynMessageEvents
    : public platform::com_object_root<IAsynMessageEvents> {
 public:
  // A null receiver stops the process ("NULL != message_events_ptr").
  void SetOwner(asyn_message_events* message_events_ptr);
  // No call reaches the receiver afterwards.
  void detach() { m_message_events_ptr = nullptr; }
  static long live_count() { return s_live; }

  // Slot 3: the receiver's OnMessage; with no receiver the process stops
  // ("NULL != m_message_events_ptr").
  HRESULT OnMessage(uint32_t id, uintptr_t first, uintptr_t second) override;
  // Slot 4: the receiver's OnDiscardMessage; nothing when cut off.
  HRESULT OnMessageDiscarded(uint32_t id,
                             uintptr_t first,
                             uintptr_t second) override;

  CAsynMessageEvents() { ++s_live; }
  ~CAsynMessageEvents() override { --s_live; }

 private:
  static std::atomic<long> s_live;
  std::atomic<asyn_message_events*> m_message_events_ptr{nullptr};
};

// A new adapter bound to `owner`, one reference in *out; the factory's
// CreateAsynMessageEvents.
HRESULT make_message_events(IAsynMessageEvents** out,
                            asyn_message_events* owner);

class asyn_message_sender {
 public:
  // Binds `events` (may be null) and registers its adapter with the frame.
  explicit asyn_message_sender(asyn_message_events* events = nullptr);
  // Unbinds: queued messages go to the receiver's OnDiscardMessage.
  virtual ~asyn_message_sender();
  asyn_message_sender(const asyn_message_sender&) = delete;
  asyn_message_sender& operator=(const asyn_message_sender&) = delete;

  // Rebinds: another receiver (or none) unregisters the bound one first;
  // the same receiver again changes nothing.
  void SetEvents(asyn_message_events* events);
  asyn_message_events* events() const { return m_events_ptr; }

  // Queues the message for the bound receiver and returns at once; the
  // frame's answer. No receiver bound stops the process
  // ("NULL != m_events_ptr").
  HRESULT PostMessage(uint32_t id, uintptr_t param1, uintptr_t param2);
  // The receiver's OnMessage has run when it returns: inline on the frame
  // thread, else through the frame (its answer: E_FAIL when the message was
  // discarded or the frame stopped). Same check as PostMessage.
  HRESULT SendMessage(uint32_t id, uintptr_t param1, uintptr_t param2);

 private:
  void bind(asyn_message_events* events);
  void unbind();
  // Stops the process when no receiver is bound.
  void check_bound(int line) const;

  asyn_message_events* m_events_ptr = nullptr;  // not owned
};

}  // namespace plugin_client
