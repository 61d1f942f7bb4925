// The header of a picture found on a camera or a disk: any bytes either are
// refused or give Exif fields; an orientation place found lies inside the
// bytes and holds the value it reports, and reading the fields agrees with it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/usb_import/jpeg_rotate.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  engine::exif_orientation_place place;
  bool is_jpeg = false;
  const bool found = engine::find_exif_orientation(input, &place, &is_jpeg);
  engine::jpeg_image_info info;
  FUZZ_CHECK(engine::read_jpeg_header(input, &info) == is_jpeg);
  if (found) {
    FUZZ_CHECK(is_jpeg);
    FUZZ_CHECK(place.offset + 2 <= size);
    const uint16_t stored =
        place.little_endian
            ? static_cast<uint16_t>(data[place.offset + 1] << 8 |
                                    data[place.offset])
            : static_cast<uint16_t>(data[place.offset] << 8 |
                                    data[place.offset + 1]);
    FUZZ_CHECK(stored == place.value);
    FUZZ_CHECK(info.orientation == place.value);
  } else {
    FUZZ_CHECK(info.orientation == 0);
  }
  return 0;
}
