/*
 * Looks the settings reader up again on each call and falls back to the caller's default while
 * there is none, so nothing is cached here and a changed setting shows at the next read.
 */
#include "engine/lan/lan_setting_reader.h"

#include "common/dll_factory/setting.h"

namespace engine {

std::string lan_setting_reader::get_string(std::string_view section,
                                           std::string_view key,
                                           const std::string& fallback) {
  dll_factory::setting* reader = dll_factory::setting::GetInstance();
  return reader ? reader->GetString(section, key, fallback) : fallback;
}

uint32_t lan_setting_reader::get_number(std::string_view section,
                                        std::string_view key,
                                        uint32_t fallback) {
  dll_factory::setting* reader = dll_factory::setting::GetInstance();
  return reader ? reader->GetNumber(section, key, fallback) : fallback;
}

bool lan_setting_reader::lan_serve_enabled() {
  // Only the exact value 1 turns serving on; 2 counts as off, like a missing setting.
  return get_number("plexa", "lan_serve", 0) == 1;
}

}  // namespace engine
