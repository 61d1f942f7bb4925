// The network command object on the real frame against the test cloud: the
// sync-server commands posted from the sync thread travel through its
// message table to its agents, and its keep-alive ping through its own
// agent: a log-in by token, a ping and a tree request, each answered from
// the cloud's state.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/sync_commands_test_util.h"
#include "engine/test/module_cloud.h"
#include "tests/cloud_server/testing/json_fields.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"

namespace engine {

void set_cloud_test_account(uint64_t user_id, const std::string& session);

namespace {

using namespace sync_commands_test;
using cloud_testing::json_number;
using cloud_testing::json_text;

class IoThreadCloud : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    ASSERT_TRUE(engine_test::start_cloud_for_module(cloud_));
    sync_command_links links;
    links.dispatcher = &heard_;
    links.updates = &heard_;
    links.usb_import = &heard_;
    links.channel = [] { return std::string("10001"); };
    set_sync_command_links(links);
    set_frame_account_id(0);
    on_frame([&] {
      io_ = std::make_unique<io_thread>();
      io_->start(nullptr);
    });
    // The sync thread's start hook opens io_thread's message entry.
    ASSERT_TRUE(start_engine_threads());
    ASSERT_NE(io_thread::message_entry(), nullptr);
  }
  void TearDown() override {
    io_thread::SendMessage(113, nullptr, 0);  // stop, as the dispatcher does
    stop_engine_threads();
    on_frame([&] { io_.reset(); });
    set_sync_command_links({});
    set_frame_account_id(0);
    dll_factory::peer_id_text_release();
    hosted_frame::TearDown();
  }
  static void on_sync(std::function<void()> fn) {
    ASSERT_TRUE(engine_test::run_on_sync_thread(std::move(fn)));
  }
  recorder::event exchange(const std::function<void()>& start) {
    return exchange_on_sync(heard_, start);
  }

  cloud_testing::test_cloud cloud_;
  std::unique_ptr<io_thread> io_;
  recorder heard_;
  cmd_plexa_login_by_token_hadler login_;
  cmd_plexa_get_tree_handler tree_;
  cmd_plexa_ping_handler ping_;
};

TEST_F(IoThreadCloud, LogInByTokenThenPingAndTree) {
  const auto seeded = cloud_.control(
      "POST", "/ctl/seed", R"({"accounts":[{"name":"ann","password":"pw"}]})");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  const uint64_t user = json_number(seeded.body, "user_id");
  const std::string token =
      json_text(cloud_
                    .control("POST", "/ctl/access_token",
                             "{\"user_id\":" + std::to_string(user) + "}")
                    .body,
                "token");
  ASSERT_FALSE(token.empty());

  recorder::event e = exchange([&] { login_.start(token, 0); });
  ASSERT_EQ(e.what, "login");
  ASSERT_EQ(e.code, 0) << e.detail;
  EXPECT_EQ(frame_account_id(), user);
  const std::string session = heard_.get(&recorder::session);
  ASSERT_EQ(session.size(), 16u);

  e = exchange([&] { ping_.start(session, {{0, 1}}); });
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.detail, "0.0.0.0 /");

  e = exchange([&] { tree_.enqueue(session, u"/", 0, 0, u"", 0, 0); });
  EXPECT_EQ(e.code, 0) << e.detail;
  EXPECT_EQ(heard_.get(&recorder::tree),
            "mode 0 names http://127.0.0.1:5630/gcid2? | 0 '' rejected 0")
      << "an empty cloud: no entries";

  // The keep-alive ping goes out on io_thread's own agent with the
  // process-wide session; whatever comes back ends it.
  set_cloud_test_account(user, session);
  on_frame([&] {
    io_->send_noreply_ping();
    EXPECT_TRUE(io_->ping_in_flight());
  });
  EXPECT_TRUE(test_kit::eventually([&] {
    bool in_flight = true;
    on_frame([&] { in_flight = io_->ping_in_flight(); });
    return !in_flight;
  }));
  set_cloud_test_account(0, std::string());
}

}  // namespace

}  // namespace engine
