// The ground a plugin's unit tests stand on: a manual clock installed as
// the process clock, a manual_frame, and a host of the test's own that
// publishes the frame and small stand-ins for the other services the module's
// factory needs (settings held in memory, statistics, speed limit, file I/O,
// peer id). The
// module's factory (BaseComFactory), its frame handle (asyn_io_frame) and its
// settings reader (setting) are made over them, so the module's code runs
// unchanged and its frame timers and messages land in the manual frame.
//
//   class EventCenterTest : public ::testing::Test {
//     dll_factory::frame_env env;
//   };
//   ... env.settings().set_number("plexa", "port", 8080);
//   ... env.frame().advance(1);
//
// One frame_env at a time per process (the factory is a module singleton).
// Make it on the test's thread, which becomes the frame thread. Worker
// threads started after it run their loops on env.clock().
#pragma once

#include <memory>

#include "common/dll_factory/test_host_test_util.h"
#include "common/asyn_io_frame/manual_frame_test_util.h"
#include "interfaces/surfload.h"
#include "platform/base/clock.h"
#include "platform/com/com.h"
#include "platform/com/object.h"
#include "tests/kit/fake_settings.h"

namespace dll_factory {

using frame_client::frame_test::manual_frame;

class frame_env {
 public:
  frame_env();
  frame_env(const frame_env&) = delete;
  frame_env& operator=(const frame_env&) = delete;
  ~frame_env();

  platform::manual_clock& clock() { return clock_; }
  manual_frame& frame() { return *frame_; }
  test_kit::fake_settings& settings() { return *settings_; }
  test_host& host() { return *host_; }

 private:
  platform::manual_clock clock_;
  platform::com_ptr<manual_frame> frame_;
  platform::com_ptr<test_kit::fake_settings> settings_;
  platform::com_ptr<test_host> host_;
};

}  // namespace dll_factory
