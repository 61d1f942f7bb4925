// Runs a function on the engine's sync thread and returns once it has run:
// how tests reach the objects that live on that thread.
//
//   ASSERT_TRUE(engine_test::run_on_sync_thread([&] { ... }));
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "engine/core/worker_threads.h"

namespace engine {

namespace engine_test {

// False (nothing run) when the sync thread does not run.
inline bool run_on_sync_thread(std::function<void()> fn) {
  struct call : WaitableTask {
    explicit call(std::function<void()> f) : fn(std::move(f)) {}
    void Run() override { fn(); }
    std::function<void()> fn;
  };
  return sync_thread::RunWaitableTask(FROM_HERE,
                                      std::make_unique<call>(std::move(fn)));
}

}  // namespace engine_test

}  // namespace engine
