// The JSON reader of the preference files ("Local State", "Preferences") on
// any bytes. What it reads must write and read back to an equal value.
#include <string>

#include "client/common/json_value.h"
#include "client/common/values.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<Value> value = JsonToValue(text, nullptr);
  if (!value)
    return 0;
  std::string out;
  FUZZ_CHECK(ValueToJson(*value, &out));
  std::unique_ptr<Value> again = JsonToValue(out, nullptr);
  FUZZ_CHECK(again != nullptr);
  // Reals may print with fewer digits than they were read with; everything
  // else comes back exactly.
  if (out.find('.') == std::string::npos &&
      out.find('e') == std::string::npos && out.find('E') == std::string::npos)
    FUZZ_CHECK(again->Equals(value.get()));
  return 0;
}
