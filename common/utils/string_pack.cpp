/*
 * Reads a string pack line by line into a map: an accepted line is cut at its first '=', the
 * digits before it become the id, and the rest is unescaped, then converted to UTF-16.
 */
#include "common/utils/string_pack.h"

#include "platform/text/utf.h"

namespace {

std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has no partner and is kept; before a character other than n or t
    // it is dropped.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::map<uint32_t, std::u16string> parse_string_pack(std::string_view text) {
  std::map<uint32_t, std::u16string> strings;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    const size_t eq = line.find('=');
    // Nine digits at most keep the id, up to 999999999, within uint32_t; "12a=x" is skipped
    // because its first non-digit is not the '='.
    if (eq == 0 || eq == std::string_view::npos || eq > 9 ||
        line.find_first_not_of("0123456789") != eq)
      continue;
    uint32_t id = 0;
    for (size_t i = 0; i < eq; ++i)
      id = id * 10 + static_cast<uint32_t>(line[i] - '0');
    strings[id] = platform::utf8_to_utf16(unescape(line.substr(eq + 1)));
  }
  return strings;
}
