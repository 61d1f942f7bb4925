// The length-prefixed AES form in which the host stores protected text values
// (statistics values and the host data file).
//
// Form: the text's length as 8 upper-case hexadecimal digits, the text, then
// blanks (0x20) up to a multiple of 16 bytes; every 16-byte block enciphered
// on its own with AES-128 (electronic code book, as the stored files have it).
// The result is binary.
//
// Thread-safe: no shared state.
#pragma once

#include <string>

// The enciphered form of `text` under the first 16 bytes of `key` (a shorter
// key is filled up with zero bytes). Empty for an empty text.
std::string aes_encrypt_text(const std::string& text, const std::string& key);

// The text back. Empty for empty data, data that is not whole blocks, a
// length prefix that is not 8 hexadecimal digits, or a recorded length beyond
// the deciphered bytes.
std::string aes_decrypt_text(const std::string& data, const std::string& key);
