// The ground every engine unit test stands on is the test kit's
// (tests/kit/frame_env.h): a manual clock, a manual frame and a host of the
// tests' own, with the module's factories made over them.
#pragma once

#include "engine/test/manual_frame.h"
#include "tests/kit/frame_env.h"

namespace engine {
namespace engine_test {
using test_kit::frame_env;
using test_kit::test_host;
}  // namespace engine_test
}  // namespace engine
