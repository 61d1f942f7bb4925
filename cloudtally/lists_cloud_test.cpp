// The two list fetches on the real host and frame (surfload.so with
// framework.so and the stand-in plugins from build/bin), against the test
// cloud and against a loopback listener that never answers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "cloudtally/ping_list_command.h"
#include "cloudtally/up_list_command.h"
#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/dll_factory/setting.h"
#include "platform/sync/event.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace cloudtally {

namespace {

using frame_client::frame_client_test::hosted_frame;
using frame_client::frame_client_test::kWait;
using frame_client::frame_client_test::loopback_listener;
using frame_client::frame_client_test::readable;

// Records what the handlers hand on; the event is set at each call.
class receiver : public up_list_receiver, public ping_list_receiver {
 public:
  void OnUpList(vcmd_get_up_list* c) override {
    if_switch = c->if_switch;
    up_list = c->up_list;
    done(0);
  }
  void OnUpListError(int32_t code) override { done(code); }
  void OnPingList(vcmd_get_ping_list* c) override {
    not_modified = c->not_modified;
    tasks = c->tasks;
    done(0);
  }
  void OnPingListError(int32_t code) override { done(code); }

  void done(int32_t c) {
    code = c;
    ++calls;
    event.set();
  }
  int calls = 0;
  int32_t code = -1;
  int32_t if_switch = -1;
  std::map<std::string, up_list_entry> up_list;
  bool not_modified = false;
  std::vector<ping_task> tasks;
  platform::event event{platform::event::auto_reset};
};

class ListsOnTheCloud : public hosted_frame {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(hosted_frame::SetUp());
    ping_list_last_modified().clear();
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
  }
  void TearDown() override {
    if (runner_) {
      on_frame([&] {
        up_.reset();
        ping_.reset();
      });
    }
    hosted_frame::TearDown();
  }
  const dll_factory::factory_services& services() const override {
    return dll_factory::kCloudtallyFactory;
  }
  // One fetch of each kind; the previous handler is deleted first, as the
  // owners do.
  void fetch_up_list(uint16_t port) {
    on_frame([&] {
      up_.reset();
      up_ = std::make_unique<vcmd_get_up_list_handler>("127.0.0.1", port,
                                                       &receiver_);
      up_->start();
    });
    ASSERT_TRUE(receiver_.event.wait(kWait));
  }
  void fetch_ping_list(uint16_t port) {
    on_frame([&] {
      ping_.reset();
      ping_ = std::make_unique<vcmd_get_ping_list_handler>("127.0.0.1", port,
                                                           &receiver_);
      ping_->start();
    });
    ASSERT_TRUE(receiver_.event.wait(kWait));
  }
  int64_t setting(const char* key) {
    return dll_factory::setting::GetInstance()->GetNumber("cloudtally", key, 0);
  }

  cloud_testing::test_cloud cloud_;
  receiver receiver_;
  std::unique_ptr<vcmd_get_up_list_handler> up_;      // frame thread
  std::unique_ptr<vcmd_get_ping_list_handler> ping_;  // frame thread
};

