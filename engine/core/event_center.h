// event_center: the engine's in-process publish/subscribe channel for short
// notices between modules on the frame thread.
//
// An event is addressed by a name (any byte string the modules agree on,
// usually the identifier of the object it is about) and a code below
// EC_COUNT, and carries one info_data. A module that wants events implements
// event_listener and subscribes to a (name, code) pair, for every event or
// for the next one only (`once`).
//
//   event_center::GetInstance()->subscribe(cid, 0, this, false);
//   event_center::GetInstance()->post_event(cid, 0, info_data(7u));
//   ... 1 ms later, on the frame thread: this->on_event(cid, 0, data)
//
// Delivery. Posting never calls a listener: the event is queued and frame
// timer 18001 (1 ms, re-armed by every post) delivers everything posted so
// far in one pass. A pass first takes the queued events (later posts wait
// for the next pass), then, event by event in posting order, finds the
// listeners subscribed to its (name, code) at that moment and queues one
// delivery per listener in ascending address order, removing a once
// subscription as soon as it is matched; only then does it call the
// listeners, in that order. Consequences:
//   - an event nobody listens to when its pass runs is dropped for good;
//   - a subscription made after the post but before the pass still gets it;
//   - a subscription made inside a callback counts from the next pass;
//   - unsubscribe/unsubscribe_all inside a callback cancel the deliveries of
//     this pass still to come for what they remove, the caller's own too.
//
// Failed checks (source name "event_center") stop the process: a code of
// EC_COUNT or more ("event_code < EC_COUNT"), post/subscribe/unsubscribe off
// the frame thread ("FRAME_INSTANCE()->is_in_frame_thread()"), a timer other
// than 18001 ("NULL").
//
// Thread-safety: frame thread only, with no lock. GetInstance makes the
// centre on first use without a lock; Destroy is called once, at the
// plugin's shut-down, after which nobody uses the old instance. A listener is
// never owned: it unsubscribes everything before it is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/info_data.h"

namespace engine {

constexpr uint32_t EC_COUNT = 8;

class event_listener {
 public:
  virtual void on_event(const std::string& name,
                        uint32_t event_code,
                        const info_data& data) = 0;

 protected:
  ~event_listener() = default;
};

class event_center_imp;

class event_center {
 public:
  static event_center* GetInstance();
  // Kills the centre's timer, drops what is queued and subscribed, deletes
  // the centre and clears the instance, so the next GetInstance makes a new
  // one.
  void Destroy();

  // Queues a copy of the event and re-arms the delivery timer; returns 0.
  int post_event(const std::string& name,
                 uint32_t event_code,
                 const info_data& data);
  // One subscription per (name, code, listener): subscribing again only
  // replaces the once flag.
  void subscribe(const std::string& name,
                 uint32_t event_code,
                 event_listener* listener,
                 bool once);
  // 0, or -1 when there was no such subscription; either way the deliveries
  // of the running pass to it are cancelled.
  int unsubscribe(const std::string& name,
                  uint32_t event_code,
                  event_listener* listener);
  void unsubscribe_all(event_listener* listener);

 private:
  event_center();
  ~event_center();

  std::unique_ptr<event_center_imp> m_imp;
};

}  // namespace engine
