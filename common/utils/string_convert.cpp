/*
 * Changes case, searches, compares and splits texts by working on copies, so the inputs stay as
 * they are. The equality tests are built on the search, and the search on lower-cased copies whose
 * positions match the originals, since characters are replaced one for one.
 */
#include "common/utils/string_convert.h"

#include <cctype>
#include <cwctype>

#include "platform/text/codepage.h"

std::string to_upper_ascii(const std::string& text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string to_lower_ascii(const std::string& text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

size_t string_ifind(const std::string& text, const std::string& needle) {
  auto lower = [](std::string s) {
    for (char& c : s)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(text).find(lower(needle));
}

size_t string_ifind(const std::u16string& text, const std::u16string& needle) {
  auto lower = [](std::u16string s) {
    for (char16_t& c : s)
      c = static_cast<char16_t>(std::towlower(c));
    return s;
  };
  return lower(text).find(lower(needle));
}

bool string_iequals(const std::string& a, const std::string& b) {
  // With equal lengths a match at 0 covers the whole text; testing the sizes first also saves the
  // copies when they differ.
  return a.size() == b.size() && string_ifind(a, b) == 0;
}

bool string_iequals(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && string_ifind(a, b) == 0;
}

bool has_multibyte_chars(const char* bytes, size_t count) {
  if (!bytes || count == 0)
    return false;
  std::u16string wide;
  if (platform::code_page_to_utf16(platform::kCodePageAnsi,
                                   std::string_view(bytes, count), &wide) != 0)
    return false;
  // A three-byte UTF-8 character becomes one UTF-16 unit and a four-byte one becomes two, so the
  // count shrinks; plain ASCII stays equal.
  return wide.size() < count;
}

void split_string(const std::string& text,
                  char delimiter,
                  std::vector<std::string>& out) {
  out.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = text.find(delimiter, pos);
    if (next == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, next - pos));
    // Steps over the delimiter. For "a,b," this ends at 4, the size, so no empty last item is
    // added.
    pos = next + 1;
  }
}
