/*
 * Stores values by name and code and reports changes to listeners later, from a frame timer. The
 * public methods edit the tables in info_center_imp, queue what has to be told and arm the timer;
 * on_timer then runs notify_listeners, which works through both queues. Callbacks may call back
 * into the centre, so the pass leaves at once when one of them may have invalidated its iterators,
 * and m_notified remembers who was told until a later pass finishes the work.
 */
#include "engine/core/info_center.h"

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/event_adapters.h"
#include "common/base/vexal_assert.h"

namespace engine {

namespace {

constexpr uintptr_t kNotifyTimer = 0;

// Destroy resets this to null, after which the next GetInstance builds an empty centre.
std::atomic<info_center*> s_info_center_instance{nullptr};

// The expression is passed as text and need not match the condition in the code: the thread check
// reports FRAME_INSTANCE()->is_in_frame_thread(). The death tests match these texts.
[[noreturn]] void info_center_fail(const char* expression, int line) {
  vexal_assert_fail(expression, "vexal_assert", "info_center", line);
}

// The line comes from the caller's __LINE__, so the failure points at the public method and not at
// this helper. get_info uses this check alone; the methods that change something go through
// info_center_check.
void check_code(uint32_t info_code, int line) {
  if (!(info_code < IC_COUNT))
    info_center_fail("info_code < IC_COUNT", line);
}

void info_center_check(uint32_t info_code, int line) {
  check_code(info_code, line);
  if (!frame_client::asyn_io_frame::GetInstance()->IsInAsynFrameThread())
    info_center_fail("FRAME_INSTANCE()->is_in_frame_thread()", line);
}

}  // namespace

// Holds all state of the centre and is itself the timer's handler, so it must not be freed while a
// timer can still call it.
class info_center_imp : public frame_client::timeout_handler {
 public:
  // The values and listeners of one name.
  struct info_struct {
    std::map<uint32_t, info_data> info_datas;
    std::map<uint32_t, std::set<info_listener*, std::less<>>> info_listeners;
    // Correct only because unsubscribe also removes a listener set that has become empty; a
    // leftover empty set would keep the name in m_infos for good.
    bool empty() const { return info_datas.empty() && info_listeners.empty(); }
  };

  // A notice told, or to tell, to one listener. Items are the same item when
  // their code, listener and name are; the value takes no part in that.
  struct info_notify_item {
    std::string name;
    uint32_t info_code;
    info_listener* listener;
    info_data value;
  };

  // Since the value is ignored, a listener found in m_notified is skipped even if its queued value
  // differs. Set 1, let a pass run, subscribe, set 2: the change walk tells 2, and the initial
  // notice still holding 1 is then dropped.
  struct notify_key_less {
    bool operator()(const info_notify_item& a,
                    const info_notify_item& b) const {
      if (a.info_code != b.info_code)
        return a.info_code < b.info_code;
      if (a.listener != b.listener)
        return std::less<info_listener*>()(a.listener, b.listener);
      return a.name < b.name;
    }
  };

  using notify_set = std::set<info_notify_item, notify_key_less>;

  HRESULT on_timer(uintptr_t timer_id) override {
    if (timer_id != kNotifyTimer)
      info_center_fail("NULL", __LINE__);
    notify_listeners();
    return S_OK;
  }

  void arm() {
    frame_client::asyn_io_frame::GetInstance()->SetTimer(this, 1, kNotifyTimer,
                                                         false);
  }
  void notify_listeners();
  // Ends the pass (to resume 1 ms later) after a structural change made by
  // the callback that just returned.
  bool stop_after_callback() {
    if (!m_structure_changed)
      return false;
    arm();
    return true;
  }

