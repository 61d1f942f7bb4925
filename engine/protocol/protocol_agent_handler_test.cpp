// The protocol agents on a manual clock: timers from the manual frame,
// sockets from a scripted frame whose completions the test delivers one at a
// time, and the real sync thread for the hand-over.
#include "engine/protocol/protocol_agent_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/asyn_io_frame/scripted_frame_test_util.h"
#include "common/dll_factory/BaseComFactory.h"
#include "engine/core/worker_threads.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/sync_protocol_test_util.h"
#include "engine/test/frame_env.h"

namespace engine {

namespace {

using namespace std::string_literals;
using protocol_test::agent_router;
using protocol_test::encode_frame;
using protocol_test::raw_command;
using protocol_test::report;
using protocol_test::table_handler;
namespace scripted = frame_client::scripted;

// Does nothing itself: waiting until it has passed through the sync thread's queue shows that the
// tasks posted ahead of it are done.
class barrier_task : public WaitableTask {
 public:
  void Run() override {}
};

// The name must be one the spec table holds, because the looked-up pointer is dereferenced as it
// comes.
const sync_handler_spec& spec_of(const char* handler) {
  return *find_sync_handler_spec(handler);
}

class ProtocolAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text has 16 characters, the length encode demands of a peer id. It must be set before a
    // command is built, since each command copies the peer id in its constructor.
    dll_factory::peer_id_text_set("PEERID0123456789");
    env_.settings().set_number("plexa", "allow_plain_http", 1);
    agents_ = std::make_unique<protocol_agents>("h", 9000);
    router_ = std::make_unique<agent_router>(agents_.get());
    // The router is in place before the threads start, so the first block sent already finds its
    // way to the agents.
    io_thread::set_instance_handler(router_.get());
    ASSERT_TRUE(start_engine_threads());
  }
  void TearDown() override {
    // The threads stop first, so no task still runs on the sync thread while the router and agents
    // go. The handler is unhooked before the router it points to is freed.
    stop_engine_threads();
    io_thread::set_instance_handler(nullptr);
    router_.reset();
    agents_.reset();
    scripted::queue().clear();
    dll_factory::peer_id_text_release();
  }
  // Everything posted to the sync thread before it has run.
  static void sync_barrier() {
    ASSERT_TRUE(sync_thread::RunWaitableTask(FROM_HERE,
                                             std::make_unique<barrier_task>()));
  }
  // Delivers the oldest socket completion, if any.
  static bool pump_one() {
    while (!scripted::queue().empty()) {
      platform::com_ptr<scripted::operation> o = scripted::queue().front();
      // Taken off the queue before delivery, because the completion may queue the next operation.
      // One without a sink is dropped and the loop goes on, so true means a completion really was
      // delivered.
      scripted::queue().pop_front();
      if (o->sink) {
        platform::com_ptr<IAsynIoOperationEvents> s(o->sink);
        s->OnComplete(o.get());
        return true;
      }
    }
    return false;
  }
  // Members are destroyed in reverse order: the router, which was given a raw pointer to the
  // agents, goes before them, and they go before the scripted sockets and the frame.
  engine_test::frame_env env_;
  scripted::frame sockets_;
  std::unique_ptr<protocol_agents> agents_;
  std::unique_ptr<agent_router> router_;
};

