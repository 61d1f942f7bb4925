// The listener side of the connectivity test: whoever starts a test receives
// its outcome here, with the listener id it gave, so one object can tell its
// own tests from others.
//
//   class watcher : public http_test_result {
//     void on_test_result(int32_t result, int32_t listener_id) override;
//   };
//
// Results: 1 the server answered (reachable), any other value unreachable.
//
// Thread-safety: called on the frame thread, where the tests run.
#pragma once

#include <cstdint>

namespace engine {

class http_test_result {
 public:
  static constexpr int32_t kReachable = 1;

  virtual ~http_test_result() = default;
  virtual void on_test_result(int32_t result, int32_t listener_id) = 0;
};

}  // namespace engine
