// The bencode reader on any bytes, in both integer forms, and both writers
// on what it read. A value read whole writes as bencode that reads back to a
// value writing the same bytes; one read in the digits-only form holds no
// negative number and reads the same in the signed form.
#include <sstream>
#include <string>

#include "common/values/bencoding.h"
#include "fuzz/fuzz_input.h"

namespace {

std::string write(const bencoding::var& v, int32_t mode) {
  std::ostringstream out;
  const_cast<bencoding::var&>(v).set_text_mode(mode);
  out << v;
  return out.str();
}

bool has_negative(bencoding::var& v) {
  switch (v.type()) {
    case bencoding::var::type_int:
      return v.as_int() < 0;
    case bencoding::var::type_list:
      for (auto& e : v.as_list())
        if (has_negative(e))
          return true;
      return false;
    case bencoding::var::type_dict:
      for (auto& [key, member] : v.as_dict())
        if (has_negative(member))
          return true;
      return false;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream digits_in(bytes);
  bencoding::var digits;
  digits.decode(digits_in, bencoding::var::integer_form::digits_only);
  FUZZ_CHECK(!has_negative(digits));
  std::istringstream in(bytes);
  bencoding::var v;
  in >> v;
  if (!digits_in.fail()) {
    FUZZ_CHECK(!in.fail());
    FUZZ_CHECK(write(v, bencoding::var::mode_bencode) ==
               write(digits, bencoding::var::mode_bencode));
  }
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
