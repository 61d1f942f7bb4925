// Deployment constants: the values a deployment fixes and no source file
// holds (application keys, signing secrets, fixed cipher and digest
// constants). They live in "service.ini" in the modules' folder, which the
// build writes with the deployment's values and installs with mode 0600; the
// test cloud reads the same file.
//
//   [plexa]
//   frame_cipher_key=
//
// Values are secrets: callers never log them.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr char kServiceIniName[] = "service.ini";

// The value of `key` in `section` of service.ini; `fallback` when the file,
// the section or the key is missing. The file is read on every call (callers
// keep what they need).
std::string service_ini_value(std::string_view section,
                              std::string_view key,
                              std::string_view fallback);

// service.ini in the folder of the module that holds this copy of the layer,
// unless a test named another file; an empty path restores that default.
std::string service_ini_path();
void set_service_ini_path(const std::string& path);

}  // namespace platform
