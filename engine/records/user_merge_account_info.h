// One account of a merge or adjustment notice, as the login reply carried it.
// The reply decoder fills it and the dispatcher hands it to the client; the
// texts pass byte for byte. One definition serves both, so the reply can be
// passed on without a copy into a look-alike.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

struct user_merge_account_info {
  uint64_t account_id = 0;
  uint32_t value = 0;
  std::string text_a;
  std::string text_b;
  std::string text_c;
};

}  // namespace engine
