// The ground every engine unit test stands on: the plugins' frame_env
// (common/dll_factory/frame_env_test_util.h), a manual clock, a manual frame
// and a host of the test's own with the module's factories made over them,
// under the engine tests' names.
//
//   class EventCenterTest : public ::testing::Test {
//     engine_test::frame_env env;
//   };
//   ... env.settings().set_number("plexa", "port", 8080);
//   ... env.frame().advance(1);
#pragma once

#include "common/dll_factory/frame_env_test_util.h"
#include "engine/test/manual_frame.h"

namespace engine {

namespace engine_test {

// The test's host (common/dll_factory/test_host_test_util.h).
using test_host = dll_factory::test_host;
using dll_factory::frame_env;

}  // namespace engine_test

}  // namespace engine
