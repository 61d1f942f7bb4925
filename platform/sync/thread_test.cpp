/*
 * Checks what a thread_handle reports while its body runs and after it ends, and that dropping it
 * early does no harm; events hold the bodies back so that scheduling does not decide the outcome.
 */
#include "platform/sync/thread.h"

#include <atomic>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ThreadHandle, ReportsIdAndEnd) {
  event release(event::manual_reset);
  std::atomic<uint32_t> id_inside{0};
  auto h = thread_handle::start([&] {
    id_inside = current_thread_id();
    release.wait();
  });
  ASSERT_NE(nullptr, h);
  EXPECT_NE(0u, h->id());
  EXPECT_NE(current_thread_id(), h->id());
  // The body is parked in release.wait(), so it cannot end before these two checks.
  EXPECT_FALSE(h->has_ended());
  EXPECT_FALSE(h->wait(0));
  release.set();
  ASSERT_TRUE(h->wait(10000));
  EXPECT_TRUE(h->has_ended());
  EXPECT_TRUE(h->wait(0));  // stays ended after the join
  EXPECT_EQ(id_inside.load(), h->id());
}

TEST(ThreadHandle, DroppingHandleLeavesRunningThreadAlone) {
  // Shared with the body, since the detached thread may still be inside finished->set() when this
  // test returns.
  auto release = std::make_shared<event>(event::manual_reset);
  auto finished = std::make_shared<event>(event::manual_reset);
  auto h = thread_handle::start([release, finished] {
    release->wait();
    finished->set();
  });
  ASSERT_NE(nullptr, h);
  h.reset();  // must not block on the running body
  release->set();
  EXPECT_TRUE(finished->wait(10000));
}

}  // namespace
}  // namespace platform