TEST_F(ProtocolAgent, EveryKindButUpdateEndsAtTheFirstTimerEvent) {
  const std::thread::id frame_thread = std::this_thread::get_id();
  for (const sync_handler_spec& spec : kSyncHandlerSpecs) {
    if (spec.kind == kUpdateKind)
      continue;
    // The kind 7 row runs twice, as 7 and as 8, to cover both kinds handled on the frame thread.
    // Any other row yields its own kind and -1, which is skipped.
    for (int32_t kind : {spec.kind, spec.kind == 7 ? 8 : -1}) {
      if (kind < 0)
        continue;
      SCOPED_TRACE(std::string(spec.handler) + " kind " + std::to_string(kind));
      table_handler h(spec);
      ASSERT_TRUE(h.send_as(kind, 5));
      env_.frame().run_until_idle();
      // The connection stays pending: no completion is delivered.
      env_.frame().advance(spec.timeout_ms - 1);
      // Without this wait, a report that came too early could still sit in the sync thread's queue
      // and the check below would miss it.
      sync_barrier();
      EXPECT_TRUE(h.reports().empty());
      env_.frame().advance(1);
      const bool inline_kind = kind == 7 || kind == 8;
      // Kinds 7 and 8 are checked with no barrier, which proves that the outcome arrived inside
      // advance on this thread.
      if (inline_kind) {
        ASSERT_EQ(h.reports().size(), 1u)
            << "handed over before advance returns";
        EXPECT_EQ(h.reports()[0].thread, frame_thread);
      } else {
        sync_barrier();
        ASSERT_EQ(h.reports().size(), 1u);
        EXPECT_NE(h.reports()[0].thread, frame_thread);
      }
      EXPECT_EQ(h.reports()[0].raw, 13);
      EXPECT_FALSE(h.busy());
      // The undelivered connect is still queued; it is dropped so that the next round starts with
      // an empty queue.
      scripted::queue().clear();
    }
  }
}

TEST_F(ProtocolAgent, UpdateSurvivesWhileBytesFlowAndEndsAfterItsSilence) {
  // A reply header that trickles in one byte at a time and never ends.
  const std::string head =
      "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(200, 'a');
  for (char c : head)
    sockets_.w().inbound.push_back(std::string(1, c));
  // The scripted header has 225 bytes (25 of text and 200 letters) and only 50 are delivered, so
  // the exchange can never finish with a reply.
  table_handler h(spec_of("cmd_plexa_update_handler"));
  ASSERT_TRUE(h.send(6));
  env_.frame().run_until_idle();
  ASSERT_TRUE(pump_one());  // connected: the request is written
  ASSERT_TRUE(pump_one());  // written: the first read is out
  // 50 bytes, one every 4 s: 200 s, forty timer events, no ending.
  for (int i = 0; i < 50; ++i) {
    env_.frame().advance(4000);
    ASSERT_TRUE(pump_one());
  }
  sync_barrier();
  EXPECT_TRUE(h.reports().empty());
  // Silent from t = 200 s: the event at 380 s is the first 180 s later.
  env_.frame().advance(179999);
  sync_barrier();
  EXPECT_TRUE(h.reports().empty());
  // Timer events come every 5 s. The one at 375 s sees 175 s of silence and is ignored; the one at
  // 380 s sees the full 180 s and ends the command.
  env_.frame().advance(1);
  sync_barrier();
  ASSERT_EQ(h.reports().size(), 1u);
  EXPECT_EQ(h.reports()[0].raw, 13);
  EXPECT_EQ(h.reports()[0].code, 13);
}

TEST_F(ProtocolAgent, ABusyAgentAnswersAtOnceAndKeepsItsExchange) {
  // Merge and adjust-merge share kind 11 and reply number 119.
  table_handler merge(spec_of("cmd_plexa_merge_account_handler"));
  table_handler adjust(spec_of("cmd_plexa_adjust_merge_account_handler"));
  // The body is a zero 16-bit status, the 32-bit length 5 and the text. The s suffix keeps the
  // zero bytes, at which a plain literal would end. With these 11 bytes the frame is 39 + 11 = 50
  // long.
  raw_command reply(119, "\x00\x00\x00\x00\x00\x05merge"s);
  const std::string frame = encode_frame(reply);
  sockets_.w().inbound = {"HTTP/1.1 200 OK\r\nContent-Length: " +
                          std::to_string(frame.size()) + "\r\n\r\n" + frame};
  ASSERT_TRUE(merge.send(19, "merge"));
  // Lets the agent take the merge block first, so that the adjust block meets a busy agent.
  env_.frame().run_until_idle();
  ASSERT_TRUE(adjust.send(19, "adjust"));
  env_.frame().run_until_idle();
  sync_barrier();
  ASSERT_EQ(adjust.reports().size(), 1u);
  EXPECT_EQ(adjust.reports()[0].raw, 14);
  // raw is the result the agent set, code what the handler reports for it: this handler turns 14
  // into 2, while the tree handler further down reports 14 unchanged.
  EXPECT_EQ(adjust.reports()[0].code, 2);
  EXPECT_TRUE(merge.reports().empty());

  while (pump_one()) {
  }
  sync_barrier();
  ASSERT_EQ(merge.reports().size(), 1u);
  EXPECT_EQ(merge.reports()[0].code, 0);
  EXPECT_EQ(merge.reports()[0].text, "merge");
  // Still one report after the running exchange has ended: the refused block was handed back once
  // and not again.
  EXPECT_EQ(adjust.reports().size(), 1u);
  // Only the first command went out.
  EXPECT_NE(sockets_.w().written.find("merge"), std::string::npos);
  EXPECT_EQ(sockets_.w().written.find("adjust"), std::string::npos);
}

