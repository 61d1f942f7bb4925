// The pool of idle connections on the real frame: the order connections are
// taken in, the per-target bound, and connections kept too long.
#include "common/asyn_io_frame/connection_pool.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "platform/time/tick.h"
#include "tests/kit/eventually.h"

namespace frame_client {

namespace {

using ConnectionPool = frame_client_test::hosted_frame;

// Unconnected sockets of the frame stand for idle connections.
std::unique_ptr<asyn_socket_device> device() {
  return std::make_unique<asyn_tcp_device>();
}

std::unique_ptr<upload_speed_limit_adapter> meter() {
  return std::make_unique<upload_speed_limit_adapter>();
}

TEST_F(ConnectionPool, TakesTheLatestOfItsTargetAndKeepsAFewPerTarget) {
  on_frame([&] {
    connection_pool pool(2, 60000);
    std::vector<asyn_socket_device*> parked;
    for (int i = 0; i < 3; ++i) {
      auto d = device();
      parked.push_back(d.get());
      pool.put("a", std::move(d), meter());
    }
    pool.put("b", device(), meter());
    pool.put("c", nullptr, meter());  // nothing to keep
    EXPECT_EQ(pool.idle_count(), 3u);  // the oldest of "a" was closed

    std::unique_ptr<asyn_socket_device> d;
    std::unique_ptr<upload_speed_limit_adapter> m;
    ASSERT_TRUE(pool.take("a", &d, &m));
    EXPECT_EQ(d.get(), parked[2]);
    EXPECT_NE(m, nullptr);
    ASSERT_TRUE(pool.take("a", &d, &m));
    EXPECT_EQ(d.get(), parked[1]);
    EXPECT_FALSE(pool.take("a", &d, &m));
    EXPECT_FALSE(pool.take("c", &d, &m));
    EXPECT_EQ(pool.idle_count(), 1u);
    pool.clear();
    EXPECT_FALSE(pool.take("b", &d, &m));
  });
}

TEST_F(ConnectionPool, AConnectionKeptTooLongIsClosedNotTaken) {
  uint32_t parked_at = 0;
  std::unique_ptr<connection_pool> pool;
  on_frame([&] {
    pool = std::make_unique<connection_pool>(4, 0);
    pool->put("a", device(), meter());
    pool->put("a", device(), meter());
    parked_at = platform::tick_count();  // no earlier than either put
  });
  // Any idle time is too long for this pool once the clock has moved on.
  ASSERT_TRUE(test_kit::eventually(
      [&] { return platform::tick_count() - parked_at > 0; }));
  on_frame([&] {
    std::unique_ptr<asyn_socket_device> d;
    std::unique_ptr<upload_speed_limit_adapter> m;
    EXPECT_FALSE(pool->take("a", &d, &m));
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(pool->idle_count(), 0u);
    pool.reset();
  });
}

}  // namespace

}  // namespace frame_client
