// The ping manager's thread with scripted probes (no packet is sent): how it
// condenses round-trip times, runs its groups and traces, and ends. Its
// messages reach a receiver through the framework's real frame; the pauses
// between echoes are set to 0 so that a job runs at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloudtally/frame_env_test_util.h"
#include "cloudtally/message_recorder_test_util.h"
#include "cloudtally/ping_manager.h"
#include "tests/kit/eventually.h"

namespace cloudtally {

namespace {

using cloudtally_test::message_recorder;

TEST(PingSummary, Table) {
  struct row {
    const char* name;
    std::vector<int> samples;
    int groups;
    int value;
  } rows[] = {
      {"5 groups, all answered: the mean", {10, 20, 30, 40, 51}, 5, 30},
      {"6 groups, all answered: without one highest and one lowest",
       {10, 20, 30, 40, 50, 1000},
       6,
       35},
      {"16 groups, 12 answered",
       {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, -1, -1, -1, -1},
       16,
       -1},
      {"16 groups, 13 answered: 13/16 > 0.8",
       {1, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 99, -1, -1, -1},
       16,
       10},
      {"10 groups, 9 answered: too few groups for the ratio",
       {5, 5, 5, 5, 5, 5, 5, 5, 5, -1},
       10,
       -1},
      {"1 group, answered", {7}, 1, 7},
      {"1 group, silent", {-1}, 1, -1},
      {"divisions truncate", {1, 2}, 2, 1},
      {"no samples", {}, 3, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ping_manager::Summarize(r.samples, r.groups), r.value);
  }
}

// What a scripted probe was asked.
struct echo_call {
  std::string address;
  int timeout_ms;
  int ttl;
};

// The answers of a scripted probe: echo -> (result, rtt, reply address).
struct echo_answer {
  int result = 1;
  int rtt_ms = -1;
  std::string reply_address;
};

struct probe_script {
  std::mutex lock;
  std::vector<echo_call> calls;  // guarded by lock
  std::function<echo_answer(const echo_call&, platform::event* stop)> answer;
  bool init_result = true;
  std::atomic<int> probes_alive{0};

  std::vector<echo_call> taken() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
};

class scripted_probe : public echo_probe {
 public:
  explicit scripted_probe(probe_script* s) : script_(s) {
    ++script_->probes_alive;
  }
  ~scripted_probe() override { --script_->probes_alive; }
  bool Init(platform::event* stop) override {
    stop_ = stop;
    return script_->init_result;
  }
  int Echo(const std::string& address, int timeout_ms, int ttl) override {
    const echo_call call{address, timeout_ms, ttl};
    {
      std::lock_guard<std::mutex> g(script_->lock);
      script_->calls.push_back(call);
    }
    const echo_answer a = script_->answer(call, stop_);
    if (a.result != 1)
      return a.result;
    rtt_ = a.rtt_ms;
    reply_ = a.reply_address;
    return 1;
  }
  int rtt_ms() const override { return rtt_; }
  std::string reply_address() const override { return reply_; }

 private:
  probe_script* script_;
  platform::event* stop_ = nullptr;
  int rtt_ = -1;
  std::string reply_;
};

class PingManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One pass per test: the thread sleeps until it is stopped.
    env_.settings().set_number("cloudtally", "ping_group_interval", 3600000);
  }
  // A manager, not started yet: the test queues its job first, since a
  // pass that finds nothing queued sleeps "ping_group_interval" before the
  // next one.
  std::unique_ptr<ping_manager> make_manager() {
    ping_pacing none{0, 0, 0, 0};
    return std::make_unique<ping_manager>(
        &sender_, [this] { return std::make_unique<scripted_probe>(&script_); },
        none);
  }

  cloudtally_test::frame_env env_;
  message_recorder recorder_;
  plugin_client::asyn_message_sender sender_{&recorder_};
  probe_script script_;
};

TEST_F(PingManagerTest, GroupsAndTheirSummary) {
  struct row {
    const char* name;
    int64_t group_count;  // the setting; -1: not set (15)
    int echoes_per_address;
    int value;  // of the answering address
  } rows[] = {
      {"ping_group_count 0: one group", 0, 1, 100},
      {"ping_group_count 4: five groups, the mean", 4, 5, 28},
      {"ping_group_count 5: six groups, without extremes", 5, 6, 10},
      {"unset: sixteen groups", -1, 16, 10},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    env_.settings().set_number("cloudtally", "ping_group_count",
                               r.group_count < 0 ? 15 : r.group_count);
    {
      std::lock_guard<std::mutex> g(script_.lock);
      script_.calls.clear();
    }
    int n = 0;
    script_.answer = [&n](const echo_call& c, platform::event*) {
      echo_answer a;
      if (c.address == "192.0.2.1")
        a.rtt_ms = n++ == 0 ? 100 : 10;  // 100, then 10s
      else if (c.address == "192.0.2.3")
        a.result = 0;  // every echo an error: no samples
      return a;        // 192.0.2.2: silent (raw mode): -1 samples
    };
    const size_t before = recorder_.count(kPingFinishedMessage);
    auto m = make_manager();
    m->RequestPing({"192.0.2.1", "192.0.2.2", "192.0.2.3", ""}, 1000);
    m->start();
    ASSERT_TRUE(recorder_.wait_for(kPingFinishedMessage, before + 1));
    const std::vector<echo_call> calls = script_.taken();
    EXPECT_EQ(calls.size(), static_cast<size_t>(3 * r.echoes_per_address));
    const char* const order[] = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].ttl, 0);
      // One echo to every address per group, in ascending order.
      EXPECT_EQ(calls[i].address, order[i % 3]);
    }
    const ping_summary s = m->GetPingSummary();
    EXPECT_EQ(s, (ping_summary{{"192.0.2.1", r.value}, {"192.0.2.2", -1}}));
  }
}

