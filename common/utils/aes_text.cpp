#include "common/utils/aes_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/crypto/CAES.h"

namespace {

constexpr size_t kBlock = CAES::block_size;
constexpr size_t kPrefix = 8;

CAES make_cipher(const std::string& key) {
  uint8_t k[16] = {};
  std::memcpy(k, key.data(), key.size() < 16 ? key.size() : 16);
  return CAES(sizeof(k), k);
}

}  // namespace

std::string aes_encrypt_text(const std::string& text, const std::string& key) {
  if (text.empty())
    return std::string();
  char prefix[kPrefix + 1];
  std::snprintf(prefix, sizeof(prefix), "%08X",
                static_cast<unsigned>(text.size()));
  std::string plain = std::string(prefix, kPrefix) + text;
  plain.append((kBlock - plain.size() % kBlock) % kBlock, ' ');
  CAES aes = make_cipher(key);
  std::string out(plain.size(), '\0');
  for (size_t i = 0; i < plain.size(); i += kBlock)
    aes.Encrypt(reinterpret_cast<const uint8_t*>(&plain[i]),
                reinterpret_cast<uint8_t*>(&out[i]));
  return out;
}

std::string aes_decrypt_text(const std::string& data, const std::string& key) {
  if (data.empty() || data.size() % kBlock != 0)
    return std::string();
  CAES aes = make_cipher(key);
  std::string plain(data.size(), '\0');
  for (size_t i = 0; i < data.size(); i += kBlock)
    aes.Decrypt(reinterpret_cast<const uint8_t*>(&data[i]),
                reinterpret_cast<uint8_t*>(&plain[i]));
  uint64_t length = 0;
  for (size_t i = 0; i < kPrefix; ++i) {
    char c = plain[i];
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      return std::string();  // not our form (or the wrong key)
    length = length * 16 + v;
  }
  if (length > plain.size() - kPrefix)
    return std::string();
  return plain.substr(kPrefix, length);
}
