// p2sp_utility: small stateless helpers of the download manager.
//
// Thread-safety: none needed; the tests keep no state.
#pragma once

#include <string>

namespace p2sp {

class p2sp_utility {
 public:
  virtual ~p2sp_utility() = default;

  // True when `ext` (a file-name extension without its dot, which the caller
  // lower-cases) equals an entry of the media extension table exactly:
  // "MP3" and ".mp3" are not media extensions, "mp3" is.
  static bool is_media_extension(const std::u16string& ext);
};

}  // namespace p2sp
