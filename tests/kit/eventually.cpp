#include "tests/kit/eventually.h"

#include <chrono>
#include <thread>

namespace test_kit {

bool eventually(const std::function<bool()>& condition, uint32_t limit_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    // Read the time first, so that the last look at the condition comes
    // after the bound has passed.
    const bool last = std::chrono::steady_clock::now() >= deadline;
    if (condition())
      return true;
    if (last)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace test_kit
