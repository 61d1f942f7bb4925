// The cipher and digest steps of the statistics store and its data file, over
// the shared code's AES, MD5, SHA-1 and base-64.
#pragma once

#include <string>
#include <string_view>

namespace host {

// base-64 of aes_encrypt_text(text, key); empty text stays empty.
std::string stat_encipher(const std::string& text, const std::string& key);
// The reverse; text that does not decipher gives the empty text.
std::string stat_decipher(const std::string& text, const std::string& key);
// The 16 raw bytes of the MD5 of `bytes`.
std::string stat_md5(std::string_view bytes);
// 40 upper-case hex digits of the SHA-1 of `bytes`.
std::string stat_sha1_hex(std::string_view bytes);

}  // namespace host
