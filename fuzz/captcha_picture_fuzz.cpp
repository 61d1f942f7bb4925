// The captcha pop-up's picture (client/qui/views/wizard_reg_and_login/
// wizard_login_captcha_view.h): bytes the service sent, decoded as PNG or
// JPEG only within the pop-up's bounds. A picture that decodes is never
// larger than the bound; anything else is a null picture, never a crash.
#include <cstdint>
#include <string>

#include "client/qui/views/wizard_reg_and_login/wizard_login_captcha_view.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const QImage image = WizardLoginCaptchaView::DecodePicture(bytes);
  if (image.isNull())
    return 0;
  FUZZ_CHECK(size <= WizardLoginCaptchaView::kMaxPictureBytes);
  FUZZ_CHECK(static_cast<int64_t>(image.width()) * image.height() <=
             WizardLoginCaptchaView::kMaxPicturePixels);
  return 0;
}