TEST_F(ListsOnTheCloud, BothListsDecoded) {
  ASSERT_NO_FATAL_FAILURE(fetch_up_list(cloud_.http_port()));
  EXPECT_EQ(receiver_.code, 0);
  EXPECT_EQ(receiver_.if_switch, 1);
  ASSERT_EQ(receiver_.up_list.size(), 2u);
  EXPECT_EQ(receiver_.up_list["127.0.0.1"].kind, 0);
  EXPECT_EQ(receiver_.up_list["localhost"].kind, 1);

  ASSERT_NO_FATAL_FAILURE(fetch_ping_list(cloud_.http_port()));
  EXPECT_EQ(receiver_.code, 0);
  EXPECT_FALSE(receiver_.not_modified);
  ASSERT_EQ(receiver_.tasks.size(), 1u);
  EXPECT_EQ(receiver_.tasks[0].ip_list,
            (std::set<std::string>{"127.0.0.1", "localhost"}));
  // Written by the decode into the host's settings.
  EXPECT_EQ(setting("deploy_stat_get_list_interval_time"), 300000);
  EXPECT_EQ(setting("ping_group_count"), 4);
  on_frame([] {
    EXPECT_EQ(ping_list_last_modified(), " Mon, 01 Jan 2024 00:00:00 GMT");
  });

  // The second fetch is conditional and finds the list unchanged.
  ASSERT_NO_FATAL_FAILURE(fetch_ping_list(cloud_.http_port()));
  EXPECT_EQ(receiver_.code, 0);
  EXPECT_TRUE(receiver_.not_modified);
  EXPECT_TRUE(receiver_.tasks.empty());

  // A changed list comes whole again.
  ASSERT_EQ(cloud_
                .control("POST", "/ctl/ping_list",
                         R"({"document":{"tasklist":[{"taskid":"2"}]}})")
                .status,
            200);
  ASSERT_NO_FATAL_FAILURE(fetch_ping_list(cloud_.http_port()));
  EXPECT_FALSE(receiver_.not_modified);
  ASSERT_EQ(receiver_.tasks.size(), 1u);
  EXPECT_EQ(receiver_.tasks[0].task_id, "2");
}

TEST_F(ListsOnTheCloud, FailuresAndTheirCodes) {
  // A body cut by the server: a receive failure.
  ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/ping.json"},)"
                            R"("action":"close","when":"after_bytes:5"})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(fetch_ping_list(cloud_.http_port()));
  EXPECT_EQ(receiver_.code, 103);

  // A 404 page is handed on and fails to decode; so does a page that is
  // not JSON; a server error number comes through as it is.
  ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/pc"},"action":"status",)"
                            R"("http":404,"body":"not here"})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(fetch_up_list(cloud_.http_port()));
  EXPECT_EQ(receiver_.code, 101);
  cloud_.control("POST", "/ctl/up_list", R"({"document":{"ERRNO":"7"}})");
  ASSERT_NO_FATAL_FAILURE(fetch_up_list(cloud_.http_port()));
  EXPECT_EQ(receiver_.code, 7);

  // Nothing listens: every other transport failure is 104.
  uint16_t closed_port = 0;
  {
    loopback_listener gone;
    closed_port = gone.port();
  }
  ASSERT_NO_FATAL_FAILURE(fetch_up_list(closed_port));
  EXPECT_EQ(receiver_.code, 104);
}

TEST_F(ListsOnTheCloud, TimeOutClosesTheConnection) {
  loopback_listener silent;
  on_frame([&] {
    ping_ = std::make_unique<vcmd_get_ping_list_handler>(
        "127.0.0.1", silent.port(), &receiver_);
    ping_->start();
  });
  const int peer = silent.accept_one();
  ASSERT_GE(peer, 0);
  // The request arrived; the 30-second timer fires (called as the frame
  // would call it).
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && readable(peer)) {
    const ssize_t n = ::recv(peer, buf, sizeof(buf), 0);
    if (n <= 0)
      break;
    request.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(request.rfind("GET /ping.json HTTP/1.1\r\n", 0), 0u);
  on_frame([&] { ping_->on_timer(vcmd_get_ping_list_handler::kTimeoutTimer); });
  ASSERT_TRUE(receiver_.event.wait(kWait));
  EXPECT_EQ(receiver_.code, 103);
  EXPECT_EQ(receiver_.calls, 1);
  // The handler closed its end: a late answer reaches nobody.
  ASSERT_TRUE(readable(peer));
  EXPECT_EQ(::recv(peer, buf, sizeof(buf), 0), 0);
  ::close(peer);
  on_frame([] {});
  EXPECT_EQ(receiver_.calls, 1);
}

}  // namespace

}  // namespace cloudtally
