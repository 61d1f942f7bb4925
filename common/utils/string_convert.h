// ASCII case changes, case-insensitive search and splitting at a delimiter.
// Narrow texts are bytes; wide texts are UTF-16. Thread-safe, as far as the C
// library's locale is not changed meanwhile.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Copies with only "a"-"z" (respectively "A"-"Z") changed.
std::string to_upper_ascii(const std::string& text);
std::string to_lower_ascii(const std::string& text);

// Position of the first match of needle in text when both are lower-cased
// with the C library's locale-aware lower-casing; npos when none.
size_t string_ifind(const std::string& text, const std::string& needle);
size_t string_ifind(const std::u16string& text, const std::u16string& needle);

// Equal lengths and a case-insensitive match at position 0.
bool string_iequals(const std::string& a, const std::string& b);
bool string_iequals(const std::u16string& a, const std::u16string& b);

// True when the bytes, read in the ANSI code page (UTF-8 unless pinned), hold
// characters of more than one byte. False for null bytes or a count of 0.
bool has_multibyte_chars(const char* bytes, size_t count);

// Empties out, then appends the items between delimiters: an empty item for
// each delimiter that directly follows another (or starts the text), none for
// a trailing delimiter, and no items for an empty text.
void split_string(const std::string& text,
                  char delimiter,
                  std::vector<std::string>& out);
