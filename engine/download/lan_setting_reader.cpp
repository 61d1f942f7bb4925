#include "engine/download/lan_setting_reader.h"

#include "common/dll_factory/setting.h"

std::string lan_setting_reader::get_string(const std::string& section,
                                           const std::string& key,
                                           const std::string& fallback) {
  setting* reader = setting::GetInstance();
  return reader ? reader->GetString(section, key, fallback) : fallback;
}

uint32_t lan_setting_reader::get_number(const std::string& section,
                                        const std::string& key,
                                        uint32_t fallback) {
  setting* reader = setting::GetInstance();
  return reader ? reader->GetNumber(section, key, fallback) : fallback;
}
