/*
 * Cuts a text at a one-character delimiter in a single left-to-right scan and trims each piece as
 * it is cut.
 */
#include "tools/text/split_fields.h"

namespace tools {

std::string TrimWhitespace(const std::string& text) {
  static const char kBlanks[] = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos)
    return std::string();
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitAndTrim(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(delimiter, start);
    pieces.push_back(TrimWhitespace(text.substr(
        start, at == std::string::npos ? std::string::npos : at - start)));
    if (at == std::string::npos)
      return pieces;
    // After a trailing delimiter start equals text.size(), which substr accepts: "a;" gives "a"
    // and an empty piece.
    start = at + 1;
  }
}

}  // namespace tools
