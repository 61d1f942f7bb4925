/*
 * Drives the event centre through a fake frame clock and checks, from a shared log of strings, who
 * was called, in what order and with which value. Posting only queues an event; the log fills when
 * the clock advances by a millisecond and the delivery pass runs. Most rules sit in one table of
 * cases, each giving a setup and the log expected after the first and the second pass. Since the
 * centre is reached through a global instance, each table case and each fixture ends by destroying
 * it, so nothing subscribed or queued leaks onward.
 */
#include "engine/core/event_center.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/test/frame_env.h"

namespace engine {

namespace {

// Notes each event as "<listener>:<name>/<code>=<value>" and then runs its
// action, if any.
struct recorder : event_listener {
  // Writes the log line before running the action, so whatever the action causes can only be
  // logged after the delivery that triggered it.
  void on_event(const std::string& name,
                uint32_t code,
                const info_data& data) override {
    log->push_back(std::string(1, tag) + ":" + name + "/" +
                   std::to_string(code) + "=" + data.to_string());
    if (action)
      action();
  }
  char tag = '?';
  // Must be set before the first event arrives, because on_event writes through it unchecked; the
  // fixture's constructor does that.
  std::vector<std::string>* log = nullptr;
  std::function<void()> action;
};

// Member order matters: env is built first and destroyed last, so the frame environment exists for
// as long as the recorders do.
class EventCenterTest : public ::testing::Test {
 public:
  EventCenterTest() {
    for (int i = 0; i < 3; ++i) {
      r[i].tag = static_cast<char>('a' + i);  // r[0] < r[1] < r[2] in memory
      r[i].log = &log;
    }
  }
  // The destructor body runs before members are destroyed, so the centre is gone while env is
  // still alive and before the recorders it may point to disappear.
  ~EventCenterTest() override { event_center::GetInstance()->Destroy(); }

  event_center* c() { return event_center::GetInstance(); }
  // The uint32_t picks the 32-bit kind of info_data, which prints in decimal: post("n", 1, 2)
  // reaches r[0] as "a:n/1=2".
  void post(const char* name, uint32_t code, uint32_t value) {
    c()->post_event(name, code, info_data(value));
  }

