/*
 * Checks the value store by logging each notice as a string and moving a fake frame clock, since
 * notices come a millisecond after the call that caused them. The main table runs a setup, one
 * pass, an optional second step and another pass, and compares the log after each pass. Two
 * smaller tests cover reading and destruction, and a last one covers the calls that must stop the
 * process. They share the global centre, which is destroyed after each table case and by the
 * fixture.
 */
#include "engine/core/info_center.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/test/frame_env.h"

namespace engine {

namespace {

using info_strings = std::vector<std::string>;

// Notes each notice as "<listener>:<name>=<value>" and then runs its action.
struct info_center_recorder : info_listener {
  // Logs first and acts second, so notices caused by the action follow the line of the notice that
  // ran it.
  void on_info(const std::string& name,
               uint32_t code,
               const info_data& value) override {
    EXPECT_EQ(code, 0u);
    log->push_back(std::string(1, tag) + ":" + name + "=" + value.to_string());
    if (action)
      action();
  }
  char tag = '?';
  // Written through without a check, so the fixture's constructor sets it before anyone can
  // subscribe.
  info_strings* log = nullptr;
  std::function<void()> action;
};

// env is declared first so that it outlives the recorders and the log during destruction.
class InfoCenterTest : public ::testing::Test {
 public:
  InfoCenterTest() {
    for (int i = 0; i < 3; ++i) {
      r[i].tag = static_cast<char>('a' + i);  // r[0] < r[1] < r[2] in memory
      r[i].log = &log;
    }
  }
  // Runs before the members are destroyed, so the centre can kill its timer through a living frame
  // environment and holds no pointer to a dead recorder. After a test that already called Destroy,
  // GetInstance just makes an empty centre for this call to delete.
  ~InfoCenterTest() override { info_center::GetInstance()->Destroy(); }

  info_center* c() { return info_center::GetInstance(); }
  // Hands back what was stored before; is_unknown() on the result shows that there was nothing.
  info_data set(const char* name, uint32_t value) {
    return c()->set_info(name, 0, info_data(value));
  }
  void sub(const char* name, int i) { c()->subscribe(name, 0, &r[i]); }

