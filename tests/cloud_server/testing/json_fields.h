// Reading one field out of the control API's small JSON answers, for tests
// that need no JSON library: the first number or text member named `key`.
#pragma once

#include <cstdint>
#include <string>

namespace cloud_testing {

// The digits after `"key":`; 0 when there is no such member.
inline uint64_t json_number(const std::string& text, const std::string& key) {
  const size_t at = text.find("\"" + key + "\":");
  return at == std::string::npos
             ? 0
             : std::stoull(text.substr(at + key.size() + 3));
}

// The text after `"key":"` up to the next quote (no escapes); empty when
// there is no such member.
inline std::string json_text(const std::string& text, const std::string& key) {
  const size_t at = text.find("\"" + key + "\":\"");
  if (at == std::string::npos)
    return {};
  const size_t from = at + key.size() + 4;
  return text.substr(from, text.find('"', from) - from);
}

}  // namespace cloud_testing
