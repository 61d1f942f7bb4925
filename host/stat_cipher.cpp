/*
 * Enciphers texts into base-64 and computes digests for the statistics store. Enciphering and
 * deciphering undo each other when given the same key.
 */
#include "host/stat_cipher.h"

#include "common/crypto/md5.h"
#include "common/crypto/sha1.h"
#include "common/utils/aes_text.h"
#include "common/utils/base64.h"
#include "common/utils/hex_convert.h"

namespace host {

std::string stat_encipher(const std::string& text, const std::string& key) {
  if (text.empty())
    return text;
  return base64_encode(aes_encrypt_text(text, key));
}

std::string stat_decipher(const std::string& text, const std::string& key) {
  // Mirrors the guard in stat_encipher, so an empty value makes the round trip without touching
  // the cipher.
  if (text.empty())
    return text;
  return aes_decrypt_text(base64_decode(text), key);
}

std::string stat_md5(std::string_view bytes) {
  md5_context md5;
  md5.update(bytes.data(), bytes.size());
  uint8_t digest[16];
  md5.final(digest);
  // The length is given because a raw digest may contain zero bytes, which would otherwise cut the
  // string short.
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

std::string stat_sha1_hex(std::string_view bytes) {
  sha1_context sha1;
  sha1.update(bytes.data(), bytes.size());
  uint8_t digest[20];
  sha1.final(digest);
  return sha1_to_hex_upper(digest);
}

}  // namespace host
