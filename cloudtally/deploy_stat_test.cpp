// The deployment statistics on the manual frame and clock (local time
// UTC+8): task lists handed in as the list handler would, the lookups and
// the ping manager answered by the test, the reports caught by a recording
// statistics service.
#include "cloudtally/deploy_stat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cloudtally/service_test_util.h"

namespace cloudtally {

namespace {

using cloudtally_test::service_env;
using json = nlohmann::json;
typedef std::set<std::string> names;

// A task with the given names or addresses; a begin or expire time left empty keeps that side of
// its window open.
ping_task task(names ip_list,
               std::string begin = "",
               std::string expire = "") {
  ping_task t;
  t.ip_list = std::move(ip_list);
  t.begin_time = std::move(begin);
  t.expire_time = std::move(expire);
  return t;
}

class DeployStat : public ::testing::Test {
 protected:
  DeployStat() {
    env_.env().clock().set_utc_offset(8 * 3600);  // 2024-01-01 08:00 local
    // Set before the construction below, because the constructor reads this delay when it arms the
    // first timer.
    env_.settings().set_number("cloudtally", "deploy_stat_first", 5000);
    // The injected makers stand in for the real ping manager and resolver, so the tests decide
    // when and how each one answers.
    stat_ = std::make_unique<deploy_stat>(env_.pingers(), env_.lookups());
  }
  ~DeployStat() override { stat_.reset(); }

  // The list lives on the stack, which is enough because OnPingList copies the tasks it keeps.
  void take(std::vector<ping_task> tasks) {
    vcmd_get_ping_list list;
    list.tasks = std::move(tasks);
    stat_->OnPingList(&list);
  }
  // The command carries no tasks, so whatever is pinged afterwards must come from those stored by
  // an earlier take().
  void take_unchanged() {
    vcmd_get_ping_list list;
    list.not_modified = true;
    stat_->OnPingList(&list);
  }
  void run() { env_.frame().run_until_idle(); }
  // The last job queued on the ping manager.
  cloudtally_test::fake_pinger::job last_job() {
    // The ping manager is made with its first job, so before that there is none. An empty job is
    // returned then, and a comparison fails instead of crashing.
    cloudtally_test::fake_pinger* p = env_.pinger();
    if (!p || p->jobs.empty())
      return {};
    return p->jobs.back();
  }
  size_t job_count() {
    return env_.pinger_count() ? env_.pinger()->jobs.size() : 0;
  }
  // The members of the report of `event`; null when there is none.
  json report(const std::string& event) {
    // A default json is null, which is what a missing event yields. The count also makes the test
    // fail if one event was reported twice, so this helper suits only events expected at most
    // once.
    json found;
    int seen = 0;
    for (const auto& r : env_.statistics().reports)
      if (r.event == event) {
        found = json::parse(r.properties);
        ++seen;
      }
    EXPECT_LE(seen, 1) << event << " reported more than once";
    return found;
  }