TEST_F(ProtocolAgent, CancelGivesTheBlockBack) {
  table_handler h(spec_of("cmd_plexa_ping_handler"));
  ASSERT_TRUE(h.send(5));
  env_.frame().run_until_idle();
  EXPECT_TRUE(agents_->agent(2)->carrying());
  h.cancel();
  env_.frame().run_until_idle();
  EXPECT_FALSE(agents_->agent(2)->carrying());
  // Ending the command must also stop its repeating timer, or a later event would fire for a block
  // the agent no longer has.
  EXPECT_EQ(env_.frame().timer_count(), 0u);
  sync_barrier();
  // After its own cancel the handler takes the block back silently, so the 14 shows only in the
  // block's result and not as a report.
  EXPECT_TRUE(h.reports().empty());
  ASSERT_NE(h.block(), nullptr) << "the handler has its block again";
  EXPECT_EQ(h.block()->result, 14);
  // Its timer is gone: nothing more comes.
  env_.frame().advance(60000);
  sync_barrier();
  EXPECT_TRUE(h.reports().empty());
  // The same agent takes a new block, so the cancel left it ready for use.
  ASSERT_TRUE(h.send(5));
  env_.frame().run_until_idle();
  EXPECT_TRUE(agents_->agent(2)->carrying());
}

TEST_F(ProtocolAgent, AnAgentEndedWhileCarryingGivesTheBlockBack) {
  table_handler h(spec_of("cmd_plexa_get_tree_handler"));
  ASSERT_TRUE(h.send(13));
  env_.frame().run_until_idle();
  router_.reset();
  // The sync thread is still running here, so the hand-over posted by the agents' destructor gets
  // through. TearDown's own resets then find empty pointers.
  agents_.reset();
  sync_barrier();
  ASSERT_EQ(h.reports().size(), 1u);
  EXPECT_EQ(h.reports()[0].raw, 14);
  EXPECT_EQ(h.reports()[0].code, 14);
}

TEST_F(ProtocolAgent, FramesGoOverTlsUnlessPlainHttpIsAllowed) {
  // The agents are built once, for port 9000, before either row changes the setting. The TLS row
  // must still go to port 443, so the choice is made when a command is sent, not when the agent is
  // built.
  struct row {
    int64_t allow_plain;
    std::vector<std::string> log;
  } const rows[] = {
      {0, {"make tcp", "make tls", "tls connect h:443 50"}},
      {1, {"make tcp", "tcp connect h:9000 50"}},
  };
  for (const row& r : rows) {
    env_.settings().set_number("plexa", "allow_plain_http", r.allow_plain);
    sockets_.w().log.clear();
    table_handler h(spec_of("cmd_plexa_ping_handler"));
    ASSERT_TRUE(h.send(5));
    env_.frame().run_until_idle();
    EXPECT_EQ(sockets_.w().log, r.log);
    // Both rows use the same agent; without the cancel the second command would find it busy and
    // come back with 14.
    h.cancel();
    env_.frame().run_until_idle();
    // The block is handed back on the sync thread and needs h, so this must finish before h goes
    // out of scope.
    sync_barrier();
    scripted::queue().clear();
  }
}

}  // namespace

}  // namespace engine
