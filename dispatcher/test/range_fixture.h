// The ground the range dispatcher tests stand on: one task's wrappers over
// fake sources and pipes, a fake clock, and helpers that bring a pipe into
// the state a pass looks at (connected with a known connect time, measured
// at a speed, its ranges read as the bridge reads them).
//
//   class MyTest : public dispatch_test::range_fixture {};
//   TEST_F(MyTest, ...) {
//     fake_resource* s = add_source(1, "a.example");
//     data_pipe_wrapper* w = add_pipe(s, 300);      // 300 ms connect
//     measure({{w, 1000000}});                      // 1000000 B/s
//     pipe_of(w)->requesting = range_queue(byte_range(0, 1000));
//     refresh(w, 1000);
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "dispatcher/wrapper_manager.h"
#include "tests/kit/fake_clock.h"

namespace dispatcher {

namespace dispatch_test {

class range_fixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kNoConnect = 0xFFFFFFFFu;

  range_fixture();
  ~range_fixture() override;

  // A source of `kind` known to the task's wrappers; its URL is
  // "http://<host>/file".
  fake_resource* add_source(uint32_t kind, const std::string& host);
  // A pipe of `source`, wrapped. With a connect time it goes through the
  // whole connect (that many milliseconds pass); with kNoConnect it is left
  // unconnected; with `handed_connected` it is handed to the task connected
  // and has no connect time.
  data_pipe_wrapper* add_pipe(fake_resource* source,
                              uint32_t connect_ms = 100,
                              bool handed_connected = false);
  static fake_pipe* pipe_of(data_pipe_wrapper* w) {
    return static_cast<fake_pipe*>(w->get_pipe());
  }
  // Every listed pipe receives data at its rate (bytes per second) for
  // `seconds` (ten fill a peer pipe's window, five a server pipe's), all at
  // once, and its sources' best speeds are refreshed: the speed each pipe
  // then reports is exactly its rate. The pipes' assigned ranges are what
  // they were before.
  void measure(const std::vector<std::pair<data_pipe_wrapper*, uint32_t>>& to,
               uint32_t seconds = 10);
  // The pipe's ranges, flags and position read from its fake pipe, as the
  // bridge does before a pass.
  void refresh(data_pipe_wrapper* w,
               uint64_t file_size,
               bool single_range_mode = false);
  // The pipes in the order the wrappers list them.
  std::vector<data_pipe_wrapper*> listed_pipes();
  // The ranges the pipe was last handed; empty when it was never handed any.
  static range_queue last_handed(data_pipe_wrapper* w);
  static size_t handed_count(data_pipe_wrapper* w) {
    return pipe_of(w)->assignments.size();
  }

  test_kit::fake_clock clock_{100000};
  dispatch_env env_;
  recording_owner owner_;
  platform::com_ptr<fake_task> task_;
  std::vector<platform::com_ptr<fake_resource>> sources_;
  std::vector<platform::com_ptr<fake_pipe>> pipes_;
  wrapper_manager manager_{&owner_};
};

}  // namespace dispatch_test

}  // namespace dispatcher
