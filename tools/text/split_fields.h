// The toolkit's string splitting as the helper programs use it: every piece
// between delimiters, each trimmed of surrounding white space, empty pieces
// kept (n delimiters always give n + 1 pieces, so an empty text gives one
// empty piece).
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <vector>

namespace tools {

// White space is ASCII blank, tab, CR, LF, VT and FF.
std::string TrimWhitespace(const std::string& text);
std::vector<std::string> SplitAndTrim(const std::string& text, char delimiter);

}  // namespace tools
