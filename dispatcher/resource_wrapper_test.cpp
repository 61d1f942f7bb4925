/*
 * Checks the source wrapper against fake sources, pipes and tasks, with a real bridge, wrapper
 * manager and host manager between them. Tests register a fake source through the fixture, get its
 * wrapper back from the manager and then change the fake's public fields to steer what the wrapper
 * sees. Host counts live in a shared host_manager instance, so pipes of different sources and
 * tasks on one host name affect each other, and a test that loops over cases has to clear them
 * itself.
 */
#include "dispatcher/resource_wrapper.h"

#include <gtest/gtest.h>

#include <functional>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/dispatcher_bridge_imp.h"
#include "dispatcher/host_manager.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "dispatcher/wrapper_manager.h"
#include "tests/kit/fake_clock.h"

namespace dispatcher {

namespace {

using dispatch_test::dispatch_env;
using dispatch_test::fake_pipe;
using dispatch_test::fake_resource;
using dispatch_test::fake_task;
using platform::com_ptr;
using platform::make_com_object;

// Members are destroyed in reverse order, so the bridge goes before the task, the environment and
// the clock it was built on.
class ResourceWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  // Kept apart from SetUp so that a test can change a setting and build the task and bridge again.
  void make() {
    env_.make();
    task_ = make_com_object<fake_task>();
    bridge_ = com_ptr<dispatcher_bridge_imp>::adopt(
        new dispatcher_bridge_imp(nullptr, nullptr, nullptr, task_.get()));
  }
  wrapper_manager* manager() { return bridge_->get_wrappers(); }
  // The pointer returned belongs to the manager and is of no use after remove_resource or a reset
  // of the bridge.
  resource_wrapper* add(fake_resource* r) {
    manager()->add_resource(r);
    return manager()->find_resource(r);
  }

