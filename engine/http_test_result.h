// http_test_result: the listener of the connectivity test (http_tester),
// implemented by the network command object.
//
// Thread-safety: called on the frame thread.
#pragma once

#include <cstdint>

namespace engine {

class http_test_result {
 public:
  virtual ~http_test_result() = default;
  // `result`: 1 the host could be reached, 2 it could not; `listener_id`:
  // the id the tester was made with.
  virtual void on_test_result(int32_t result, int32_t listener_id) = 0;
};

}  // namespace engine