  engine_test::frame_env env;
  recorder r[3];
  std::vector<std::string> log;
};

using strings = std::vector<std::string>;

TEST_F(EventCenterTest, OnePassDeliversWhatWasPostedBeforeIt) {
  // The setups are captureless lambdas that get the fixture as a parameter, so the table can be
  // built once and each setup still acts on the running test.
  struct pass_case {
    const char* what;
    std::function<void(EventCenterTest&)> setup;  // before the first pass
    strings first_pass;
    strings second_pass;  // after one more millisecond
  } cases[] = {
      {"no subscriber: dropped, and subscribing later does not bring it back",
       [](EventCenterTest& t) {
         t.post("n", 0, 1);
         // Runs a whole pass while nobody is subscribed, so the event has already been handled
         // when r[0] subscribes.
         t.env.frame().advance(1);
         t.c()->subscribe("n", 0, &t.r[0], false);
       },
       {},
       {}},
      {"matched when the pass runs, not when posted",
       [](EventCenterTest& t) {
         t.c()->subscribe("n", 0, &t.r[1], false);
         t.post("n", 0, 1);
         t.c()->subscribe("n", 0, &t.r[0], false);
         // r[1] was subscribed at the time of the post and r[0] was not, yet only r[0] is expected
         // to hear it: the subscriber list that counts is the one present when the pass starts.
         t.c()->unsubscribe("n", 0, &t.r[1]);
       },
       {"a:n/0=1"},
       {}},
      {"name and code must both match",
       [](EventCenterTest& t) {
         t.c()->subscribe("n", 1, &t.r[0], false);
         t.c()->subscribe("m", 0, &t.r[1], false);
         t.post("n", 0, 1);
         t.post("n", 1, 2);
       },
       {"a:n/1=2"},
       {}},
      {"listeners by address, events in posting order",
       [](EventCenterTest& t) {
         // Subscribed in the order c, a so that the expected order a, c can come only from the
         // addresses. Event 1 goes to both listeners before event 2 goes to either.
         t.c()->subscribe("n", 0, &t.r[2], false);
         t.c()->subscribe("n", 0, &t.r[0], false);
         t.post("n", 0, 1);
         t.post("n", 0, 2);
       },
       {"a:n/0=1", "c:n/0=1", "a:n/0=2", "c:n/0=2"},
       {}},
      {"a once subscription takes the first event of the pass only",
       [](EventCenterTest& t) {
         t.c()->subscribe("n", 0, &t.r[0], true);
         t.c()->subscribe("n", 0, &t.r[1], false);
         t.post("n", 0, 1);
         t.post("n", 0, 2);
       },
       {"a:n/0=1", "b:n/0=1", "b:n/0=2"},
       {}},
      {"subscribing twice: one delivery, the second once flag wins",
       [](EventCenterTest& t) {
         t.c()->subscribe("n", 0, &t.r[0], false);
         // The repeated call replaces the flag rather than adding an entry. With two entries event
         // 1 would be logged twice, and with the first flag kept event 2 would be logged as well.
         t.c()->subscribe("n", 0, &t.r[0], true);
         t.post("n", 0, 1);
         t.post("n", 0, 2);
       },
       {"a:n/0=1"},
       {}},
      {"unsubscribing itself inside a callback: not called again; others are",
       [](EventCenterTest& t) {
         t.c()->subscribe("n", 0, &t.r[0], false);
         t.c()->subscribe("n", 0, &t.r[1], false);
         // r[1] still gets both events, so removing the listener being called must not disturb the
         // rest of the walk.
         t.r[0].action = [&t] {
           EXPECT_EQ(t.c()->unsubscribe("n", 0, &t.r[0]), 0);
         };
         t.post("n", 0, 1);
         t.post("n", 0, 2);
       },
       {"a:n/0=1", "b:n/0=1", "b:n/0=2"},
       {}},
      {"unsubscribing another listener cancels its delivery in this pass",
       [](EventCenterTest& t) {
         t.c()->subscribe("n", 0, &t.r[0], false);
         t.c()->subscribe("n", 0, &t.r[1], false);
         // r[0] has the lower address and is called first, which is why its action can still stop
         // the delivery to r[1].
         t.r[0].action = [&t] { t.c()->unsubscribe("n", 0, &t.r[1]); };
         t.post("n", 0, 1);
       },
       {"a:n/0=1"},
       {}},
      {"a consumed once subscription is gone before the first callback",
       [](EventCenterTest& t) {
         // The -1 says that the once subscription was already used up when r[0] was called. The
         // call still has an effect: r[1] is missing from the expected log, so its waiting
         // delivery is cancelled even though no subscription was found.
         t.c()->subscribe("n", 0, &t.r[0], false);
         t.c()->subscribe("n", 0, &t.r[1], true);
         t.r[0].action = [&t] {
           EXPECT_EQ(t.c()->unsubscribe("n", 0, &t.r[1]), -1);
         };
         t.post("n", 0, 1);
       },
       {"a:n/0=1"},
       {}},
      {"a post inside a callback waits for the next pass",
       [](EventCenterTest& t) {
         t.c()->subscribe("n", 0, &t.r[0], false);
         t.r[0].action = [&t] {
           t.r[0].action = nullptr;
           t.post("n", 0, 2);
         };
         t.post("n", 0, 1);
       },
       {"a:n/0=1"},
       {"a:n/0=2"}},
      {"a subscription made inside a callback counts from the next pass",
       [](EventCenterTest& t) {
         t.c()->subscribe("n", 0, &t.r[0], false);
         // r[1] is subscribed during event 1, but event 2 of the same pass does not reach it
         // either. The second pass is empty because nothing was posted in between.
         t.r[0].action = [&t] { t.c()->subscribe("n", 0, &t.r[1], false); };
         t.post("n", 0, 1);
         t.post("n", 0, 2);
       },
       {"a:n/0=1", "a:n/0=2"},
       {}},
      {"unsubscribe_all cancels every delivery still to come",
       [](EventCenterTest& t) {
         t.c()->subscribe("n", 0, &t.r[0], false);
         t.c()->subscribe("n", 0, &t.r[1], false);
         // Gives r[1] a second subscription under another name and code, so the action has to
         // cancel both the rest of the current event and a later one.
         t.c()->subscribe("m", 3, &t.r[1], false);
         t.r[0].action = [&t] { t.c()->unsubscribe_all(&t.r[1]); };
         t.post("n", 0, 1);
         t.post("m", 3, 2);
       },
       {"a:n/0=1"},
       {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    log.clear();
    // An action left from the case before would otherwise run in this one.
    for (recorder& x : r)
      x.action = nullptr;
    k.setup(*this);
    env.frame().advance(1);
    EXPECT_EQ(log, k.first_pass);
    log.clear();
    // A second pass on the same centre shows what was put off, such as "a:n/0=2" for a post made
    // inside a callback, and that nothing is delivered twice.
    env.frame().advance(1);
    EXPECT_EQ(log, k.second_pass);
    // The next setup calls GetInstance again and so begins without these subscriptions.
    c()->Destroy();
  }
}

// Two posts must leave one timer armed, and the single timer call must deliver both events. A
// count of 0 afterwards shows that the timer does not keep running while the queue is empty.
TEST_F(EventCenterTest, PostsBeforeTheTimerFiresShareOnePass) {
  c()->subscribe("n", 0, &r[0], false);
  post("n", 0, 1);
  post("n", 0, 2);
  EXPECT_EQ(env.frame().timer_count(), 1u);
  EXPECT_EQ(env.frame().run_until_idle(), 0u) << "nothing before 1 ms";
  EXPECT_EQ(env.frame().advance(1), 1u) << "one timer call for both";
  EXPECT_EQ(log, (strings{"a:n/0=1", "a:n/0=2"}));
  EXPECT_EQ(env.frame().timer_count(), 0u);
}

TEST_F(EventCenterTest, DestroyDropsQueuedEventsAndStartsAfresh) {
  event_center* first = c();
  first->subscribe("n", 0, &r[0], false);
  post("n", 0, 1);
  first->Destroy();
  EXPECT_EQ(env.frame().timer_count(), 0u);
  // Goes well past the 1 ms delay, so a pass that survived Destroy would show up in the log.
  env.frame().advance(5);
  EXPECT_TRUE(log.empty());
  // Fetches the centre again instead of using first, which Destroy has ended. Only r[1] subscribes
  // here, so an "a:" line would mean that the old subscription survived.
  c()->subscribe("n", 0, &r[1], false);
  post("n", 0, 2);
  env.frame().advance(1);
  EXPECT_EQ(log, strings{"b:n/0=2"});
}

TEST_F(EventCenterTest, UnsubscribeAnswersWhetherThereWasASubscription) {
  c()->subscribe("n", 0, &r[0], false);
  EXPECT_EQ(c()->unsubscribe("n", 0, &r[0]), 0);
  EXPECT_EQ(c()->unsubscribe("n", 0, &r[0]), -1);
  // Code 7 is accepted here while 8 stops the process in the misuse test, so the two tests
  // together fix the limit for codes at 8.
  EXPECT_EQ(c()->unsubscribe("never", 7, &r[0]), -1);
}

using EventCenterDeathTest = EventCenterTest;

TEST_F(EventCenterDeathTest, MisuseStopsTheProcess) {
  // text is used as a regular expression, which is why the parentheses in the frame thread entry
  // are escaped.
  struct misuse {
    const char* text;
    std::function<void(EventCenterTest&)> act;
  } cases[] = {
      {"event_code < EC_COUNT",
       [](EventCenterTest& t) { t.post("n", EC_COUNT, 1); }},
      {"event_code < EC_COUNT",
       [](EventCenterTest& t) { t.c()->subscribe("n", 8, &t.r[0], false); }},
      {"event_code < EC_COUNT",
       [](EventCenterTest& t) { t.c()->unsubscribe("n", 9, &t.r[0]); }},
      {"FRAME_INSTANCE\\(\\)->is_in_frame_thread\\(\\)",
       [](EventCenterTest& t) {
         // Fetched on the test's own thread, so that post_event is the only call on the centre
         // made from the other one.
         event_center* center = t.c();
         std::thread([center] {
           center->post_event("n", 0, info_data(1u));
         }).join();
       }},
      {"NULL not true",
       [](EventCenterTest& t) {
         t.post("n", 0, 1);  // arms timer 18001
         // Takes the sink registered under the armed id and calls it with a different id, which
         // the centre must refuse.
         t.env.frame().timer_sink(18001)->OnTimer(18002);
       }},
  };
  for (const auto& m : cases) {
    SCOPED_TRACE(m.text);
    // EXPECT_DEATH runs the act in a child process, so posts and timers made there do not reach
    // this one and the cases need no cleaning up between them.
    EXPECT_DEATH(m.act(*this), std::string(m.text) + ".*file: event_center");
  }
}

}  // namespace

}  // namespace engine
