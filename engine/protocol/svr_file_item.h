// svr_file_item: one file entry of a server reply, as the import records and
// their store keep it: a type code and the name under which the server knows
// the file (its content hash).
#pragma once

#include <cstdint>
#include <string>

namespace engine {

class svr_file_item {
 public:
  svr_file_item() = default;
  svr_file_item(const svr_file_item&) = default;
  svr_file_item& operator=(const svr_file_item&) = default;
  virtual ~svr_file_item() = default;

  uint8_t type = 0;
  std::string name;
};

}  // namespace engine