TEST_F(PingManagerTest, TimeOutIsAtLeastOneSecond) {
  env_.settings().set_number("cloudtally", "ping_group_count", 0);
  script_.answer = [](const echo_call&, platform::event*) {
    return echo_answer{1, 5, ""};
  };
  auto m = make_manager();
  m->RequestPing({"192.0.2.1"}, 200);
  m->start();
  ASSERT_TRUE(recorder_.wait_for(kPingFinishedMessage, 1));
  m.reset();
  m = make_manager();
  m->RequestPing({"192.0.2.1"}, 1500);
  m->start();
  ASSERT_TRUE(recorder_.wait_for(kPingFinishedMessage, 2));
  const std::vector<echo_call> calls = script_.taken();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].timeout_ms, 1000);
  EXPECT_EQ(calls[1].timeout_ms, 1500);
}

TEST_F(PingManagerTest, Traces) {
  // Hops answer from 10.0.<ttl>.1; the destination answers at its TTL.
  struct row {
    const char* name;
    int64_t limit;
    int destination_ttl;        // 0: never
    std::vector<int> recorded;  // TTLs with a hop
    int echoes;
  } rows[] = {
      {"destination at TTL 2: one hop", 128, 2, {2}, 1},
      {"never reached: every TTL up to the limit", 6, 0, {2, 3, 4, 5, 6}, 5},
      {"a limit below 2 probes nothing", 1, 0, {}, 0},
      {"a limit above 255 stops at 255", 300, 0, {}, 254},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    env_.settings().set_number("cloudtally", "tracert_ttl_limit", r.limit);
    {
      std::lock_guard<std::mutex> g(script_.lock);
      script_.calls.clear();
    }
    script_.answer = [&](const echo_call& c, platform::event*) {
      if (c.ttl == 3)
        return echo_answer{1, -1, ""};  // timed out: recorded without address
      if (c.ttl == 4)
        return echo_answer{0, 0, ""};  // an error: not recorded
      if (r.destination_ttl == c.ttl)
        return echo_answer{1, 7, c.address};
      return echo_answer{1, c.ttl, "10.0." + std::to_string(c.ttl) + ".1"};
    };
    const size_t before = recorder_.count(kTraceFinishedMessage);
    auto m = make_manager();
    m->RequestTrace({"198.51.100.9", ""}, 1000);
    m->start();
    ASSERT_TRUE(recorder_.wait_for(kTraceFinishedMessage, before + 1));
    EXPECT_EQ(script_.taken().size(), static_cast<size_t>(r.echoes));
    const trace_results results = m->GetTraceResults();
    std::vector<int> recorded;
    if (results.count("198.51.100.9")) {
      for (const auto& [ttl, hop] : results.at("198.51.100.9")) {
        recorded.push_back(ttl);
        EXPECT_EQ(hop.ttl, ttl);
        if (ttl == 3) {
          EXPECT_EQ(hop, (trace_hop{3, -1, ""}));
        } else if (ttl == r.destination_ttl) {
          EXPECT_EQ(hop, (trace_hop{ttl, 7, "198.51.100.9"}));
        } else {
          EXPECT_EQ(
              hop, (trace_hop{ttl, ttl, "10.0." + std::to_string(ttl) + ".1"}));
        }
      }
    }
    std::vector<int> expected = r.recorded;
    std::erase(expected, 4);
    if (r.limit == 300) {
      expected.clear();
      for (int t = 2; t <= 255; ++t)
        if (t != 4)
          expected.push_back(t);
    }
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(results.size(), r.echoes ? 1u : 0u);  // "" is never traced
  }
}

TEST_F(PingManagerTest, DestructionEndsAPendingEchoAndJoins) {
  env_.settings().set_number("cloudtally", "ping_group_count", 0);
  platform::event in_echo(platform::event::manual_reset);
  std::atomic<int> stopped_echoes{0};
  script_.answer = [&](const echo_call&, platform::event* stop) {
    in_echo.set();
    // As a real echo: wait for an answer that never comes, watching stop.
    if (stop->wait(test_kit::kWaitMs)) {
      ++stopped_echoes;
      return echo_answer{-1, -1, ""};
    }
    return echo_answer{0, -1, ""};
  };
  auto m = make_manager();
  m->RequestPing({"192.0.2.1", "192.0.2.2"}, 1000);
  m->start();
  ASSERT_TRUE(in_echo.wait(test_kit::kWaitMs));
  m.reset();  // returns once the thread has ended
  EXPECT_EQ(stopped_echoes, 1);
  EXPECT_EQ(script_.taken().size(), 1u);  // no echo after the stop
  EXPECT_EQ(script_.probes_alive, 0);     // the thread deleted its probe
  env_.on_frame([] {});
  EXPECT_EQ(recorder_.count(kPingFinishedMessage), 0u);
}

TEST_F(PingManagerTest, NoProbeNoJobs) {
  script_.init_result = false;
  script_.answer = [](const echo_call&, platform::event*) {
    return echo_answer{};
  };
  auto m = make_manager();
  m->RequestPing({"192.0.2.1"}, 1000);
  m->RequestTrace({"192.0.2.1"}, 1000);
  m->start();
  // The thread ends at once, its jobs never run.
  ASSERT_TRUE(test_kit::eventually([&] { return m->is_stopped(); }));
  EXPECT_TRUE(script_.taken().empty());
  EXPECT_EQ(script_.probes_alive, 0);
}

}  // namespace

}  // namespace cloudtally
