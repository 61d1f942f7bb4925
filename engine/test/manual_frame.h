// The engine tests' manual frame is the test kit's (tests/kit/manual_frame.h).
#pragma once

#include "tests/kit/manual_frame.h"

namespace engine {
namespace engine_test {
using test_kit::manual_frame;
}  // namespace engine_test
}  // namespace engine
