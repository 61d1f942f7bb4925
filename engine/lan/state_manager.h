// state_manager: drives an object through two independent state dimensions,
// an operator state and a run state. The owner registers the numbered, named
// states of each dimension, says which changes are allowed (per state, or
// all of them), sets the initial states, and then requests changes and
// commits them, at once or on the next turn of the frame (a 1 ms one-shot
// timer: 14001 for the operator state, 14002 for the run state). A commit
// makes the requested state current and tells the owner's state_listener.
//
//   state_manager states(this);
//   states.add_run_state(RUNNING, "RUNNING");
//   states.add_run_state(STOP, "STOP");
//   states.allow_all_run_state_changes();
//   states.set_initial_run_state(STOP);
//   states.request_run_state(RUNNING);
//   states.commit_run_state(true);  // 1 ms later: run_state_changed(RUNNING)
//
// Rules:
//   - a request cancels the dimension's deferred commit that has not run yet,
//     and a second request before the commit replaces the first;
//   - a commit without a pending request does nothing;
//   - the listener is told even when the new state equals the old one;
//   - the listener call is the last thing a commit does, so the listener may
//     delete the manager inside it;
//   - setting the initial state tells nobody.
//
// Misuse stops the process (vexal_assert, source "state_manager") with the
// failed expression: a null listener ("NULL != state_listener_ptr"); an
// unregistered id ("it_p != m_run_states.end()", and for operator states
// "it_p != m_operator_states.end()"); a second initial state ("NULL ==
// m_now_run_state_ptr"); a read or request before the initial state ("NULL
// != m_now_run_state_ptr"); a change the current state does not allow
// ("m_is_allowed_all_run_state_change ||
// m_now_run_state_ptr->is_allowed_state_change(state)"); a timer other than
// the two ("NULL"). Registering an id twice keeps the first state; allowing a
// change from an unregistered state does nothing.
//
// Thread-safety: frame thread only (requests, commits, timers and listener
// calls); no lock.
#pragma once

#include <memory>
#include <string>

namespace engine {

class state_listener {
 public:
  virtual ~state_listener() = default;
  virtual void operator_state_changed(int state) = 0;
  virtual void run_state_changed(int state) = 0;
};

class state_manager_imp;

class state_manager {
 public:
  // The listener is not owned and must outlive the manager.
  explicit state_manager(state_listener* listener);
  state_manager(const state_manager&) = delete;
  state_manager& operator=(const state_manager&) = delete;
  ~state_manager();

  void add_operator_state(int id, const std::string& name);
  void add_run_state(int id, const std::string& name);
  void allow_operator_state_change(int from, int to);
  void allow_run_state_change(int from, int to);
  void allow_all_operator_state_changes();
  void allow_all_run_state_changes();
  void set_initial_operator_state(int id);
  void set_initial_run_state(int id);
  int get_operator_state() const;
  int get_run_state() const;
  void request_operator_state(int id);
  void request_run_state(int id);
  void commit_operator_state(bool deferred);
  void commit_run_state(bool deferred);

 private:
  std::unique_ptr<state_manager_imp> imp_;
};

}  // namespace engine
