// A udev database record (run/udev/data/b<major>:<minor>,
// platform/sysinfo/removable_media.h) on any bytes, and the disk names made
// from its values: every property has a key without "=" or a line break and
// a value without a line break; a safe device name is one component with no
// control character, or the fallback.
#include <string>

#include "engine/usb_import/usb_device_base.h"
#include "fuzz/fuzz_input.h"
#include "platform/sysinfo/removable_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : platform::parse_udev_record(text)) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(key.find('=') == std::string::npos);
    FUZZ_CHECK(key.find('\n') == std::string::npos);
    FUZZ_CHECK(value.find('\n') == std::string::npos);
    const std::string name = engine::safe_device_name(value, "-");
    if (name == "-")
      continue;
    FUZZ_CHECK(name != "." && name != ".." && name.size() <= 255);
    for (unsigned char c : name)
      FUZZ_CHECK(c >= 0x20 && c != 0x7f && c != '/' && c != '\\');
  }
  return 0;
}
