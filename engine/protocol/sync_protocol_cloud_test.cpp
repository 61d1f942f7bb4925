// Sync commands through the real frame client and the real frame
// (surfload.so with framework.so) to the test cloud, over HTTP and over
// HTTPS: the test cloud reads the client's frames with its own codec and
// answers with its own, and its frame-level faults reach the handlers as the
// codes they should.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "engine/core/worker_threads.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/protocol_agent_handler.h"
#include "engine/protocol/sync_protocol_test_util.h"
#include "engine/test/module_cloud.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

using protocol_test::agent_router;
using protocol_test::table_handler;
using protocol_test::text_reply;

const char kKeyHex[] = "30313233343536373839616263646566";

class sync_protocol_cloud_barrier_task : public WaitableTask {
 public:
  void Run() override {}
};

class SyncProtocolCloud : public frame_client::frame_client_test::hosted_frame,
                          public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    ASSERT_TRUE(engine_test::start_cloud_for_module(cloud_));
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    setting_view::set_int64(s, setting_name::kPlexa, "port",
                            cloud_.http_port());
    setting_view::set_int64(s, setting_name::kPlexa, "allow_plain_http",
                            GetParam() ? 0 : 1);
    on_frame([&] {
      agents_ = std::make_unique<protocol_agents>();
      router_ = std::make_unique<agent_router>(agents_.get());
    });
    io_thread::set_instance_handler(router_.get());
    ASSERT_TRUE(start_engine_threads());
  }
  void TearDown() override {
    stop_engine_threads();
    io_thread::set_instance_handler(nullptr);
    on_frame([&] {
      router_.reset();
      agents_.reset();
    });
    handlers_.clear();
    set_frame_key("");
    dll_factory::peer_id_text_release();
    hosted_frame::TearDown();
  }
  // A handler of the row `name`, kept until the agents are gone.
  table_handler* make_handler(const char* name) {
    handlers_.push_back(
        std::make_unique<table_handler>(*find_sync_handler_spec(name)));
    return handlers_.back().get();
  }
  // Sends command `number` through `h` and waits for its next report.
  protocol_test::report exchange(table_handler* h, uint8_t number) {
    const size_t before = h->reports().size();
    bool sent = false;
    // Kinds 7 and 8 are handled on the frame thread: start them there too.
    on_frame([&] { sent = h->send(number, std::string(40, 'b')); });
    EXPECT_TRUE(sent);
    EXPECT_TRUE(
        test_kit::eventually([&] { return h->reports().size() > before; }));
    const auto reports = h->reports();
    return reports.size() > before ? reports[before] : protocol_test::report();
  }

  // The connection numbers of the sync commands the cloud has logged, in
  // order (0 for a record without one).
  std::vector<uint64_t> command_connections() {
    std::vector<uint64_t> out;
    const nlohmann::json log = nlohmann::json::parse(
        cloud_.control("GET", "/ctl/log?since=0").body);
    for (const auto& e : log["entries"]) {
      if (e.value("target", "") == "/?protocoltype=0&type=1")
        out.push_back(e.value("connection", uint64_t{0}));
    }
    return out;
  }

  cloud_testing::test_cloud cloud_;
  std::unique_ptr<protocol_agents> agents_;
  std::unique_ptr<agent_router> router_;
  std::vector<std::unique_ptr<table_handler>> handlers_;
};

// Bodies that are no command's fields (forty 'b's) get the error frame.
TEST_P(SyncProtocolCloud, MalformedBodiesAnswerTheErrorFrame) {
  set_frame_release_id(0x0BADF00D);
  struct row {
    const char* handler;
    uint8_t number;
    int32_t status_code;
  } const rows[] = {
      {"cmd_plexa_ping_handler", 5, 122},      // handled on the sync thread
      {"cmd_plexa_authcode_handler", 4, 143},  // on the frame thread
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.handler);
    table_handler* h = make_handler(r.handler);
    const protocol_test::report got = exchange(h, r.number);
    EXPECT_EQ(got.raw, 0);
    EXPECT_EQ(got.status, 1) << "the error frame's status";
    EXPECT_EQ(got.code, r.status_code);
    // The reply echoed the request's sequence and release id.
    ASSERT_EQ(got.raw, 0);
    on_frame([&] {
      std::unique_ptr<ssr_command> reply(h->block()->command->create_reply());
      try {
        reply->decode(reinterpret_cast<const char*>(h->block()->reply.get()),
                      h->block()->reply_length);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      EXPECT_EQ(reply->sequence(), h->block()->command->sequence());
      EXPECT_EQ(reply->number(), r.number + 100);
    });
    EXPECT_EQ(frame_release_id(), 0x0BADF00Du);
  }
}

