// The thumbnail index's stored value (engine/caches/thumbnail_db.h), as read
// back from a database another run, a crash or a person may have left: any
// bytes either decode or are refused, a decoded image never holds more bytes
// than the value, and what decodes encodes to a value that decodes to the
// same blob.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/caches/thumbnail_db.h"
#include "fuzz/fuzz_input.h"

using engine::thumbnail_blob;
using engine::thumbnail_value_decode;
using engine::thumbnail_value_encode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  thumbnail_blob blob;
  if (!thumbnail_value_decode(input, &blob))
    return 0;
  FUZZ_CHECK(blob.length != 0);
  FUZZ_CHECK(blob.image.size() == blob.length);
  FUZZ_CHECK(blob.image.size() + 16 <= size);
  const std::string stored = thumbnail_value_encode(blob);
  thumbnail_blob again;
  FUZZ_CHECK(thumbnail_value_decode(stored, &again));
  FUZZ_CHECK(again.image == blob.image && again.length == blob.length &&
             again.reserved == blob.reserved);
  return 0;
}
