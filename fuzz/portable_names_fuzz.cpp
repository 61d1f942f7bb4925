// The names the photo import makes from what a phone or camera says of an
// object (platform/portable/portable_device.h): its creation date and its
// file name, and a picture's Exif date. Whatever the texts, a name made for
// an Apple device's object is one file name (no separator, no control
// character added to the object's own safe name), and the extension of the
// unspecified type is a suffix of the object's name.
#include <string>

#include "engine/usb_import/usb_camera_import.h"
#include "engine/usb_import/usb_device_base.h"
#include "fuzz/fuzz_input.h"
#include "platform/text/utf.h"

namespace {

bool one_component(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const std::string created = in.bytes(in.byte());
  const std::string exif_date = in.bytes(in.byte());
  const std::string name = in.bytes(in.byte());
  const std::string safe = engine::safe_device_name(name, "photo");
  FUZZ_CHECK(one_component(safe));
  const std::u16string staged = platform::utf8_to_utf16(safe);

  const std::string imported = platform::utf16_to_utf8(
      engine::apple_import_name(created, "0badf00d", staged));
  FUZZ_CHECK(one_component(imported));
  const std::string probed = platform::utf16_to_utf8(engine::apple_probe_name(
      exif_date, "0badf00d", engine::extension_of(staged)));
  FUZZ_CHECK(one_component(probed));

  const std::string extension = engine::text_after_first_dot(name);
  FUZZ_CHECK(extension.size() <= name.size());
  FUZZ_CHECK(name.compare(name.size() - extension.size(), extension.size(),
                          extension) == 0);
  return 0;
}