TEST_P(SyncProtocolCloud, FrameFaultsReachTheHandlerAsTheirCodes) {
  struct row {
    std::string rule;
    bool key;
    int32_t raw;
  } const rows[] = {
      {R"({"match":{"sync_cmd":5},"action":"sync_bad_number"})", false, 104},
      {R"({"action":"sync_bad_length","delta":-1})", false, 104},
      {R"({"action":"sync_bad_length","delta":1})", false, 104},
      {R"({"action":"sync_encrypt_flag"})", false, 104},
      {R"({"action":"sync_bad_gzip_crc"})", false, 104},
      {std::string(R"({"action":"wrong_crc","key":")") + kKeyHex + "\"}", true,
       105},
      // With the same key a correct enciphered reply reads.
      {std::string(R"({"action":"sync_encrypt_flag","key":")") + kKeyHex +
           "\"}",
       true, 0},
      {R"({"match":{"sync_cmd":5},"action":"status","http":500})", false, 14},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.rule);
    ASSERT_TRUE(cloud_.clear_rules());
    ASSERT_NE(cloud_.add_rule(r.rule), 0) << cloud_.last_error();
    set_frame_key(r.key ? "0123456789abcdef" : "");
    EXPECT_EQ(exchange(make_handler("cmd_plexa_ping_handler"), 5).raw, r.raw);
  }
}

TEST_P(SyncProtocolCloud, ACancelledExchangeLeavesTheAgentReady) {
  ASSERT_NE(
      cloud_.add_rule(R"({"match":{"sync_cmd":5},"action":"drop","times":1})"),
      0);
  table_handler* h = make_handler("cmd_plexa_ping_handler");
  on_frame([&] { EXPECT_TRUE(h->send(5)); });
  // The server holds the request unanswered; the handler gives up on it.
  ASSERT_TRUE(cloud_.wait_for_log("/?protocoltype=0&type=1"));
  on_frame([&] { h->cancel(); });
  on_frame([&] { EXPECT_FALSE(agents_->agent(2)->carrying()); });
  ASSERT_TRUE(sync_thread::RunWaitableTask(
      FROM_HERE, std::make_unique<sync_protocol_cloud_barrier_task>()));
  EXPECT_TRUE(h->reports().empty());
  // The same handler and agent carry the next command to its answer.
  const protocol_test::report next = exchange(h, 5);
  EXPECT_EQ(next.raw, 0);
  EXPECT_EQ(next.status, 1);
}

// An agent's commands go one after another on the connection it keeps:
// the cloud accepts one connection for all of them.
TEST_P(SyncProtocolCloud, AnAgentsCommandsShareOneConnection) {
  table_handler* h = make_handler("cmd_plexa_ping_handler");
  for (int i = 0; i < 4; ++i) {
    const protocol_test::report got = exchange(h, 5);
    EXPECT_EQ(got.raw, 0) << i;
    EXPECT_EQ(got.status, 1) << i;
  }
  const std::vector<uint64_t> connections = command_connections();
  ASSERT_EQ(connections.size(), 4u);
  EXPECT_NE(connections[0], 0u);
  EXPECT_EQ(std::set<uint64_t>(connections.begin(), connections.end()).size(),
            1u);
}

// The cloud closes the kept connection without answering (as a server does
// with an idle one): the command goes once more on a new connection, and
// only once; a command on a new connection that meets the same is not sent
// again.
TEST_P(SyncProtocolCloud, AClosedKeptConnectionIsTriedOnceMoreOnANewOne) {
  struct row {
    const char* what;
    bool kept;    // a command answered before, so the connection is kept
    int times;    // the next attempts the cloud closes unanswered
    int32_t raw;  // the outcome
    size_t attempts;
  } const rows[] = {
      {"stale once: answered on the retry", true, 1, 0, 2},
      {"closed twice: the retry's failure is the command's", true, 2, 14, 2},
      {"a new connection is not tried again", false, 1, 14, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(cloud_.clear_rules());
    table_handler* h = make_handler("cmd_plexa_ping_handler");
    if (r.kept) {
      ASSERT_EQ(exchange(h, 5).raw, 0);
    } else {
      // A time-out leaves the agent without a connection.
      on_frame([&] { agents_->agent(2)->reset(); });
    }
    const std::vector<uint64_t> before = command_connections();
    ASSERT_NE(cloud_.add_rule(std::string(R"({"match":{"sync_cmd":5},)") +
                              R"("action":"close","when":"before_headers",)" +
                              R"("times":)" + std::to_string(r.times) + "}"),
              0)
        << cloud_.last_error();
    EXPECT_EQ(exchange(h, 5).raw, r.raw);
    const std::vector<uint64_t> all = command_connections();
    ASSERT_EQ(all.size(), before.size() + r.attempts);
    if (r.kept) {
      EXPECT_EQ(all[before.size()], before.back()) << "the kept connection";
      EXPECT_NE(all.back(), before.back()) << "the retry's own";
    }
  }
  // Answered again once the rules are spent, on a kept connection.
  ASSERT_TRUE(cloud_.clear_rules());
  table_handler* h = make_handler("cmd_plexa_ping_handler");
  EXPECT_EQ(exchange(h, 5).raw, 0);
  EXPECT_EQ(exchange(h, 5).raw, 0);
  const std::vector<uint64_t> all = command_connections();
  EXPECT_EQ(all[all.size() - 1], all[all.size() - 2]);
}

INSTANTIATE_TEST_SUITE_P(Carriage,
                         SyncProtocolCloud,
                         ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "Https" : "Http";
                         });

}  // namespace

}  // namespace engine
