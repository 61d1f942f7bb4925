// Reading a "Range: bytes=..." request header against a file size.
//
// One range is served; a header that is malformed, names another unit or asks
// for several ranges is ignored and the whole file is sent, as HTTP allows.

#pragma once

#include <cstdint>
#include <string>

namespace cloud {

enum class range_outcome { whole, partial, unsatisfiable };

struct byte_range {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// `header` is the Range header's value, or null when the request has none.
range_outcome resolve_range(const std::string* header,
                            uint64_t size,
                            byte_range& out);

}  // namespace cloud
