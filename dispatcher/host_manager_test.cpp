/*
 * Checks the per-host pipe tally and the tick gate, taking settings from a fake environment and
 * time from a fake clock.
 */
#include "dispatcher/host_manager.h"

#include <gtest/gtest.h>

#include "dispatcher/last_tick_wrapper.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "tests/kit/fake_clock.h"

namespace dispatcher {

namespace {

using dispatch_test::dispatch_env;

TEST(HostManager, RoomFollowsTheCountPerHost) {
  dispatch_env env;
  env.make();
  host_manager* hosts = host_manager::instance();
  EXPECT_EQ(hosts->get_host_room("a.example"), 10u);
  for (int i = 0; i < 10; ++i)
    hosts->add_host_pipe("a.example");
  EXPECT_EQ(hosts->get_host_room("a.example"), 0u);
  // Letter case makes another host.
  EXPECT_EQ(hosts->get_host_room("A.example"), 10u);
  // Adding does not enforce the cap, so an eleventh pipe is counted and the room stays 0; two
  // removals are then needed to get back to a room of 1.
  hosts->add_host_pipe("a.example");
  EXPECT_EQ(hosts->get_host_pipe_count("a.example"), 11u);
  EXPECT_EQ(hosts->get_host_room("a.example"), 0u);
  hosts->remove_host_pipe("a.example");
  hosts->remove_host_pipe("a.example");
  EXPECT_EQ(hosts->get_host_room("a.example"), 1u);
  for (int i = 0; i < 9; ++i)
    hosts->remove_host_pipe("a.example");
  EXPECT_EQ(hosts->get_host_pipe_count("a.example"), 0u);
  hosts->remove_host_pipe("a.example");  // absent: ignored
  EXPECT_EQ(hosts->get_host_room("a.example"), 10u);
}

TEST(HostManager, CapIsReadAtEveryQuestion) {
  dispatch_env env;
  env.settings->set_number("dispatch_config", "max_pipe_on_same_host", 2);
  env.make();
  host_manager::instance()->add_host_pipe("h");
  // The cap of 2 less the one pipe added.
  EXPECT_EQ(host_manager::instance()->get_host_room("h"), 1u);
}

TEST(TickGate, OpensAfterThePeriodAlsoAcrossTheWrap) {
  // The second start lies 900 ticks below the largest 32-bit value, so the 1800 ticks of the
  // period cross the wrap.
  for (uint32_t start : {1000u, 0xFFFFFFFFu - 900}) {
    SCOPED_TRACE(start);
    test_kit::fake_clock clock(start);
    last_tick_wrapper gate(1800);
    EXPECT_TRUE(gate.check());
    clock.advance(1799);
    EXPECT_FALSE(gate.check());
    clock.advance(1);
    EXPECT_TRUE(gate.check());
    // Not re-armed by check: still open.
    clock.advance(5);
    EXPECT_TRUE(gate.check());
    // Only arming closes the gate again, and the next full period counts from this tick.
    gate.arm();
    EXPECT_FALSE(gate.check());
    clock.advance(1800);
    EXPECT_TRUE(gate.check());
  }
}

}  // namespace

}  // namespace dispatcher
