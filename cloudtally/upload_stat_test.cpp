// The upload server statistics on the manual frame: the up list handed in as
// its handler would, the lookups and the ping manager answered by the test,
// the "switch_stat" report caught by a recording statistics service.
#include "cloudtally/upload_stat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cloudtally/service_test_util.h"

namespace cloudtally {

namespace {

using cloudtally_test::service_env;

struct listed {
  std::string host;
  int kind;
  int rtt;  // the ping summary's value; -2: the lookup finds nothing
};

class UploadStat : public ::testing::Test {
 protected:
  UploadStat() : stat_(env_.pingers(), env_.lookups()) {}

  std::string query(const std::string& key) {
    std::string answer = "stale";
    stat_.QueryUploadStat(key, &answer);
    return answer;
  }

  // Runs one cycle to its end over `hosts`: the list, a lookup per host
  // (host i resolves to 10.0.0.i), the ping job's summary.
  void cycle(const std::vector<listed>& hosts, int if_switch = 1) {
    if (!started_) {
      EXPECT_EQ(query(""), "") << "the first query starts the cycles";
      started_ = true;
    }
    env_.frame().run_until_idle();
    vcmd_get_up_list list;
    list.if_switch = if_switch;
    std::map<std::string, std::string> address_of;
    ping_summary summary;
    for (size_t i = 0; i < hosts.size(); ++i) {
      list.up_list[hosts[i].host] = {hosts[i].kind, hosts[i].host};
      if (hosts[i].rtt == -2)
        continue;
      const std::string a = "10.0.0." + std::to_string(i + 1);
      address_of[hosts[i].host] = a;
      summary[a] = hosts[i].rtt;
    }
    stat_.OnUpList(&list);
    for (size_t n = 0; n < hosts.size(); ++n) {
      env_.frame().run_until_idle();
      cloudtally_test::fake_lookup* l = env_.lookup();
      ASSERT_NE(l, nullptr);
      ASSERT_TRUE(l->started);
      auto it = address_of.find(l->get_host());
      l->complete(it == address_of.end() ? std::vector<std::string>{}
                                         : std::vector<std::string>{it->second});
    }
    env_.frame().run_until_idle();
    if (summary.empty())
      return;
    ASSERT_NE(env_.pinger(), nullptr);
    EXPECT_EQ(env_.pinger()->jobs.back().addresses.size(), summary.size());
    env_.pinger()->finish(summary);
    env_.frame().run_until_idle();
  }