  engine_test::frame_env env;
  info_center_recorder r[3];
  info_strings log;
};

TEST_F(InfoCenterTest, NotificationPasses) {
  using step = std::function<void(InfoCenterTest&)>;
  struct pass_case {
    const char* what;
    step setup;  // then 1 ms passes
    info_strings first;
    // nullptr stands for no step: the std::function is then empty and the loop skips it.
    step between;  // then 1 ms more
    info_strings second;
  } cases[] = {
      {"a first value tells the listeners already there",
       [](InfoCenterTest& t) {
         t.sub("n", 0);
         EXPECT_TRUE(t.set("n", 5).is_unknown());
       },
       {"a:n=5"},
       nullptr,
       {}},
      {"a new subscriber is told the value that exists",
       [](InfoCenterTest& t) {
         t.set("n", 5);
         // Lets the change entry run out while nobody listens, so the notice that r[0] gets
         // afterwards can only be the initial one.
         t.env.frame().advance(1);
         t.sub("n", 0);
       },
       {"a:n=5"},
       nullptr,
       {}},
      {"no value, no notice until it is set",
       [](InfoCenterTest& t) { t.sub("n", 0); },
       {},
       [](InfoCenterTest& t) { t.set("n", 1); },
       {"a:n=1"}},
      {"an equal value tells nobody",
       [](InfoCenterTest& t) {
         t.set("n", 5);
         t.env.frame().advance(1);
         t.sub("n", 0);
         t.env.frame().advance(1);
         // Removes the initial notice that r[0] has just received, so the empty log expected next
         // speaks only of the second, equal set.
         t.log.clear();
         uint32_t was = 0;
         t.set("n", 5).get_digit32(was);
         EXPECT_EQ(was, 5u);
       },
       {},
       nullptr,
       {}},
      {"two changes before the pass: one notice with the second",
       [](InfoCenterTest& t) {
         t.sub("n", 0);
         t.sub("n", 1);
         t.set("n", 1);
         // Both sets happen before the pass, which reads the stored value when it runs, so 1 is
         // never reported.
         t.set("n", 2);
       },
       {"a:n=2", "b:n=2"},
       nullptr,
       {}},
      {"a new subscriber whose value changed is told once, the newest",
       [](InfoCenterTest& t) {
         t.set("n", 1);
         t.env.frame().advance(1);
         // r[0] now has an initial notice queued with 1, and the next line queues a change to 2.
         // The change walk comes first and records r[0] as told, so the initial notice is skipped.
         t.sub("n", 0);
         t.set("n", 2);
       },
       {"a:n=2"},
       nullptr,
       {}},
      {"changes are told by code, then name",
       [](InfoCenterTest& t) {
         t.sub("n", 0);
         t.sub("m", 0);
         // "n" is set first, yet "m" is expected first: both have code 0, so the name decides.
         t.set("n", 1);
         t.set("m", 2);
       },
       {"a:m=2", "a:n=1"},
       nullptr,
       {}},
      {"unsubscribing inside a callback stops the pass; the rest follow",
       [](InfoCenterTest& t) {
         t.sub("n", 0);
         t.sub("n", 1);
         t.sub("n", 2);
         // a is told and removes itself, which ends the pass with b and c still waiting. The entry
         // stays queued, so the next millisecond tells those two and, since a is no longer
         // subscribed, not a.
         t.r[0].action = [&t] { t.c()->unsubscribe("n", 0, &t.r[0]); };
         t.set("n", 1);
       },
       {"a:n=1"},
       nullptr,
       {"b:n=1", "c:n=1"}},
      {"a subscription inside a callback resumes the initial pass "
       "without repeats",
       [](InfoCenterTest& t) {
         t.set("n", 5);
         t.env.frame().advance(1);
         t.sub("n", 0);
         t.sub("n", 1);
         // The queue holds notices for a and b. Telling a adds one for c and stops the pass; a's
         // notice is already off the queue, so the second pass tells only b and c.
         t.r[0].action = [&t] { t.sub("n", 2); };
       },
       {"a:n=5"},
       nullptr,
       {"b:n=5", "c:n=5"}},
      {"a set inside a callback does not stop the pass",
       [](InfoCenterTest& t) {
         t.sub("n", 0);
         // "o" sorts after "n", so the entry added by the callback lies ahead of the walk and is
         // told in the same pass. A name sorting before "n" would be told a millisecond later.
         t.sub("o", 1);
         t.r[0].action = [&t] { t.set("o", 9); };
         t.set("n", 1);
       },
       {"a:n=1", "b:o=9"},
       nullptr,
       {}},
      {"a value changed while its listeners are told reaches them all",
       [](InfoCenterTest& t) {
         t.sub("n", 0);
         t.sub("n", 1);
         t.sub("n", 2);
         // b is the middle listener, so the case shows both sides of the change: a and b heard 1
         // in this pass, c already gets 2, and the next pass brings 2 to all three.
         t.r[1].action = [&t] {
           t.r[1].action = nullptr;
           t.set("n", 2);
         };
         t.set("n", 1);
       },
       {"a:n=1", "b:n=1", "c:n=2"},
       nullptr,
       {"a:n=2", "b:n=2", "c:n=2"}},
      {"remove tells nobody; the next value may have another type",
       [](InfoCenterTest& t) {
         t.sub("n", 0);
         t.set("n", 1);
       },
       {"a:n=1"},
       [](InfoCenterTest& t) {
         // Without the removal, storing text over a number would stop the process. The
         // subscription of r[0] outlives it, so the new value is announced without subscribing
         // again.
         t.c()->remove_info("n", 0);
         t.c()->set_info("n", 0, info_data(std::string("text")));
       },
       {"a:n=text"}},
      {"an unsubscribed listener is not told",
       [](InfoCenterTest& t) {
         t.sub("n", 0);
         t.sub("n", 1);
         t.c()->unsubscribe("n", 0, &t.r[1]);
         t.set("n", 1);
       },
       {"a:n=1"},
       nullptr,
       {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    log.clear();
    // Clears actions left by the case before, which would otherwise run in this one.
    for (info_center_recorder& x : r)
      x.action = nullptr;
    k.setup(*this);
    env.frame().advance(1);
    EXPECT_EQ(log, k.first);
    log.clear();
    if (k.between)
      k.between(*this);
    env.frame().advance(1);
    EXPECT_EQ(log, k.second);
    // Drops values, listeners and queued notices, so that every case can use the same names from a
    // clean start.
    c()->Destroy();
  }
}

TEST_F(InfoCenterTest, GetInfoReadsTheStoredValueOnly) {
  // Already a 32-bit number, so it shows that a failed read leaves it alone and that a later read
  // of the same type may overwrite it.
  info_data out(3u);
  EXPECT_FALSE(c()->get_info("n", 0, out));
  EXPECT_EQ(out.to_string(), "3") << "left unchanged";
  set("n", 8);
  EXPECT_TRUE(c()->get_info("n", 0, out));
  EXPECT_EQ(out.to_string(), "8");
  // An empty info_data has no type yet and takes that of the stored value.
  info_data fresh;
  EXPECT_TRUE(c()->get_info("n", 0, fresh));
  EXPECT_EQ(fresh.to_string(), "8");
  c()->remove_info("n", 0);
  EXPECT_FALSE(c()->get_info("n", 0, fresh));
}

TEST_F(InfoCenterTest, DestroyDropsValuesAndPendingNotices) {
  sub("n", 0);
  set("n", 1);
  c()->Destroy();
  // The set had armed the timer, so a count of 0 shows that Destroy killed it and did not merely
  // empty the queues.
  EXPECT_EQ(env.frame().timer_count(), 0u);
  env.frame().advance(5);
  EXPECT_TRUE(log.empty());
  info_data out;
  // c() builds a new centre here, so the answer also shows that values are not carried over from
  // the old one.
  EXPECT_FALSE(c()->get_info("n", 0, out));
}

using InfoCenterDeathTest = InfoCenterTest;

TEST_F(InfoCenterDeathTest, MisuseStopsTheProcess) {
  struct misuse {
    // Each pattern names the source that must report the failure, because some misuse is caught by
    // info_center and some only by info_data underneath it.
    const char* text;
    std::function<void(InfoCenterTest&)> act;
  } cases[] = {
      {"info_code < IC_COUNT.*file: info_center",
       [](InfoCenterTest& t) { t.c()->set_info("n", 1, info_data(1u)); }},
      {"info_code < IC_COUNT.*file: info_center",
       [](InfoCenterTest& t) {
         // get_info makes no thread check but does check the code, so code 1 stops the process
         // instead of returning false.
         info_data out;
         t.c()->get_info("n", 1, out);
       }},
      {"FRAME_INSTANCE\\(\\)->is_in_frame_thread\\(\\).*file: info_center",
       [](InfoCenterTest& t) {
         // Taken on the test's thread, so the removal is the only call on the centre made from the
         // other one.
         info_center* center = t.c();
         std::thread([center] { center->remove_info("n", 0); }).join();
       }},
      {"NULL not true.*file: info_data",
       [](InfoCenterTest& t) { t.c()->set_info("n", 0, info_data()); }},
      {"is_compatible_type.*file: info_data",
       [](InfoCenterTest& t) {
         // Fixes the stored type as a 32-bit number. The string then compares as different, and it
         // is the assignment to the stored slot that fails.
         t.set("n", 1);
         t.c()->set_info("n", 0, info_data(std::string("x")));
       }},
      {"is_compatible_type.*file: info_data",
       [](InfoCenterTest& t) {
         t.set("n", 1);
         // The mismatch here lies in the caller's variable: it already holds a string, so the
         // stored number cannot be assigned to it.
         info_data out(std::string("x"));
         t.c()->get_info("n", 0, out);
       }},
      {"NULL not true.*file: info_center",
       [](InfoCenterTest& t) {
         t.set("n", 1);  // arms timer 0
         // Calls the sink registered for timer 0 with id 1, which on_timer refuses.
         t.env.frame().timer_sink(0)->OnTimer(1);
       }},
  };
  for (const auto& m : cases) {
    SCOPED_TRACE(m.text);
    // The act runs in a child process, so the values it sets are not there for the next case.
    EXPECT_DEATH(m.act(*this), m.text);
  }
}

}  // namespace

}  // namespace engine
