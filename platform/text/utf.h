// UTF-8 <-> UTF-16 conversion at the boundary between the system's wide strings
// (UTF-16, like the wide characters its interfaces were designed with) and the
// operating system's narrow ones. Malformed input becomes U+FFFD; the functions
// never fail. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

}  // namespace platform
