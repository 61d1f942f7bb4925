/*
 * Drives the state manager through its public interface and compares the full history of listener
 * calls after each step. Deferred commits run when a test advances the frame held by the fixture,
 * so a test can look at the state before and after the timer. Misuse is covered by death tests,
 * which run the failing call in a child process and match its error output against a regular
 * expression.
 */
#include "engine/lan/state_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/test/frame_env.h"

namespace engine {

namespace {

// These numbers appear in the expected logs: "r3" is a run change to ERROR, "o11" an operator
// change to SEND_DATA.
enum { STOP = 0, RUNNING = 1, ERROR = 3 };         // run states
enum { RESPOND = 10, SEND_DATA = 11, IDLE = 12 };  // operator states

// Notes each call as "o<id>" or "r<id>", then runs its action, if any.
struct recorder : state_listener {
  void operator_state_changed(int state) override {
    // The entry is written before the action runs, so it is there even when the action destroys
    // the manager.
    log.push_back("o" + std::to_string(state));
    if (action)
      action();
  }
  void run_state_changed(int state) override {
    log.push_back("r" + std::to_string(state));
    if (action)
      action();
  }
  std::vector<std::string> log;
  std::function<void()> action;
};

using strings = std::vector<std::string>;

// The members are public because the misuse cases reach them from lambdas through a
// StateManagerTest reference.
class StateManagerTest : public ::testing::Test {
 public:
  // The registration the LAN upload handler makes, every change allowed.
  std::unique_ptr<state_manager> make_open() {
    auto m = std::make_unique<state_manager>(&listener);
    m->add_operator_state(RESPOND, "RESPOND");
    m->add_operator_state(SEND_DATA, "SEND_DATA");
    m->add_operator_state(IDLE, "IDLE");
    m->add_run_state(STOP, "STOP");
    m->add_run_state(RUNNING, "RUNNING");
    m->add_run_state(ERROR, "ERROR");
    m->allow_all_operator_state_changes();
    m->allow_all_run_state_changes();
    m->set_initial_operator_state(IDLE);
    m->set_initial_run_state(STOP);
    return m;
  }

  engine_test::frame_env env;
  recorder listener;
};

TEST_F(StateManagerTest, ALaterRequestDropsADeferredCommit) {
  auto m = make_open();
  m->request_run_state(RUNNING);
  m->commit_run_state(true);
  m->request_run_state(ERROR);
  // Commits ERROR at once. The advance below goes well past the 1 ms delay, so a surviving timer
  // for the first commit would have had its chance to run.
  m->commit_run_state(false);
  EXPECT_EQ(listener.log, strings{"r3"});
  env.frame().advance(10);
  EXPECT_EQ(listener.log, strings{"r3"}) << "the deferred commit never runs";
  EXPECT_EQ(m->get_run_state(), ERROR);
}

TEST_F(StateManagerTest, DeferredCommitsRunOnTheNextTurnPerDimension) {
  auto m = make_open();
  EXPECT_EQ(m->get_operator_state(), IDLE);
  EXPECT_TRUE(listener.log.empty()) << "initial states tell nobody";
  m->request_operator_state(RESPOND);
  m->commit_operator_state(true);
  m->request_run_state(RUNNING);
  m->commit_run_state(true);
  m->request_operator_state(SEND_DATA);  // drops only the operator commit
  EXPECT_TRUE(listener.log.empty());
  EXPECT_EQ(m->get_run_state(), STOP);
  env.frame().advance(1);
  EXPECT_EQ(listener.log, strings{"r1"});
  // SEND_DATA stayed pending when its request killed the timer, so a new commit is enough and no
  // second request is needed.
  m->commit_operator_state(true);
  env.frame().advance(1);
  EXPECT_EQ(listener.log, (strings{"r1", "o11"}));
  EXPECT_EQ(m->get_operator_state(), SEND_DATA);

  m->commit_run_state(false);  // nothing pending
  m->commit_run_state(true);
  env.frame().advance(5);
  EXPECT_EQ(listener.log, (strings{"r1", "o11"}));

  m->request_run_state(RUNNING);  // the current state again
  m->commit_run_state(false);
  EXPECT_EQ(listener.log, (strings{"r1", "o11", "r1"}));
}

TEST_F(StateManagerTest, OnlyAllowedChangesWithoutAllowAll) {
  state_manager m(&listener);
  m.add_run_state(STOP, "STOP");
  m.add_run_state(RUNNING, "RUNNING");
  m.add_run_state(RUNNING, "RUNNING again");  // the first one stays
  // The only change allowed in this test, and it goes one way.
  m.allow_run_state_change(RUNNING, STOP);
  m.allow_run_state_change(ERROR, STOP);  // unregistered: nothing
  m.set_initial_run_state(RUNNING);
  m.request_run_state(STOP);
  m.commit_run_state(false);
  EXPECT_EQ(listener.log, strings{"r0"});
  // The current state is now STOP, which allows no targets, so going back to RUNNING fails. The
  // backslashes keep the bars and parentheses literal in the regular expression.
  EXPECT_DEATH(m.request_run_state(RUNNING),
               "m_is_allowed_all_run_state_change \\|\\| "
               "m_now_run_state_ptr->is_allowed_state_change\\(state\\) not "
               "true, detail: vexal_assert file: state_manager line: ");
}

TEST_F(StateManagerTest, TheListenerMayDeleteTheManager) {
  // With false the manager is deleted inside commit_run_state itself, with true inside the timer
  // callback during advance.
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred);
    listener.log.clear();
    std::unique_ptr<state_manager> m = make_open();
    listener.action = [&] { m.reset(); };
    m->request_run_state(RUNNING);
    m->commit_run_state(deferred);
    env.frame().advance(1);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(listener.log, strings{"r1"});
    // The action refers to m, which ends with this iteration, so it is dropped before that
    // reference dangles.
    listener.action = nullptr;
  }
}

