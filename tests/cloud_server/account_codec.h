// Small codecs of the account service and web API as the test cloud reads
// and writes them: MD5 texts, base-64 (standard alphabet, "=" padding),
// hex, random texts and the ASCII fold of paths. The client has codecs of its
// own; the test cloud shares none of them.
//
// Thread-safety: pure functions (the random ones use OpenSSL's generator).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cloud {

std::string md5_raw(std::string_view text);
std::string md5_hex(std::string_view text);     // lower case
std::string sha256_hex(std::string_view text);  // lower case
std::string to_hex_lower(std::string_view bytes);
std::string to_hex_upper(std::string_view bytes);
// Bytes of an even-length hex text of either case; none for anything else.
std::optional<std::string> from_hex(std::string_view text);
std::string base64_encode_text(std::string_view bytes);
// None for text that is not whole groups of the standard alphabet.
std::optional<std::string> base64_decode_text(std::string_view text);
std::string random_raw(size_t bytes);
std::string random_digits(size_t count);
// "A"-"Z" to "a"-"z", every other byte as it is.
std::string ascii_fold(std::string_view text);
// An optional sign and decimal digits to the end, within 64 bits.
std::optional<int64_t> decimal(std::string_view text);

}  // namespace cloud
