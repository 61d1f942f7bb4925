// The engine tests' frame: the plugins' manual frame
// (common/asyn_io_frame/manual_frame_test_util.h), timers and frame messages
// on a manual clock, run by the test itself.
//
//   engine_test::frame_env env;                 // the module now uses it
//   event_center::GetInstance()->post_event("n", 0, info_data(1u));
//   env.frame().advance(1);                     // the 1 ms timer fires here
#pragma once

#include "common/asyn_io_frame/manual_frame_test_util.h"

namespace engine {

namespace engine_test {

using frame_client::frame_test::manual_frame;

}  // namespace engine_test

}  // namespace engine
