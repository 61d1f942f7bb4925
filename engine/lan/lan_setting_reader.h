// The readers through which the LAN transfer reads its settings from the
// host's settings service, by way of the plugin's settings reader
// (common/dll_factory/setting.h). A value that is missing or unreadable, or a
// plugin without a settings reader, gives the caller's default.
//
// Thread-safety: callable from any thread while the plugin runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

class lan_setting_reader {
 public:
  // The text setting (section, key), or `fallback`.
  static std::string get_string(std::string_view section,
                                std::string_view key,
                                const std::string& fallback);
  // The low 32 bits of the 64-bit setting (section, key), or `fallback`.
  static uint32_t get_number(std::string_view section,
                             std::string_view key,
                             uint32_t fallback);

  // Whether this machine serves its files to the user's other machines
  // ("plexa"/"lan_serve" is 1; default 0: off). Requesters name their account
  // themselves, so serving stays off until the user turns it on.
  static bool lan_serve_enabled();
};

}  // namespace engine