  std::map<std::string, info_struct> m_infos;
  // (code, name) of the changed values still to report, ordered by code and
  // then name, each with the number of changes since it was queued: a pass
  // that sees the number move while it tells the listeners keeps the entry.
  std::map<std::pair<uint32_t, std::string>, uint64_t> m_changed_infos;
  // Also raised by calls made outside a pass. notify_listeners clears it first, so only its own
  // callbacks can stop it.
  bool m_structure_changed = false;
  // Survives a stopped pass so that the next one can skip those already told, and is emptied when
  // both walks are complete.
  notify_set m_notified;
  notify_set m_initial_notifies;
};

void info_center_imp::notify_listeners() {
  m_structure_changed = false;

  // The step to the next entry is at the end of the body, because an entry may be erased there. A
  // callback may add entries, which leaves map iterators valid: while "n" is told, a new "o" is
  // reached in this pass, but a new "m" lies behind and waits for the next.
  for (auto entry = m_changed_infos.begin(); entry != m_changed_infos.end();) {
    const uint32_t code = entry->first.first;
    const std::string name = entry->first.second;
    // Taken before the first callback, so the comparison at the end of the body notices each
    // change made during the walk.
    const uint64_t changes = entry->second;
    auto s = m_infos.find(name);
    // A value removed since it was queued, or one without listeners, is told to nobody and its
    // entry is dropped. Later subscribers get the value through an initial notice instead.
    if (s != m_infos.end()) {
      auto value = s->second.info_datas.find(code);
      auto listeners = s->second.info_listeners.find(code);
      if (value != s->second.info_datas.end() &&
          listeners != s->second.info_listeners.end()) {
        for (auto l = listeners->second.begin(); l != listeners->second.end();
             ++l) {
          // Reads the stored value again for each listener. With a, b, c subscribed to 1 and b
          // setting 2 in its callback, c hears 2; the count goes from 1 to 2, so the entry stays
          // and the next pass tells 2 to all three.
          const info_notify_item item{name, code, *l, value->second};
          if (m_notified.count(item))
            continue;
          // Must come before the callback: a set_info inside it has to find this item to erase it,
          // and a pass stopped by it must not tell this listener again.
          m_notified.insert(item);
          // The callback gets the local copy: it may change or remove the
          // stored value, and so the item in m_notified.
          (*l)->on_info(item.name, code, item.value);
          // Returning here leaves the entry queued, so the resumed pass starts with it again and
          // m_notified filters out those already told.
          if (stop_after_callback())
            return;
        }
      }
    }
    entry = entry->second == changes ? m_changed_infos.erase(entry)
                                     : std::next(entry);
  }

  while (!m_initial_notifies.empty()) {
    // Copied and removed before the callback, which may itself subscribe and so insert into this
    // set. The loop starts from begin() each time and holds no iterator across the call.
    info_notify_item item = *m_initial_notifies.begin();
    m_initial_notifies.erase(m_initial_notifies.begin());
    if (m_notified.count(item))
      continue;
    // unsubscribe and remove_info leave queued notices in place, so both the value and the
    // subscription are checked again here. Without this a listener could be called after it had
    // unsubscribed and been destroyed.
    auto s = m_infos.find(item.name);
    if (s == m_infos.end() || !s->second.info_datas.count(item.info_code))
      continue;
    auto listeners = s->second.info_listeners.find(item.info_code);
    if (listeners == s->second.info_listeners.end() ||
        !listeners->second.count(item.listener))
      continue;
    m_notified.insert(item);
    item.listener->on_info(item.name, item.info_code, item.value);
    if (stop_after_callback())
      return;
  }

  m_notified.clear();
}

info_center::info_center() : m_imp(new info_center_imp) {}

// Defined here, where info_center_imp is complete, as unique_ptr needs the full type to delete it.
info_center::~info_center() = default;

info_center* info_center::GetInstance() {
  info_center* c = s_info_center_instance.load();
  if (!c) {
    c = new info_center();
    s_info_center_instance.store(c);
  }
  return c;
}

void info_center::Destroy() {
  // Timers go first, so that none can call into m_imp once it is deleted. Destroy must not be
  // called from on_info, because the pass reads its own members after the callback returns.
  frame_client::asyn_io_frame::GetInstance()->KillTimers(m_imp.get());
  m_imp->m_notified.clear();
  m_imp->m_initial_notifies.clear();
  m_imp->m_infos.clear();
  if (s_info_center_instance.load() == this)
    s_info_center_instance.store(nullptr);
  delete this;
}

bool info_center::get_info(const std::string& name,
                           uint32_t info_code,
                           info_data& out) {
  check_code(info_code, __LINE__);
  // Uses find and not [], so that asking for an unknown name adds no entry.
  auto s = m_imp->m_infos.find(name);
  if (s == m_imp->m_infos.end())
    return false;
  auto value = s->second.info_datas.find(info_code);
  if (value == s->second.info_datas.end())
    return false;
  out = value->second;
  return true;
}

info_data info_center::set_info(const std::string& name,
                                uint32_t info_code,
                                const info_data& value) {
  info_center_check(info_code, __LINE__);
  // Creates a TP_UNKNOWN slot when nothing is stored, which accepts any type on assignment. If the
  // stored type differs, the comparison yields unequal and the assignment then stops the process.
  info_data& slot = m_imp->m_infos[name].info_datas[info_code];
  info_data previous = slot;
  if (previous != value) {
    slot = value;
    ++m_imp->m_changed_infos[{info_code, name}];
    // Whoever was told the older value in this cycle is told again.
    std::erase_if(m_imp->m_notified, [&](const auto& i) {
      // Items are ordered by code, listener and name, so those for one value are not next to each
      // other and the whole set is scanned.
      return i.info_code == info_code && i.name == name;
    });
    m_imp->arm();
  }
  return previous;
}

void info_center::remove_info(const std::string& name, uint32_t info_code) {
  info_center_check(info_code, __LINE__);
  m_imp->m_structure_changed = true;
  auto s = m_imp->m_infos.find(name);
  if (s == m_imp->m_infos.end())
    return;
  // Only the value goes; listeners stay subscribed, and a queued change is left for the pass to
  // drop.
  if (!s->second.info_datas.erase(info_code))
    return;
  if (s->second.empty())
    m_imp->m_infos.erase(s);
}

void info_center::subscribe(const std::string& name,
                            uint32_t info_code,
                            info_listener* listener) {
  info_center_check(info_code, __LINE__);
  m_imp->m_structure_changed = true;
  // Subscribing again adds no second entry, but if a value is stored it queues another initial
  // notice.
  m_imp->m_infos[name].info_listeners[info_code].insert(listener);
  // Starts as TP_UNKNOWN, so get_info can assign a value of any type to it.
  info_data stored;
  if (get_info(name, info_code, stored)) {
    m_imp->m_initial_notifies.insert({name, info_code, listener, stored});
    m_imp->arm();
  }
}

void info_center::unsubscribe(const std::string& name,
                              uint32_t info_code,
                              info_listener* listener) {
  info_center_check(info_code, __LINE__);
  m_imp->m_structure_changed = true;
  auto s = m_imp->m_infos.find(name);
  if (s == m_imp->m_infos.end())
    return;
  auto listeners = s->second.info_listeners.find(info_code);
  if (listeners == s->second.info_listeners.end() ||
      !listeners->second.erase(listener))
    return;
  // Drops the empty set, and then perhaps the name, so that names no longer used do not pile up.
  if (listeners->second.empty())
    s->second.info_listeners.erase(listeners);
  if (s->second.empty())
    m_imp->m_infos.erase(s);
}

}  // namespace engine
