// The push channel on the real frame against the test cloud: the allot,
// the long-polling connection over TLS, the acknowledgements, and messages
// queued through the cloud's control API reaching the engine (a notice
// fetch through io_thread, a ping of the dispatcher).
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/cmd/json_reader.h"
#include "common/com_utility/setting_view.h"
#include "engine/core/worker_threads.h"
#include "engine/network/io_thread.h"
#include "engine/network/io_thread_links.h"
#include "engine/push/mpp_connect_mgr.h"
#include "engine/push/push_msg_mpp_handlers.h"
#include "engine/push/push_request_posters.h"
#include "engine/test/neutral_io_thread_links.h"
#include "platform/config/service_ini.h"
#include "tests/cloud_server/testing/json_fields.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

using json = nlohmann::json;

// io_thread hands the channel's messages to the manager, and the notice
// fetch of message 136 to this recorder.
class channel_io_links : public engine_test::neutral_io_thread_links {
 public:
  explicit channel_io_links(mpp_connect_mgr* mgr) : mgr_(mgr) {}
  bool transfer_message(uint32_t code, uintptr_t first, void* p) override {
    return mgr_->on_request_message(code, first, p);
  }
  void discard_payload(uint32_t code, uintptr_t first, void* p) override {
    discard_push_message(code, first, p);
  }
  bool has_notifications() override { return true; }
  void notifications_fetch(const std::string& type,
                           int32_t number,
                           bool) override {
    std::lock_guard lock(mutex_);
    fetched_.push_back(type + " " + std::to_string(number));
  }
  std::vector<std::string> fetched() {
    std::lock_guard lock(mutex_);
    return fetched_;
  }

 private:
  mpp_connect_mgr* const mgr_;
  std::mutex mutex_;
  std::vector<std::string> fetched_;
};

// Runs a function on the sync thread and waits for it.
class call_task : public WaitableTask {
 public:
  explicit call_task(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

void on_sync(std::function<void()> fn) {
  ASSERT_TRUE(sync_thread::RunWaitableTask(
      FROM_HERE, std::make_unique<call_task>(std::move(fn))));
}

// Real posting; the retry timers are only counted, so no test waits seconds
// and none leaves a timer armed behind it.
class channel_links : public push_links {
 public:
  bool post_message(uint32_t code, uintptr_t first, void* payload) override {
    return SUCCEEDED(io_thread::PostMessage(code, first, payload));
  }
  bool post_task(platform::closure task) override {
    return sync_thread::PostTask(FROM_HERE, std::move(task));
  }
  void start_timer(push_timer, uint32_t, platform::closure) override {
    ++timers_started;
  }
  bool timer_running(push_timer) override { return false; }
  void release_timers() override {}
  uint64_t user_id() override { return user.load(); }
  std::string session() override { return std::string("\x0a\xbc", 2); }
  void ping_now() override { ++pings; }
  std::atomic<uint64_t> user{0};
  std::atomic<int> pings{0};
  std::atomic<int> timers_started{0};
};

class PushChannelCloud : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    platform::set_service_ini_path(std::string(std::getenv("ZEMBRA_BIN_DIR")) +
                                   "/service.ini");
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
    setting_view::set_int64(s, setting_name::kPlexa, "https_port",
                            cloud_.https_port());
    setting_view::set_string(s, setting_name::kPlexa, "push_allot_server",
                             "127.0.0.1");
    setting_view::set_int64(s, setting_name::kPlexa, "push_allot_port",
                            cloud_.http_port());
    frame_client::set_proxy_info_for_testing(frame_client::proxy_info());
    const auto seeded =
        cloud_.control("POST", "/ctl/seed",
                       R"({"accounts":[{"name":"pam","password":"pw"}]})");
    ASSERT_EQ(seeded.status, 200) << seeded.body;
    links_.user = cloud_testing::json_number(seeded.body, "user_id");
    set_io_thread_links(&io_links_);
    on_frame([&] {
      io_ = std::make_unique<io_thread>();
      io_->start(nullptr);
      mgr_.start();
    });
    ASSERT_TRUE(start_engine_threads());
  }
  void TearDown() override {
    io_thread::SendMessage(113, nullptr, 0);
    on_frame([&] { mgr_.stop(); });
    stop_engine_threads();
    on_frame([&] { io_.reset(); });
    set_io_thread_links(nullptr);
    platform::set_service_ini_path(std::string());
    hosted_frame::TearDown();
  }

  void push(const std::string& fields) {
    const auto r =
        cloud_.control("POST", "/ctl/push",
                       "{\"user_id\":" + std::to_string(links_.user.load()) +
                           "," + fields + "}");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The paths of the logged requests, in order, or "listener path".
  std::vector<std::string> paths(bool with_listener = false) {
    std::vector<std::string> out;
    const json j = read_json(cloud_.control("GET", "/ctl/log").body);
    if (!j.is_object() || !j.contains("entries"))
      return out;
    for (const auto& e : j["entries"]) {
      std::string t = e.value("target", std::string());
      t = t.substr(0, t.find('?'));
      out.push_back(with_listener ? e.value("listener", std::string()) + " " + t
                                  : t);
    }
    return out;
  }
  bool fetched(const std::string& what) {
    for (const auto& f : io_links_.fetched())
      if (f == what)
        return true;
    return false;
  }
  size_t count(const std::vector<std::string>& v, const std::string& p) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), p));
  }

  cloud_testing::test_cloud cloud_;
  channel_links links_;
  mpp_connect_mgr mgr_{&links_};
  channel_io_links io_links_{&mgr_};
  std::unique_ptr<io_thread> io_;
};