  service_env env_;
  upload_stat stat_;
  bool started_ = false;
};

TEST_F(UploadStat, ChoosesTheFastestKindZeroHostUnlessKindOneLeadsByMoreThan20) {
  struct row {
    const char* name;
    std::vector<listed> hosts;
    upload_stat::published_names want;
  } rows[] = {
      {"kind 1 exactly 20 ms ahead",
       {{"a.test", 0, 100}, {"b.test", 1, 80}},
       {"a.test", "b.test", "a.test"}},
      {"kind 1 21 ms ahead",
       {{"a.test", 0, 100}, {"b.test", 1, 79}},
       {"a.test", "b.test", "b.test"}},
      {"a tie goes to the first name",
       {{"c.test", 0, 50}, {"a.test", 0, 50}, {"b.test", 0, 51}},
       {"a.test", "", "a.test"}},
      {"a silent host is never the best",
       {{"a.test", 0, -1}, {"b.test", 0, 300}},
       {"b.test", "", "b.test"}},
      {"every host of kind 1: nothing published", {{"a.test", 1, 5}, {"b.test", 1, 9}}, {}},
      {"no kind-0 host answered: nothing published",
       {{"a.test", 0, -1}, {"b.test", 1, 9}},
       {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A publication first, so that clearing shows.
    ASSERT_NO_FATAL_FAILURE(cycle({{"z.test", 0, 1}}));
    ASSERT_EQ(stat_.published().kind0, "z.test");
    ASSERT_NO_FATAL_FAILURE(cycle(r.hosts));
    EXPECT_EQ(stat_.published(), r.want);
    EXPECT_EQ(stat_.published_map().empty(), r.want.kind0.empty());
    EXPECT_EQ(query(""), r.want.recommended);
  }
  EXPECT_EQ(env_.pinger_count(), 1u) << "one ping manager, made once";
}

TEST_F(UploadStat, AnswersTheKeyOrTheRecommendedHost) {
  EXPECT_EQ(query("best.test"), "") << "the first query answers empty";
  started_ = true;
  EXPECT_EQ(query("best.test"), "") << "nothing published yet";
  ASSERT_NO_FATAL_FAILURE(cycle({{"best.test", 0, 160},
                                 {"slow.test", 1, 200},
                                 {"near.test", 1, 175},
                                 {"dead.test", 0, -1},
                                 {"gone.test", 0, -2},
                                 {"fast.test", 1, 5},
                                 {"t20.test", 1, 20}}));
  // fast.test (kind 1) leads best.test by more than 20 ms.
  ASSERT_EQ(stat_.published().recommended, "fast.test");
  struct row {
    const char* key;
    const char* answer;
  } rows[] = {
      {"", "fast.test"},
      {"other.test", "other.test"},    // not in the list
      {"gone.test", "gone.test"},      // no address found
      {"fast.test", "fast.test"},      // the recommended host itself
      {"dead.test", "fast.test"},      // did not answer
      {"t20.test", "t20.test"},        // 20 ms or less always stays
      {"slow.test", "fast.test"},      // 5 / 200 well below 0.85
      {"best.test", "fast.test"},      // 5 / 160 as well
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(query(r.key), r.answer);
  }
}

TEST_F(UploadStat, SwitchesOnlyForAGainAboveTheExpectedOne) {
  ASSERT_NO_FATAL_FAILURE(cycle({{"best.test", 0, 160},
                                 {"slow.test", 1, 200},
                                 {"near.test", 1, 175}}));
  ASSERT_EQ(stat_.published().recommended, "best.test");
  struct row {
    const char* expected;
    const char* key;
    const char* answer;
  } rows[] = {
      {"0.15", "slow.test", "best.test"},  // 160 / 200 = 0.8 < 0.85
      {"0.15", "near.test", "near.test"},  // 160 / 175 = 0.91
      {"0.25", "slow.test", "slow.test"},  // 0.8 is not below 0.75
      {"1.5", "slow.test", "slow.test"},   // E outside 0..1: never
      {"0", "slow.test", "slow.test"},
      {"-0.5", "slow.test", "slow.test"},
      {"fast", "slow.test", "slow.test"},  // not a number: 0
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.expected) + " " + r.key);
    env_.settings().set_text("cloudtally", "upload_speed_up_expected",
                             r.expected);
    EXPECT_EQ(query(r.key), r.answer);
  }
}

TEST_F(UploadStat, ASwitchIsNotedEvenWhenNotAllowedAndReportedOnceAtTheNextCycle) {
  ASSERT_NO_FATAL_FAILURE(cycle({{"best.test", 0, 160},
                                 {"slow.test", 1, 200},
                                 {"dead.test", 1, -1}},
                                /*if_switch=*/0));
  EXPECT_EQ(query("slow.test"), "slow.test") << "switching not allowed";
  EXPECT_EQ(query("dead.test"), "dead.test");
  EXPECT_EQ(stat_.switch_records(),
            (std::map<std::string, int>{
                {"best.test", 160}, {"dead.test", -1}, {"slow.test", 200}}));
  EXPECT_EQ(query("slow.test"), "slow.test");
  EXPECT_EQ(stat_.switch_records().size(), 3u) << "noted once";
  EXPECT_TRUE(env_.statistics().reports.empty());

  // The next cycle starts 900000 ms after this one: the report goes then.
  env_.frame().advance(upload_stat::kCycleMs - 1);
  EXPECT_TRUE(env_.statistics().reports.empty());
  env_.frame().advance(1);
  ASSERT_EQ(env_.statistics().reports.size(), 1u);
  const cloudtally_test::report& r = env_.statistics().reports[0];
  EXPECT_EQ(r.source, "switch_stat");
  EXPECT_EQ(r.event, "switch_stat");
  EXPECT_EQ(nlohmann::json::parse(r.properties),
            nlohmann::json({{"best.test", "160"},
                            {"dead.test", "-1"},
                            {"slow.test", "200"}}));
  EXPECT_TRUE(stat_.switch_records().empty());

  // slow.test was the last host asked about, and is now reported: a new
  // switch of it is not noted; dead.test's is, and goes with the next cycle.
  EXPECT_EQ(query("slow.test"), "slow.test");
  EXPECT_TRUE(stat_.switch_records().empty());
  EXPECT_EQ(query("dead.test"), "dead.test");
  env_.frame().advance(upload_stat::kCycleMs);
  EXPECT_EQ(env_.statistics().reports.size(), 2u);
  env_.frame().advance(upload_stat::kCycleMs);
  EXPECT_EQ(env_.statistics().reports.size(), 2u) << "nothing new to report";
}

TEST_F(UploadStat, QueriesFromAnotherThreadReadThePublishedData) {
  ASSERT_NO_FATAL_FAILURE(cycle({{"a.test", 0, 40}, {"b.test", 1, 90}}));
  std::string answer;
  std::thread t([&] { stat_.QueryUploadStat("b.test", &answer); });
  t.join();
  EXPECT_EQ(answer, "a.test");
}

}  // namespace

}  // namespace cloudtally
