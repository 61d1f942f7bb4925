// The bencode reader on any bytes, and both writers on what it read. A value
// read whole writes as bencode that reads back to a value writing the same
// bytes.
#include <sstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "host/bencoding.h"

namespace bencoding = host::bencoding;

namespace {

std::string write(const bencoding::var& v, int32_t mode) {
  std::ostringstream out;
  const_cast<bencoding::var&>(v).set_text_mode(mode);
  out << v;
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  bencoding::var v;
  in >> v;
  write(v, bencoding::var::mode_readable);
  if (in.fail())
    return 0;
  const std::string first = write(v, bencoding::var::mode_bencode);
  std::istringstream again_in(first);
  bencoding::var again;
  again_in >> again;
  FUZZ_CHECK(!again_in.fail());
  FUZZ_CHECK(write(again, bencoding::var::mode_bencode) == first);
  bencoding::var copy(v);
  FUZZ_CHECK(write(copy, bencoding::var::mode_bencode) == first);
  return 0;
}