  test_kit::fake_clock clock_{10000};
  dispatch_env env_;
  com_ptr<fake_task> task_;
  com_ptr<dispatcher_bridge_imp> bridge_;
};

TEST_F(ResourceWrapperTest, ReadsTheSourceAtConstruction) {
  auto server = make_com_object<fake_resource>(4, "a.example");
  server->origin = true;
  server->speed_hint = 30000;
  resource_wrapper* w = add(server.get());
  EXPECT_TRUE(w->is_server());
  EXPECT_TRUE(w->is_http_kind());
  EXPECT_TRUE(w->is_origin());
  EXPECT_EQ(w->id(), "http://a.example/file");
  EXPECT_EQ(w->host(), "a.example");
  EXPECT_EQ(w->experience_speed(), 30000u);
  // An origin's speed figure is read again at every question.
  server->speed_hint = 40000;
  // The hint is changed on the fake after construction, so a cached figure would still read 30000.
  EXPECT_EQ(w->experience_speed(), 40000u);
  // Unset level and priority (255) take the settings' defaults.
  EXPECT_EQ(w->resource_level(), 1u);
  EXPECT_EQ(w->use_priority(), 70u);
  server->priority = 90;
  // The default of 70 was not latched as the source's answer, so a priority set later still comes
  // through.
  EXPECT_EQ(w->use_priority(), 90u);
  EXPECT_EQ(w->pipe_limit(), 10u);

  // Kind 150 is both a CDN peer and a plain peer, because is_plain_peer() leaves out only servers
  // and 300 to 499.
  struct kind_row {
    uint32_t kind;
    bool server, cdn, bt, emule, plain;
  } kinds[] = {
      {0, true, false, false, false, false},
      {150, false, true, false, false, true},
      {350, false, false, true, false, false},
      {450, false, false, false, true, false},
      {600, false, false, false, false, true},
  };
  for (const kind_row& k : kinds) {
    SCOPED_TRACE(k.kind);
    auto r = make_com_object<fake_resource>(k.kind, "k.example");
    resource_wrapper* kw = add(r.get());
    EXPECT_EQ(kw->is_server(), k.server);
    EXPECT_EQ(kw->is_cdn(), k.cdn);
    EXPECT_EQ(kw->is_bt_peer(), k.bt);
    EXPECT_EQ(kw->is_emule_peer(), k.emule);
    EXPECT_EQ(kw->is_plain_peer(), k.plain);
    manager()->remove_resource(r.get());
  }
  manager()->remove_resource(server.get());
}

// Each row gets a new source and wrapper, prepare brings them to the state named, and one
// can_open_pipe() call is judged.
TEST_F(ResourceWrapperTest, CanOpenPipe) {
  struct row {
    const char* name;
    uint32_t kind;
    bool origin;
    std::function<void(fake_resource*, resource_wrapper*)> prepare;
    bool expected;
  } rows[] = {
      {"a server with room", 1, false, [](fake_resource*, resource_wrapper*) {},
       true},
      {"an invalid source", 1, false,
       [](fake_resource* r, resource_wrapper*) { r->invalid = true; }, false},
      {"a barred source", 1, false,
       [](fake_resource* r, resource_wrapper*) { r->barred = true; }, false},
      {"at its quota", 1, false,
       [](fake_resource* r, resource_wrapper* w) {
         // One pipe against a quota of 1 makes the count equal to the quota, which already
         // refuses.
         r->quota = 1;
         w->open_one_pipe();
       },
       false},
      {"at its own limit", 150, false,
       [](fake_resource*, resource_wrapper* w) {
         // The tenth pipe reaches the default limit of 10. A peer is used so that host room plays
         // no part.
         for (int i = 0; i < 10; ++i)
           w->open_one_pipe();
       },
       false},
      {"a peer takes no host room", 150, false,
       [](fake_resource*, resource_wrapper*) {
         // Fills the host directly, without any pipe of this source, so its own count stays 0 and
         // only the host rule could refuse.
         for (int i = 0; i < 10; ++i)
           host_manager::instance()->add_host_pipe("r.example");
       },
       true},
      {"a server whose host is full", 1, false,
       [](fake_resource*, resource_wrapper*) {
         // The same full host as in the peer row, but a server has to ask for room.
         for (int i = 0; i < 10; ++i)
           host_manager::instance()->add_host_pipe("r.example");
       },
       false},
      {"a server with a pipe that reads without ranges", 1, false,
       [](fake_resource* r, resource_wrapper* w) {
         // The pipe must be opened first, as the range rule looks at pipes already held; its
         // support is switched off afterwards.
         w->open_one_pipe();
         r->created.back()->range_supported = false;
       },
       false},
      {"a peer with such a pipe", 150, false,
       [](fake_resource* r, resource_wrapper* w) {
         w->open_one_pipe();
         r->created.back()->range_supported = false;
       },
       true},
      {"an origin under its connection count", 1, true,
       [this](fake_resource*, resource_wrapper* w) {
         // Two pipes are below min(3, 10), so a third may open.
         bridge_->SetOriginThreadCount(3);
         w->open_one_pipe();
         w->open_one_pipe();
       },
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto source = make_com_object<fake_resource>(r.kind, "r.example");
    source->origin = r.origin;
    resource_wrapper* w = add(source.get());
    r.prepare(source.get(), w);
    EXPECT_EQ(w->can_open_pipe(), r.expected);
    manager()->remove_resource(source.get());
    // The host counts outlive the row's wrapper. Ten removals clear the largest number a row adds;
    // rows that added fewer make surplus removals.
    for (int i = 0; i < 10; ++i)
      host_manager::instance()->remove_host_pipe("r.example");
  }
}

TEST_F(ResourceWrapperTest, TaskWideCapOnPipes) {
  env_.settings->set_number("dispatch_config", "max_pipe_count", 2);
  // The old bridge is released before the environment is remade, and make() then builds a new one
  // under the changed cap.
  bridge_.reset();
  env_.remake();
  make();
  auto a = make_com_object<fake_resource>(150, "a");
  auto b = make_com_object<fake_resource>(150, "b");
  resource_wrapper* wa = add(a.get());
  resource_wrapper* wb = add(b.get());
  EXPECT_EQ(wa->open_pipes(2), 2u);
  // The second source holds no pipe, so neither its quota nor its own limit is reached: the
  // refusal comes from the task's total of 2.
  EXPECT_FALSE(wb->can_open_pipe());
}

TEST_F(ResourceWrapperTest, OriginStaysUnderItsConnectionCount) {
  auto origin = make_com_object<fake_resource>(1, "o.example");
  origin->origin = true;
  bridge_->SetOriginThreadCount(3);
  resource_wrapper* w = add(origin.get());
  // Pipes open at counts 0, 1 and 2; at 3 the test 3 < 3 fails and the loop ends, well short of
  // the 10 requested.
  EXPECT_EQ(w->open_pipes(10), 3u);
  EXPECT_EQ(w->pipe_count(), 3u);
}

TEST_F(ResourceWrapperTest, OpenPipesStopsAtTheQuota) {
  auto peer = make_com_object<fake_resource>(150, "p");
  peer->quota = 2;
  resource_wrapper* w = add(peer.get());
  // A request for none never enters the loop, so it opens nothing even though the quota has room.
  EXPECT_EQ(w->open_pipes(0), 0u);
  EXPECT_EQ(w->open_pipes(3), 2u);
  EXPECT_TRUE(w->was_used());
  EXPECT_EQ(manager()->total_pipes(), 2u);
  // A peer is not counted per host.
  EXPECT_EQ(host_manager::instance()->get_host_pipe_count("p"), 0u);
}

// Ten server pipes on one host, from two tasks, hold the eleventh back until
// one of them is closed.
TEST_F(ResourceWrapperTest, TenPipesOnAHostBlockTheEleventh) {
  auto other_task = make_com_object<fake_task>();
  auto other = com_ptr<dispatcher_bridge_imp>::adopt(
      new dispatcher_bridge_imp(nullptr, nullptr, nullptr, other_task.get()));
  auto a = make_com_object<fake_resource>(1, "h.example");
  auto b = make_com_object<fake_resource>(1, "h.example");
  resource_wrapper* wa = add(a.get());
  other->get_wrappers()->add_resource(b.get());
  resource_wrapper* wb = other->get_wrappers()->find_resource(b.get());
  EXPECT_EQ(wa->open_pipes(6), 6u);
  // The first task took 6 of the 10 places, so the second gets 4 of the 6 it wants.
  EXPECT_EQ(wb->open_pipes(6), 4u);
  EXPECT_EQ(host_manager::instance()->get_host_room("h.example"), 0u);
  // This wrapper holds 6 pipes, under its own limit of 10, so the full host is what stops it.
  EXPECT_EQ(wa->open_one_pipe(), nullptr);
  // A pipe the task made itself is not taken either.
  auto extra = a->make_pipe();
  EXPECT_FALSE(manager()->add_pipe(extra.get(), false));
  // A sink count of 0 shows that the refused pipe was left without any listener.
  EXPECT_EQ(extra->sink_count(), 0u);

  // A close in one task makes room that the other can take: the host goes from 10 to 9 and back to
  // 10.
  wb->close_pipe(wb->first_pipe());
  EXPECT_EQ(host_manager::instance()->get_host_room("h.example"), 1u);
  EXPECT_NE(wa->open_one_pipe(), nullptr);
  EXPECT_EQ(host_manager::instance()->get_host_room("h.example"), 0u);
}

TEST_F(ResourceWrapperTest, ClosePipesLowersTheLimit) {
  auto peer = make_com_object<fake_resource>(150, "p");
  resource_wrapper* w = add(peer.get());
  ASSERT_EQ(w->open_pipes(5), 5u);
  // Copied out before closing, so the erasures do not shift which two pipes are meant.
  std::vector<data_pipe_wrapper*> two = {w->pipes()[1], w->pipes()[3]};
  w->close_pipes(two);
  EXPECT_EQ(w->pipe_count(), 3u);
  EXPECT_EQ(w->pipe_limit(), 3u);
  EXPECT_EQ(peer->released.size(), 2u);
  EXPECT_EQ(manager()->total_pipes(), 3u);
}

// The wrapper's reference may be the pipe's last one: the pipe is still
// alive when the source takes it back.
TEST_F(ResourceWrapperTest, ClosedPipeStaysAliveUntilHandedBack) {
  auto server = make_com_object<fake_resource>(1, "s.example");
  // Keeps the fake from holding its created pipes, so that the wrapper's reference can be the
  // last.
  server->keep_created = false;
  resource_wrapper* w = add(server.get());
  data_pipe_wrapper* pipe = w->open_one_pipe();
  ASSERT_NE(pipe, nullptr);
  w->close_pipe(pipe);
  ASSERT_EQ(server->released.size(), 1u);
  // Once drop_pipe returns, its local reference is gone too and no pipe may be left alive.
  EXPECT_EQ(server->live_pipe_count(), 0u);
}

TEST_F(ResourceWrapperTest, SpeedsOfASourceWithoutPipes) {
  auto peer = make_com_object<fake_resource>(150, "p");
  resource_wrapper* w = add(peer.get());
  // With no pipes the loop does nothing, and the figures must read unknown rather than 0.
  w->refresh_pipe_speeds();
  EXPECT_EQ(w->best_speed(), resource_wrapper::kUnknown);
  EXPECT_EQ(w->best_average_speed(), resource_wrapper::kUnknown);
  EXPECT_EQ(w->best_peak_speed(), resource_wrapper::kUnknown);
}

TEST_F(ResourceWrapperTest, ClosingAPipeItDoesNotHoldFailsTheCheck) {
  auto a = make_com_object<fake_resource>(150, "a");
  auto b = make_com_object<fake_resource>(150, "b");
  resource_wrapper* wa = add(a.get());
  resource_wrapper* wb = add(b.get());
  data_pipe_wrapper* pipe = wb->open_one_pipe();
  // The pipe belongs to the other wrapper, so the is_in check fails before any count or index
  // changes. The expected text includes 145, the number close_pipe passes on; changing it there
  // breaks this match.
  EXPECT_DEATH(wa->close_pipe(pipe),
               "is_in\\(pipe_wrapper_ptr\\) not true, detail: vexal_assert "
               "file: ..\\\\dispatcher\\\\resource_wrapper line: 145");
}

}  // namespace

}  // namespace dispatcher
