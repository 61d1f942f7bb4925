// Datagrams of the LAN protocol's tests as byte strings that grow by text or
// by other bytes (`header(...) + body`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {
namespace lan_test {

using bytes = std::vector<uint8_t>;

inline bytes operator+(bytes a, const std::string& text) {
  a.insert(a.end(), text.begin(), text.end());
  return a;
}
inline bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace lan_test
}  // namespace engine
