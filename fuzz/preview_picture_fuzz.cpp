// The browser's full-screen preview picture (client/qui/views/frame/
// full_screen_preview.h): the thumbnail bytes the engine hands on from the
// cloud, decoded as JPEG, else PNG, within Qt's allocation limit. A
// picture that decodes has a non-empty size within the limit; anything
// else is a null picture, never a crash.
#include <QImageReader>

#include <cstdint>
#include <vector>

#include "client/finder/views/full_screen_preview.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const QImage image = FullScreenPreview::DecodePicture(bytes);
  if (image.isNull())
    return 0;
  FUZZ_CHECK(size > 0);
  FUZZ_CHECK(image.width() > 0 && image.height() > 0);
  const int limit_mb = QImageReader::allocationLimit();
  FUZZ_CHECK(limit_mb <= 0 ||
             static_cast<double>(image.width()) * image.height() * 4 <=
                 static_cast<double>(limit_mb) * 1024 * 1024);
  return 0;
}
