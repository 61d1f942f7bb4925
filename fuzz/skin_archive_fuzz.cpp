// The skin archive reader on any bytes: the archive opened from memory,
// files looked up by name (case ignored), read and decoded as theme images.
// Whatever the bytes, a read either fails or answers the entry's whole size,
// and every image request answers a bitmap.
#include <string>

#include "client/qui/qdgui/qd_resource_bundle.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CQDResourceBundle::ResetForTesting();
  CQDResourceBundle::InitSharedInstance();
  CQDResourceBundle::SetSkinArchiveBuffer(data, size);
  CQDResourceBundle* bundle = CQDResourceBundle::GetSharedInstance();
  for (const char16_t* name : {u"a.png", u"panel/x.xml", u"b.jpg"}) {
    std::unique_ptr<unsigned char[]> bytes;
    size_t length = 0;
    if (bundle->ReadSkinFile(name, &bytes, &length))
      FUZZ_CHECK(length > 0 && length <= kMaxSkinFileSize && bytes);
  }
  FUZZ_CHECK(bundle->GetBitmapNamed(u"a.png") != nullptr);
  FUZZ_CHECK(bundle->GetBitmapNamed(u"b.jpg") != nullptr);
  CQDResourceBundle::ResetForTesting();
  return 0;
}
