// The text-encoding detection service in place of the system's
// multi-language object: IMultiLanguage2 with the one call the system makes of
// it, DetectInputCodepage, answered by ICU's charset detector.
//
// The host creates the object with create_multi_language() (where the system
// created class {275C23E2-3747-11D0-9FEA-00AA003F8646}), publishes it under
// IMultiLanguage2::iid and attaches it to the charset analyser. The object is
// free-threaded: any thread may call it, and it keeps no per-call state.
#pragma once

#include "platform/com/com.h"

// One candidate encoding of a text.
struct DetectEncodingInfo {
  UINT nLangID;         // always 0: the detector names no language id
  UINT nCodePage;       // Windows code page number
  int32_t nDocPercent;  // share of the text in this encoding (100)
  int32_t nConfidence;  // 0 to 100
};

struct IMultiLanguage2 : IUnknown {
  static constexpr GUID iid =
      platform::guid("{DCCFC164-2B38-11D2-B7EC-00C04F8F5D9A}");
  // Guesses the encodings of src (*src_size bytes), best first. On entry
  // *scores is the room in `encodings` (at least 1); on success it is the
  // number of candidates written and the call answers S_OK. E_INVALIDARG for
  // null arguments or no room, E_FAIL when no encoding fits. `flags` and
  // `preferred_code_page` are accepted and ignored.
  virtual HRESULT DetectInputCodepage(DWORD flags,
                                      DWORD preferred_code_page,
                                      const char* src,
                                      int32_t* src_size,
                                      DetectEncodingInfo* encodings,
                                      int32_t* scores) = 0;
};

namespace platform {

constexpr CLSID kClsidMultiLanguage =
    guid("{275C23E2-3747-11D0-9FEA-00AA003F8646}");

// Makes a new detection object with one reference for the caller. E_POINTER
// for a null out-pointer, E_OUTOFMEMORY when it cannot allocate.
HRESULT create_multi_language(IMultiLanguage2** out);

}  // namespace platform