// Puts a backslash before each regular expression metacharacter, so an expression matches
// literally: "m_run_states.end()" becomes "m_run_states\.end\(\)".
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
      out += '\\';
    out += c;
  }
  return out;
}

TEST_F(StateManagerTest, MisuseStopsWithTheFailedExpression) {
  const struct {
    const char* text;
    std::function<void(StateManagerTest&)> act;
  } cases[] = {
      {"NULL != state_listener_ptr",
       [](StateManagerTest&) { state_manager m(nullptr); }},
      {"it_p != m_operator_states.end()",
       [](StateManagerTest& t) {
         state_manager m(&t.listener);
         m.set_initial_operator_state(RESPOND);
       }},
      {"it_p != m_run_states.end()",
       [](StateManagerTest& t) { t.make_open()->request_run_state(7); }},
      {"it_p != m_operator_states.end()",
       [](StateManagerTest& t) { t.make_open()->request_operator_state(7); }},
      {"NULL == m_now_run_state_ptr",
       [](StateManagerTest& t) {
         // make_open has already set STOP. ERROR is registered, so the lookup passes and the check
         // for an existing state is the one that fails.
         t.make_open()->set_initial_run_state(ERROR);
       }},
      {"NULL == m_now_operator_state_ptr",
       [](StateManagerTest& t) {
         t.make_open()->set_initial_operator_state(RESPOND);
       }},
      {"NULL != m_now_run_state_ptr",
       [](StateManagerTest& t) {
         state_manager m(&t.listener);
         m.get_run_state();
       }},
      {"NULL != m_now_operator_state_ptr",
       [](StateManagerTest& t) {
         state_manager m(&t.listener);
         // Registering IDLE gets the request past the lookup, leaving the missing initial state as
         // the cause.
         m.add_operator_state(IDLE, "IDLE");
         m.allow_all_operator_state_changes();
         m.request_operator_state(IDLE);
       }},
      {"m_is_allowed_all_operator_state_change || "
       "m_now_operator_state_ptr->is_allowed_state_change( state )",
       [](StateManagerTest& t) {
         state_manager m(&t.listener);
         m.add_operator_state(IDLE, "IDLE");
         m.set_initial_operator_state(IDLE);
         // Requests the current state itself, which is refused too, because no change was allowed.
         m.request_operator_state(IDLE);
       }},
      {"NULL",
       [](StateManagerTest& t) {
         auto m = t.make_open();
         m->request_run_state(RUNNING);
         m->commit_run_state(true);  // arms timer 14002
         // Reaches the handler through the armed run timer, then passes an id that is neither
         // commit timer, so on_timer takes its last branch.
         t.env.frame().timer_sink(14002)->OnTimer(14003);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The leading bracket and the trailing "not true" pin both ends of the expression, so the
    // short "NULL" case cannot match the tail of a longer one.
    EXPECT_DEATH(c.act(*this),
                 "\\] " + escaped(c.text) +
                     " not true, detail: vexal_assert file: state_manager "
                     "line: [0-9]+");
  }
}

}  // namespace

}  // namespace engine
