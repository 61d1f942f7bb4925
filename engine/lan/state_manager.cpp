/*
 * Runs two independent state machines, each with a table of registered states, a current pointer
 * and a pending pointer. A request checks the target against the table and the allowed changes,
 * then only stores it as pending. A commit moves pending to current, inline or from a one-shot
 * timer, and then calls the listener. Both commit paths end in the same apply step, which does
 * nothing once the pending pointer is empty. States have to be registered and an initial state set
 * before the first request, because a failed check does not return.
 */
#include "engine/lan/state_manager.h"

#include <map>
#include <set>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/event_adapters.h"
#include "common/base/vexal_assert.h"

namespace engine {

namespace {

// Separate ids let a request in one dimension cancel its own deferred commit while the other stays
// armed.
constexpr uintptr_t kOperatorCommitTimer = 14001;
constexpr uintptr_t kRunCommitTimer = 14002;
constexpr uint32_t kCommitDelayMs = 1;

// Code after a failed check relies on this not returning: the getters, for instance, dereference
// the pointer they have just tested.
[[noreturn]] void fail(const char* expression, int line) {
  vexal_assert_fail(expression, "vexal_assert", "state_manager", line);
}

// The do/while makes the macro a single statement, so it can stand in an unbraced if. __LINE__
// expands where the macro is used, so the report carries the line of the failed check.
#define STATE_CHECK(cond, text) \
  do {                          \
    if (!(cond))                \
      fail(text, __LINE__);     \
  } while (0)

}  // namespace

class state_manager_imp : public frame_client::timeout_handler {
 private:
  // A state with its outgoing changes. Targets are kept as ids, not pointers, so a change may be
  // allowed before its target is registered.
  class named_state {
   public:
    named_state(int id, std::string name) : id_(id), name_(std::move(name)) {}
    int id() const { return id_; }
    const std::string& name() const { return name_; }
    void allow(int to) { allowed_.insert(to); }
    // Staying in place is not implied: with an empty set, even a request for the current state
    // fails unless all changes are allowed.
    bool is_allowed_state_change(int to) const {
      return allowed_.count(to) != 0;
    }

   private:
    int id_;
    std::string name_;
    std::set<int> allowed_;
  };

  using state_map = std::map<int, std::unique_ptr<named_state>>;

 public:
  explicit state_manager_imp(state_listener* listener) : listener_(listener) {
    STATE_CHECK(listener_ != nullptr, "NULL != state_listener_ptr");
  }

  // timeout_handler's destructor kills the commit timers.
  ~state_manager_imp() override = default;

  // After an apply call nothing here may touch a member, since the listener may have deleted this
  // object; returning a constant is still fine.
  HRESULT on_timer(uintptr_t timer_id) override {
    if (timer_id == kOperatorCommitTimer)
      apply_operator();
    else if (timer_id == kRunCommitTimer)
      apply_run();
    else
      fail("NULL", __LINE__);
    return S_OK;
  }

  void add(state_map* states, int id, const std::string& name) {
    // emplace leaves an existing entry alone, so a second registration cannot invalidate a current
    // or pending pointer into the map.
    states->emplace(id, std::make_unique<named_state>(id, name));
  }

  void allow(state_map* states, int from, int to) {
    auto it = states->find(from);
    if (it != states->end())
      it->second->allow(to);
  }

  void set_initial_operator_state(int id) {
    auto it_p = m_operator_states.find(id);
    // The lookup is checked first, so an unknown id is reported as such even when an initial state
    // is already set.
    STATE_CHECK(it_p != m_operator_states.end(),
                "it_p != m_operator_states.end()");
    STATE_CHECK(m_now_operator_state_ptr == nullptr,
                "NULL == m_now_operator_state_ptr");
    m_now_operator_state_ptr = it_p->second.get();
  }

  void set_initial_run_state(int id) {
    auto it_p = m_run_states.find(id);
    STATE_CHECK(it_p != m_run_states.end(), "it_p != m_run_states.end()");
    STATE_CHECK(m_now_run_state_ptr == nullptr, "NULL == m_now_run_state_ptr");
    m_now_run_state_ptr = it_p->second.get();
  }

  // Reports the committed state only: after a request this still returns the old id until the
  // commit has been applied.
  int get_operator_state() const {
    STATE_CHECK(m_now_operator_state_ptr != nullptr,
                "NULL != m_now_operator_state_ptr");
    return m_now_operator_state_ptr->id();
  }

  int get_run_state() const {
    STATE_CHECK(m_now_run_state_ptr != nullptr, "NULL != m_now_run_state_ptr");
    return m_now_run_state_ptr->id();
  }