  // Declared before stat_ so that it is destroyed after it: the destructor of deploy_stat still
  // uses the frame to kill its timers.
  service_env env_;
  std::unique_ptr<deploy_stat> stat_;
};

TEST_F(DeployStat, FetchesFirstAfterTheSettingAndThenEveryClampedInterval) {
  deploy_stat* d = stat_.get();
  EXPECT_TRUE(env_.frame().has_timer(d->timer_events(),
                                     deploy_stat::kFirstTimer));
  // Exactly the delay set in the fixture. The firing kills the first timer and arms the interval
  // timer in its place.
  env_.frame().advance(5000);
  EXPECT_FALSE(env_.frame().has_timer(d->timer_events(),
                                      deploy_stat::kFirstTimer));
  EXPECT_TRUE(env_.frame().has_timer(d->timer_events(),
                                     deploy_stat::kIntervalTimer))
      << "no server named: no request, and the next fetch is armed all the same";
  // Both limits, one step beyond each, zero, a negative value, and 4000000000, which is over the
  // largest int32_t (2147483647) and so shows that the clamping is done in 64 bits.
  struct row {
    int64_t setting;
    uint32_t period;
  } rows[] = {
      {1800000, 1800000}, {300000, 300000},      {299999, 300000},
      {0, 300000},        {-5, 300000},          {86399000, 86399000},
      {86399001, 86399000}, {4000000000LL, 86399000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.setting);
    EXPECT_EQ(clamped_list_interval(r.setting), r.period);
  }
}

TEST_F(DeployStat, AnAllNumericListIsPingedAtOnce) {
  // Two tasks, yet one job: the addresses of all tasks are merged before the ping starts.
  take({task({"192.0.2.1", "192.0.2.2"}), task({"192.0.2.3"})});
  EXPECT_EQ(env_.frame().queued_message_count(), 0u) << "no lookup asked for";
  EXPECT_EQ(last_job().addresses, (names{"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
  EXPECT_FALSE(last_job().trace);
  EXPECT_EQ(last_job().timeout_ms, 1000);
  EXPECT_EQ(env_.pinger()->starts, 1);
  EXPECT_TRUE(env_.looked_up().empty());
}

TEST_F(DeployStat, AnUnchangedListPingsTheStoredAddressesOfTheTasksInTheirWindow) {
  // At 08:00 the first task has no window, the second is open until 09:00 and the third begins at
  // 10:00. The first ping still covers all three, because windows count only for an unchanged
  // list.
  take({task({"192.0.2.1", "a.test"}),
        task({"192.0.2.2"}, "20240101000000", "20240101090000"),
        task({"192.0.2.3"}, "20240101100000")});
  EXPECT_EQ(job_count(), 0u) << "names first";
  run();
  ASSERT_EQ(env_.looked_up(), (std::vector<std::string>{"a.test"}));
  env_.lookup()->complete({"198.51.100.9"});
  EXPECT_EQ(last_job().addresses,
            (names{"192.0.2.1", "192.0.2.2", "192.0.2.3", "198.51.100.9"}));

  // 09:30 local: the second task has expired, the third not begun.
  env_.env().clock().set_wall_time_us(
      platform::manual_clock::kDefaultWallTimeUs + 5400LL * 1000000);
  // As text, "20240101093000" is after the second task's end and before the third one's beginning,
  // so both are skipped. The address of a.test remains because its lookup stored it in the first
  // task.
  take_unchanged();
  EXPECT_EQ(last_job().addresses, (names{"192.0.2.1", "198.51.100.9"}));
  run();
  EXPECT_EQ(env_.looked_up().size(), 1u) << "nothing resolved again";
}

TEST_F(DeployStat, TheBroadcastAddressIsLookedUpAsAName) {
  // This address parses to 0xFFFFFFFF, which is_dotted_address rejects, so it goes to the pending
  // names and holds the ping back until its lookup ends.
  take({task({"255.255.255.255", "192.0.2.1"})});
  EXPECT_EQ(job_count(), 0u);
  run();
  ASSERT_EQ(env_.looked_up(), (std::vector<std::string>{"255.255.255.255"}));
  env_.lookup()->complete({});  // failed: the list goes on without it
  EXPECT_EQ(last_job().addresses, (names{"192.0.2.1"}));
}

TEST_F(DeployStat, AProbeHostAddedDuringALookupCancelsIt) {
  // Pending names are taken in sorted order, so a.test is looked up first and b.test stays
  // waiting.
  take({task({"a.test", "b.test"})});
  run();
  ASSERT_EQ(env_.looked_up(), (std::vector<std::string>{"a.test"}));
  // The login host's lookup takes over the single resolver. Its outcome then picks up the waiting
  // b.test, and the ping starts only after that, with the login address included.
  stat_->AddPingProbeHost("p.test");
  run();
  ASSERT_EQ(stat_->resolving(), "p.test");
  env_.lookup()->complete({"198.51.100.1"});
  // The outcome only posts a message to resolve the next name; this run delivers it.
  run();
  ASSERT_EQ(stat_->resolving(), "b.test");
  env_.lookup()->complete({"198.51.100.2"});
  EXPECT_EQ(env_.looked_up(),
            (std::vector<std::string>{"a.test", "p.test", "b.test"}));
  EXPECT_EQ(last_job().addresses, (names{"198.51.100.1", "198.51.100.2"}))
      << "a.test stays unresolved for this list";
  EXPECT_EQ(stat_->login_ping_hosts().at("p.test"), "198.51.100.1");
}

TEST_F(DeployStat, HalfTheAddressesFailingMeansNoPingStatAndNoTrace) {
  stat_->AddPingProbeHost("login.test");
  run();
  env_.lookup()->complete({"192.0.2.4"});
  take({task({"192.0.2.1", "192.0.2.2", "192.0.2.3"})});
  const size_t jobs = job_count();
  // Two of four values are negative, a share of exactly 0.5, which already counts as too many. The
  // login report goes out regardless, as it is made before the share is checked.
  env_.pinger()->finish(
      {{"192.0.2.1", 10}, {"192.0.2.2", -1}, {"192.0.2.3", -1}, {"192.0.2.4", 20}});
  run();
  EXPECT_EQ(env_.events(), (std::vector<std::string>{"ping_login_stat"}));
  // The integer value arrives as text in the report's properties.
  EXPECT_EQ(report("ping_login_stat"), json({{"login.test", "20"}}));
  EXPECT_EQ(env_.statistics().reports[0].source, "deploy_stat");
  EXPECT_EQ(job_count(), jobs) << "no trace";
  EXPECT_TRUE(stat_->login_ping_hosts().empty());

  // One of four failing: "ping_stat", then a trace of the probe set.
  env_.pinger()->finish(
      {{"192.0.2.1", 10}, {"192.0.2.2", -1}, {"192.0.2.3", 5}, {"192.0.2.4", 20}});
  run();
  // One failure in four is a share of 0.25, so "ping_stat" follows. No second login report appears
  // because the first one removed login.test from the map.
  EXPECT_EQ(env_.events(),
            (std::vector<std::string>{"ping_login_stat", "ping_stat"}));
  EXPECT_EQ(report("ping_stat"), json({{"192.0.2.1", "10"},
                                       {"192.0.2.2", "-1"},
                                       {"192.0.2.3", "5"},
                                       {"192.0.2.4", "20"}}));
  EXPECT_TRUE(last_job().trace);
  // The login address is missing here: the list cleared it from the probe set, and its host was
  // erased when reported, so nothing merges it back before the trace.
  EXPECT_EQ(last_job().addresses,
            (names{"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
}

TEST_F(DeployStat, ADottedLoginHostIsPingedAtOnceAndReportedOnce) {
  stat_->AddPingProbeHost("192.0.2.9");
  run();
  EXPECT_TRUE(env_.looked_up().empty());
  EXPECT_EQ(last_job().addresses, (names{"192.0.2.9"}));
  // With no failures this one summary yields both the login report and "ping_stat".
  env_.pinger()->finish({{"192.0.2.9", 33}});
  run();
  EXPECT_EQ(report("ping_login_stat"), json({{"192.0.2.9", "33"}}));
  EXPECT_TRUE(stat_->login_ping_hosts().empty());
  // The host is gone from the map by now, so the same address is reported under "ping_stat" alone.
  env_.pinger()->finish({{"192.0.2.9", 34}});
  run();
  EXPECT_EQ(env_.events(), (std::vector<std::string>{"ping_login_stat",
                                                     "ping_stat", "ping_stat"}))
      << "no second login report without a new call";
}

// The TTL is given twice in the tables, here and as the map key; hop_text prints the key.
trace_hop hop(int ttl, int rtt, std::string address) {
  return trace_hop{ttl, rtt, std::move(address)};
}

TEST(TraceText, HopTextsAndTheUsableRule) {
  // The text is checked for unusable traces as well, since hop_text does no filtering; its callers
  // test trace_usable first. In the second row two of three hops are silent, and 2 < 2 fails.
  struct row {
    const char* name;
    std::map<int, trace_hop> hops;
    const char* text;
    bool usable;
  } rows[] = {
      {"three hops, the second silent",
       {{2, hop(2, 12, "192.0.2.1")}, {3, hop(3, -1, "")},
        {4, hop(4, 30, "198.51.100.7")}},
       "2,12,192.0.2.1;3,-1,;4,30,198.51.100.7;",
       true},
      {"three hops, two silent",
       {{2, hop(2, -1, "")}, {3, hop(3, -1, "")}, {4, hop(4, 30, "192.0.2.7")}},
       "2,-1,;3,-1,;4,30,192.0.2.7;",
       false},
      {"one hop: the destination at once",
       {{2, hop(2, 0, "127.0.0.1")}},
       "2,0,127.0.0.1;",
       false},
      {"two hops, both answered",
       {{2, hop(2, 1, "192.0.2.1")}, {3, hop(3, 2, "192.0.2.2")}},
       "2,1,192.0.2.1;3,2,192.0.2.2;",
       true},
      {"none", {}, "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(hop_text(r.hops), r.text);
    EXPECT_EQ(trace_usable(r.hops), r.usable);
  }
}

TEST_F(DeployStat, UsableTracesAreReportedAndTheLoginTraceHostOnce) {
  stat_->AddTraceProbeHost("t.test");
  run();
  env_.lookup()->complete({"192.0.2.5"});
  ASSERT_EQ(stat_->login_trace_hosts().at("t.test"), "192.0.2.5");
  take({task({"192.0.2.1", "192.0.2.2"})});
  env_.pinger()->finish({{"192.0.2.1", 3}, {"192.0.2.2", 4}, {"192.0.2.5", 5}});
  run();
  ASSERT_TRUE(last_job().trace);
  EXPECT_EQ(last_job().addresses, (names{"192.0.2.1", "192.0.2.2", "192.0.2.5"}))
      << "the login trace host is traced with the tasks";
  env_.pinger()->finish_trace(
      {{"192.0.2.1", {{2, hop(2, 1, "10.1.1.1")}, {3, hop(3, 2, "192.0.2.1")}}},
       {"192.0.2.2", {{2, hop(2, 0, "192.0.2.2")}}},
       {"192.0.2.5",
        {{2, hop(2, 1, "10.1.1.1")}, {3, hop(3, -1, "")},
         {4, hop(4, 9, "192.0.2.5")}}}});
  run();
  EXPECT_EQ(report("tracert_login_stat"),
            json({{"t.test", "2,1,10.1.1.1;3,-1,;4,9,192.0.2.5;"}}));
  EXPECT_EQ(report("tracert_stat"),
            json({{"192.0.2.1", "2,1,10.1.1.1;3,2,192.0.2.1;"},
                  {"192.0.2.5", "2,1,10.1.1.1;3,-1,;4,9,192.0.2.5;"}}));
  // rfind with position 0 matches only at the start, so it picks the two trace events and passes
  // over "ping_stat", which has another source name.
  for (const auto& r : env_.statistics().reports)
    if (r.event.rfind("tracert", 0) == 0) {
      EXPECT_EQ(r.source, "tracert_stat");
    }
  EXPECT_TRUE(stat_->login_trace_hosts().empty());
}

TEST_F(DeployStat, LoginHostsStillQueuedAtTheEndAreFreed) {
  // The frame is not run, so both messages stay queued, each owning a heap string.
  stat_->AddPingProbeHost("a.test");
  stat_->AddTraceProbeHost("b.test");
  EXPECT_EQ(env_.frame().queued_message_count(), 2u);
  stat_.reset();  // the queued texts come back as discarded and are freed
  // The count proves that the messages left the queue; a string that was not freed would show only
  // under a leak checker.
  EXPECT_EQ(env_.frame().queued_message_count(), 0u);
}

}  // namespace

}  // namespace cloudtally
