/*
 * Reads one string or one number from the process-wide settings object, handing the caller's
 * fallback on to the lookup; when GetInstance gives no object, the fallback itself is the result.
 */
#include "engine/download/lan_setting_reader.h"

#include "common/dll_factory/setting.h"

std::string lan_setting_reader::get_string(std::string_view section,
                                           std::string_view key,
                                           const std::string& fallback) {
  setting* reader = setting::GetInstance();
  return reader ? reader->GetString(section, key, fallback) : fallback;
}

uint32_t lan_setting_reader::get_number(std::string_view section,
                                        std::string_view key,
                                        uint32_t fallback) {
  setting* reader = setting::GetInstance();
  return reader ? reader->GetNumber(section, key, fallback) : fallback;
}