  void request_operator_state(int state) {
    // Killing the timer has to come with every new request. Otherwise, after request A, a deferred
    // commit and request B, the timer armed for A would apply B although nobody has committed B.
    frame_client::asyn_io_frame::GetInstance()->KillTimer(this,
                                                          kOperatorCommitTimer);
    auto it_p = m_operator_states.find(state);
    STATE_CHECK(it_p != m_operator_states.end(),
                "it_p != m_operator_states.end()");
    STATE_CHECK(m_now_operator_state_ptr != nullptr,
                "NULL != m_now_operator_state_ptr");
    // The change is judged from the current state, not from a pending one: with A current and B
    // pending, a request for C needs A to C allowed.
    STATE_CHECK(m_is_allowed_all_operator_state_change ||
                    m_now_operator_state_ptr->is_allowed_state_change(state),
                "m_is_allowed_all_operator_state_change || "
                "m_now_operator_state_ptr->is_allowed_state_change( state )");
    next_operator_state_ = it_p->second.get();
  }

  void request_run_state(int state) {
    frame_client::asyn_io_frame::GetInstance()->KillTimer(this,
                                                          kRunCommitTimer);
    auto it_p = m_run_states.find(state);
    STATE_CHECK(it_p != m_run_states.end(), "it_p != m_run_states.end()");
    STATE_CHECK(m_now_run_state_ptr != nullptr, "NULL != m_now_run_state_ptr");
    STATE_CHECK(m_is_allowed_all_run_state_change ||
                    m_now_run_state_ptr->is_allowed_state_change(state),
                "m_is_allowed_all_run_state_change || "
                "m_now_run_state_ptr->is_allowed_state_change(state)");
    next_run_state_ = it_p->second.get();
  }

  void commit_operator_state(bool deferred) {
    if (!next_operator_state_)
      return;
    if (deferred) {
      frame_client::asyn_io_frame::GetInstance()->SetTimer(
          this, kCommitDelayMs, kOperatorCommitTimer, false);
      return;
    }
    // An immediate commit may leave a timer from an earlier deferred one armed. When that fires,
    // apply_operator finds no pending state and returns.
    apply_operator();
  }

  void commit_run_state(bool deferred) {
    if (!next_run_state_)
      return;
    if (deferred) {
      frame_client::asyn_io_frame::GetInstance()->SetTimer(
          this, kCommitDelayMs, kRunCommitTimer, false);
      return;
    }
    apply_run();
  }

  state_map m_operator_states;
  state_map m_run_states;
  bool m_is_allowed_all_operator_state_change = false;
  bool m_is_allowed_all_run_state_change = false;

 private:
  // The listener call comes last: it may delete the manager, and with it
  // this object.
  void apply_operator() {
    if (!next_operator_state_)
      return;
    m_now_operator_state_ptr = next_operator_state_;
    // Pending is cleared before the listener runs, so a request the listener makes from inside the
    // call is kept and not wiped afterwards.
    next_operator_state_ = nullptr;
    listener_->operator_state_changed(m_now_operator_state_ptr->id());
  }

  void apply_run() {
    if (!next_run_state_)
      return;
    m_now_run_state_ptr = next_run_state_;
    next_run_state_ = nullptr;
    listener_->run_state_changed(m_now_run_state_ptr->id());
  }

  // These four point into the maps, which own the states; entries are not erased while the object
  // lives, so the pointers stay valid.
  named_state* m_now_operator_state_ptr = nullptr;
  named_state* m_now_run_state_ptr = nullptr;
  named_state* next_operator_state_ = nullptr;
  named_state* next_run_state_ = nullptr;
  state_listener* listener_;
};

state_manager::state_manager(state_listener* listener)
    : imp_(std::make_unique<state_manager_imp>(listener)) {}

// Defined here because unique_ptr needs the complete state_manager_imp to delete it, and the
// header only declares that class.
state_manager::~state_manager() = default;

void state_manager::add_operator_state(int id, const std::string& name) {
  imp_->add(&imp_->m_operator_states, id, name);
}

void state_manager::add_run_state(int id, const std::string& name) {
  imp_->add(&imp_->m_run_states, id, name);
}

void state_manager::allow_operator_state_change(int from, int to) {
  imp_->allow(&imp_->m_operator_states, from, to);
}

void state_manager::allow_run_state_change(int from, int to) {
  imp_->allow(&imp_->m_run_states, from, to);
}

void state_manager::allow_all_operator_state_changes() {
  imp_->m_is_allowed_all_operator_state_change = true;
}

void state_manager::allow_all_run_state_changes() {
  imp_->m_is_allowed_all_run_state_change = true;
}

void state_manager::set_initial_operator_state(int id) {
  imp_->set_initial_operator_state(id);
}

void state_manager::set_initial_run_state(int id) {
  imp_->set_initial_run_state(id);
}

int state_manager::get_operator_state() const {
  return imp_->get_operator_state();
}

int state_manager::get_run_state() const {
  return imp_->get_run_state();
}

void state_manager::request_operator_state(int id) {
  imp_->request_operator_state(id);
}

void state_manager::request_run_state(int id) {
  imp_->request_run_state(id);
}

void state_manager::commit_operator_state(bool deferred) {
  imp_->commit_operator_state(deferred);
}

void state_manager::commit_run_state(bool deferred) {
  imp_->commit_run_state(deferred);
}

}  // namespace engine