TEST_F(PushChannelCloud, PushedMessagesReachTheEngine) {
  // Queued before the channel opens, so that the first connection carries
  // all three: a change from another client, one of this client's own and
  // a notice. Each is acknowledged, and only then does the next connection
  // go out.
  push(R"("type":1,"sid":"ffff")");
  push(R"("type":1,"sid":"0ABC")");
  push(R"("type":35000,"m_url":"zembra://activity?id=42&from=push")");
  post_push_allot_request();
  ASSERT_TRUE(test_kit::eventually([&] { return fetched("activity 42"); }));
  ASSERT_TRUE(test_kit::eventually([&] {
    const auto p = paths();
    return count(p, "/ack.do") == 3 && count(p, "/buildconnection.do") >= 1;
  }));
  EXPECT_TRUE(test_kit::eventually([&] { return links_.pings.load() == 1; }));

  // Log order: allot, the connection that delivered, three acknowledgements;
  // the next connection is held open and logged only when it is answered.
  push(R"("type":1,"sid":"")");
  ASSERT_TRUE(
      test_kit::eventually([&] { return count(paths(), "/ack.do") == 4; }));
  const auto p = paths();
  ASSERT_GE(p.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(p.begin(), p.begin() + 7),
            (std::vector<std::string>{"/allot.do", "/buildconnection.do",
                                      "/ack.do", "/ack.do", "/ack.do",
                                      "/buildconnection.do", "/ack.do"}));
  // Only the connection carries the channel's token: it alone goes over TLS.
  const auto q = paths(true);
  EXPECT_EQ(
      std::vector<std::string>(q.begin(), q.begin() + 3),
      (std::vector<std::string>{"http /allot.do", "https /buildconnection.do",
                                "http /ack.do"}));
  EXPECT_TRUE(test_kit::eventually([&] { return links_.pings.load() == 2; }));
  EXPECT_EQ(io_links_.fetched(), std::vector<std::string>{"activity 42"});
}

TEST_F(PushChannelCloud, TypeSevenKeepsTheConnection) {
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/buildconnection.do"},)"
                            R"("action":"push_type","type":7})"),
            0)
      << cloud_.last_error();
  // Queued first: the "nothing yet" answer and the message follow each
  // other at once on the one connection.
  push(R"("type":35000,"m_url":"zembra://activity?id=7&a")");
  post_push_allot_request();
  ASSERT_TRUE(test_kit::eventually([&] { return fetched("activity 7"); }));
  ASSERT_TRUE(
      test_kit::eventually([&] { return count(paths(), "/ack.do") == 1; }));
  // One connection carried the "nothing yet" answer and then the message.
  const auto p = paths();
  EXPECT_EQ(std::vector<std::string>(p.begin(), p.begin() + 3),
            (std::vector<std::string>{"/allot.do", "/buildconnection.do",
                                      "/ack.do"}));
  const json rules = read_json(cloud_.control("GET", "/ctl/rules").body);
  ASSERT_EQ(rules["rules"].size(), 1u);
  EXPECT_EQ(rules["rules"][0].value("applied", 0), 1) << "type 7 was sent";
  int failures = -1;
  on_sync([&] { failures = mgr_.connect_failures(); });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(links_.timers_started.load(), 0);
}

TEST_F(PushChannelCloud, ConnectFailureTypeCountsAsFailure) {
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/buildconnection.do"},)"
                            R"("action":"push_type","type":3})"),
            0)
      << cloud_.last_error();
  post_push_allot_request();
  ASSERT_TRUE(
      test_kit::eventually([&] { return links_.timers_started.load() == 1; }));
  int failures = 0;
  on_sync([&] { failures = mgr_.connect_failures(); });
  EXPECT_EQ(failures, 1);
}

// The allot reply names a host and a token: a reply of 100 KB is no allot
// reply, however well-formed. It fails the allot (the timer of its retry
// starts) and no connection follows.
TEST_F(PushChannelCloud, AnOversizedAllotReplyFails) {
  const std::string padded =
      R"({"code":0,"host":"127.0.0.1:)" + std::to_string(cloud_.http_port()) +
      R"(","token":"t")" + std::string(100000, ' ') + "}";
  ASSERT_NE(cloud_.add_rule(
                R"({"match":{"path":"/allot.do"},"action":"status","http":200,)"
                R"("body":)" +
                nlohmann::json(padded).dump() + "}"),
            0)
      << cloud_.last_error();
  post_push_allot_request();
  ASSERT_TRUE(
      test_kit::eventually([&] { return links_.timers_started.load() == 1; }));
  EXPECT_EQ(count(paths(), "/buildconnection.do"), 0u);
  EXPECT_EQ(count(paths(), "/allot.do"), 1u);
}

}  // namespace

}  // namespace engine
