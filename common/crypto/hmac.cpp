/*
 * Computes the keyed hash with libcrypto's one-shot HMAC call, and compares two such hashes
 * without stopping at the first difference.
 */
#include "common/crypto/hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A zero-length key still needs a valid pointer.
  static const unsigned char kNoKey = 0;
  const void* key_bytes =
      key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  // A failed call and an unexpected length both give an empty string, which a caller must tell
  // apart from a real hash.
  if (!HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), out, &length) ||
      length != kHmacSha256Size)
    return std::string();
  return std::string(reinterpret_cast<const char*>(out), length);
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // Lengths are compared first, so CRYPTO_memcmp can read a.size() bytes from both texts.
  return a.size() == b.size() &&
         (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}
