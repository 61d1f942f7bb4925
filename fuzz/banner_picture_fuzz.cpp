// The browser banner's picture (client/qui/views/wizard_bubble/
// banner_view.h): bytes the service sent with the type it named. The first
// input byte picks the type ("png", "jpg" or another), the rest are the
// bytes. A picture that decodes came from at most kMaxPictureBytes, is at
// most kMaxPictureSide a side, and its type is "png" or "jpg"; anything
// else is a null picture, never a crash.
#include <cstdint>
#include <string>

#include "client/qui/views/wizard_bubble/banner_view.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  static const char* const kTypes[] = {"png", "jpg", "gif"};
  const std::string type = kTypes[data[0] % 3];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const QImage image = BannerView::DecodePicture(bytes, type);
  if (image.isNull())
    return 0;
  FUZZ_CHECK(type == "png" || type == "jpg");
  FUZZ_CHECK(bytes.size() <= BannerView::kMaxPictureBytes);
  FUZZ_CHECK(image.width() <= BannerView::kMaxPictureSide);
  FUZZ_CHECK(image.height() <= BannerView::kMaxPictureSide);
  return 0;
}
