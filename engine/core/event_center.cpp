/*
 * Queues posted events and hands them to listeners later, from a frame timer. post_event() fills
 * m_events and sets the timer, whose expiry leads through on_timer() to deliver_events(); that
 * matches the events against m_listeners, fills m_delivery_queue and then makes the calls. The
 * unsubscribe methods edit m_listeners and also reach into m_delivery_queue, so they take effect
 * in the middle of a pass.
 */
#include "engine/core/event_center.h"

#include <atomic>
#include <deque>
#include <map>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/event_adapters.h"
#include "common/base/vexal_assert.h"

namespace engine {

namespace {

constexpr uintptr_t kDeliveryTimer = 18001;

std::atomic<event_center*> s_instance{nullptr};

[[noreturn]] void fail(const char* expression, int line) {
  vexal_assert_fail(expression, "vexal_assert", "event_center", line);
}

// The line is passed in so that a failure points at the public method that was called, not at this
// helper.
void check(uint32_t event_code, int line) {
  if (!(event_code < EC_COUNT))
    fail("event_code < EC_COUNT", line);
  if (!frame_client::asyn_io_frame::GetInstance()->IsInAsynFrameThread())
    fail("FRAME_INSTANCE()->is_in_frame_thread()", line);
}

}  // namespace

class event_center_imp : public frame_client::timeout_handler {
 public:
  struct event_item {
    std::string name;
    uint32_t event_code;
    info_data data;
  };

  // One call still to make in the running pass; a null listener is a
  // cancelled one.
  struct delivery_item {
    // Points into the batch local to deliver_events(), which stays unchanged until the queue has
    // been emptied.
    const event_item* event;
    event_listener* listener;
  };

  using listener_map = std::map<event_listener*, bool>;  // -> once
  using code_map = std::map<uint32_t, listener_map>;

  HRESULT on_timer(uintptr_t timer_id) override {
    if (timer_id != kDeliveryTimer)
      fail("NULL", __LINE__);
    deliver_events();
    return S_OK;
  }

  void deliver_events();
  // Nulls the pass's deliveries to `listener` that match `match`.
  template <class Match>
  void cancel_deliveries(event_listener* listener, Match match) {
    // Entries are nulled, not erased, because deliver_events() pops the front itself after the
    // callback returns. Outside a pass the queue is empty and the loop does nothing.
    for (delivery_item& d : m_delivery_queue)
      if (d.listener == listener && match(*d.event))
        d.listener = nullptr;
  }

  std::deque<event_item> m_events;
  std::map<std::string, code_map> m_listeners;
  std::deque<delivery_item> m_delivery_queue;
};

void event_center_imp::deliver_events() {
  std::deque<event_item> batch;
  // The swap leaves m_events empty, so posts made by callbacks collect there and set the timer for
  // another pass.
  batch.swap(m_events);

  for (const event_item& e : batch) {
    auto name = m_listeners.find(e.name);
    if (name == m_listeners.end())
      continue;
    auto code = name->second.find(e.event_code);
    if (code == name->second.end())
      continue;
    listener_map& listeners = code->second;
    for (auto it = listeners.begin(); it != listeners.end();) {
      m_delivery_queue.push_back({&e, it->first});
      // Erasing during matching limits a once listener to one event: if a batch holds two events
      // with the same name and code, it is queued for the first and no longer found for the
      // second.
      it = it->second ? listeners.erase(it) : std::next(it);
    }
    // Emptied maps are removed at both levels, so m_listeners does not grow with names that nobody
    // listens to any more.
    if (listeners.empty()) {
      name->second.erase(code);
      if (name->second.empty())
        m_listeners.erase(name);
    }
  }

  while (!m_delivery_queue.empty()) {
    // Works on a copy, since the callback may null this entry by unsubscribing; the event's name
    // and data stay valid in the batch meanwhile.
    delivery_item d = m_delivery_queue.front();
    if (d.listener)
      d.listener->on_event(d.event->name, d.event->event_code, d.event->data);
    m_delivery_queue.pop_front();
  }
}

event_center::event_center() : m_imp(new event_center_imp) {}

// Defined here, where event_center_imp is complete, as the unique_ptr needs in order to delete it.
event_center::~event_center() = default;

event_center* event_center::GetInstance() {
  event_center* c = s_instance.load();
  if (!c) {
    c = new event_center();
    s_instance.store(c);
  }
  return c;
}

void event_center::Destroy() {
  // The timer was set with m_imp as its handler, so it has to be killed before the deletion below
  // frees m_imp.
  frame_client::asyn_io_frame::GetInstance()->KillTimers(m_imp.get());
  m_imp->m_events.clear();
  m_imp->m_listeners.clear();
  if (s_instance.load() == this)
    s_instance.store(nullptr);
  delete this;
}

int event_center::post_event(const std::string& name,
                             uint32_t event_code,
                             const info_data& data) {
  check(event_code, __LINE__);
  m_imp->m_events.push_back({name, event_code, data});
  frame_client::asyn_io_frame::GetInstance()->SetTimer(m_imp.get(), 1,
                                                       kDeliveryTimer, false);
  return 0;
}

void event_center::subscribe(const std::string& name,
                             uint32_t event_code,
                             event_listener* listener,
                             bool once) {
  check(event_code, __LINE__);
  m_imp->m_listeners[name][event_code][listener] = once;
}

int event_center::unsubscribe(const std::string& name,
                              uint32_t event_code,
                              event_listener* listener) {
  check(event_code, __LINE__);
  int result = -1;
  auto n = m_imp->m_listeners.find(name);
  if (n != m_imp->m_listeners.end()) {
    auto c = n->second.find(event_code);
    if (c != n->second.end() && c->second.erase(listener)) {
      result = 0;
      if (c->second.empty()) {
        n->second.erase(c);
        if (n->second.empty())
          m_imp->m_listeners.erase(n);
      }
    }
  }
  // Runs even when no subscription was found: a once subscription matched in this pass has already
  // left m_listeners, so the result is -1 while its delivery may still be waiting.
  m_imp->cancel_deliveries(listener, [&](const auto& e) {
    return e.event_code == event_code && e.name == name;
  });
  return result;
}

void event_center::unsubscribe_all(event_listener* listener) {
  auto& all = m_imp->m_listeners;
  for (auto n = all.begin(); n != all.end();) {
    // Both loops continue from the iterator that erase returns, since removing an emptied map
    // invalidates the current one.
    for (auto c = n->second.begin(); c != n->second.end();) {
      c->second.erase(listener);
      c = c->second.empty() ? n->second.erase(c) : std::next(c);
    }
    n = n->second.empty() ? all.erase(n) : std::next(n);
  }
  m_imp->cancel_deliveries(listener, [](const auto&) { return true; });
}

}  // namespace engine
