// info_center: the engine's in-process store of named, typed values with
// change notices, for modules on the frame thread.
//
// A value (info_data) is kept under a name (any byte string the modules agree
// on) and a code below IC_COUNT (1: the only code is 0) until it is removed.
// A module that implements info_listener and subscribes to a (name, code) is
// told of every change of that value and, when it subscribes, of the value
// that exists then.
//
//   info_center::GetInstance()->subscribe(id, 0, this);
//   info_center::GetInstance()->set_info(id, 0, info_data(3u));
//   ... 1 ms later, on the frame thread: this->on_info(id, 0, value)
//
// Notification never runs inside a call: set_info and subscribe queue it and
// arm frame timer 0 (1 ms), and a pass tells the listeners. A pass first
// walks the changed values, lowest code then name first, telling each
// listener of the value (ascending address) the value stored now; then it
// walks the initial notices of new subscribers, telling each the value
// stored when it subscribed. A value changed several times before a pass is
// reported once, with the value of that moment. Within one cycle (from a
// pass that starts with nothing delivered to the pass that completes both
// walks) each listener hears at most once per (name, code), so a new
// subscriber whose value also changed is told once, in the change walk.
//
// A subscribe, unsubscribe or remove_info made inside a callback stops the
// pass right after that callback (nothing of the tables is touched again);
// the pass resumes 1 ms later without telling anybody twice. A set_info made
// inside a callback does not stop the pass. When a callback changes the very
// value whose listeners are being told, the entry stays queued, so the next
// cycle tells every listener the newer value (the ones told before it in this
// pass would otherwise keep the older one).
//
// remove_info tells nobody; a later set_info starts afresh and may store a
// value of another type.
//
// Failed checks (source name "info_center") stop the process: a code other
// than 0 ("info_code < IC_COUNT"), set_info/remove_info/subscribe/unsubscribe
// off the frame thread ("FRAME_INSTANCE()->is_in_frame_thread()"), a timer
// other than 0 ("NULL"); and info_data's own checks: set_info with a
// TP_UNKNOWN value or one of another type than the stored one, get_info into
// a value of another type.
//
// Thread-safety: frame thread only, with no lock (get_info does not check the
// thread but is safe only there). GetInstance makes the centre on first use
// without a lock; Destroy is called once, at the plugin's shut-down. A
// listener is never owned: it unsubscribes everything before it is
// destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/info_data.h"

namespace engine {

constexpr uint32_t IC_COUNT = 1;

class info_listener {
 public:
  virtual void on_info(const std::string& name,
                       uint32_t info_code,
                       const info_data& value) = 0;

 protected:
  ~info_listener() = default;
};

class info_center_imp;

class info_center {
 public:
  static info_center* GetInstance();
  // Kills the centre's timer, drops every value and pending notice, deletes
  // the centre and clears the instance.
  void Destroy();

  // False when nothing is stored under (name, code), `out` untouched;
  // otherwise the stored value is assigned to `out`.
  bool get_info(const std::string& name, uint32_t info_code, info_data& out);
  // Stores `value` and returns what was stored before (TP_UNKNOWN when
  // nothing was); listeners are told only when the value changed.
  info_data set_info(const std::string& name,
                     uint32_t info_code,
                     const info_data& value);
  void remove_info(const std::string& name, uint32_t info_code);
  void subscribe(const std::string& name,
                 uint32_t info_code,
                 info_listener* listener);
  void unsubscribe(const std::string& name,
                   uint32_t info_code,
                   info_listener* listener);

 private:
  info_center();
  ~info_center();

  std::unique_ptr<info_center_imp> m_imp;
};

}  // namespace engine
