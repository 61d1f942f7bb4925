/*
 * Turns the text of a Range header and a file size into an inclusive span of bytes. The header is
 * narrowed step by step through trimmed views: text that does not parse ends in whole, and a
 * well-formed range that selects no byte ends in unsatisfiable. The span is written just before
 * partial is returned, so it means something only with that outcome.
 */
#include "tests/cloud_server/byte_range.h"

#include <optional>
#include <string>

namespace cloud {
namespace {

std::optional<uint64_t> parse_decimal(std::string_view s) {
  // At most 18 digits keep the value below 10^18, so the loop cannot overflow uint64_t.
  if (s.empty() || s.size() > 18)
    return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return s;
}

}  // namespace

range_outcome resolve_range(const std::string* header,
                            uint64_t size,
                            byte_range& out) {
  if (!header)
    return range_outcome::whole;
  std::string_view range_text = trim(*header);
  constexpr std::string_view unit = "bytes=";
  if (range_text.substr(0, unit.size()) != unit)
    return range_outcome::whole;
  range_text = trim(range_text.substr(unit.size()));
  if (range_text.find(',') != std::string_view::npos)
    return range_outcome::whole;
  size_t dash = range_text.find('-');
  if (dash == std::string_view::npos)
    return range_outcome::whole;
  std::string_view first_text = trim(range_text.substr(0, dash));
  std::string_view last_text = trim(range_text.substr(dash + 1));

  if (first_text.empty()) {  // suffix: the last N bytes
    auto n = parse_decimal(last_text);
    if (!n)
      return range_outcome::whole;
    if (*n == 0 || size == 0)
      return range_outcome::unsatisfiable;
    // With size 10, N = 3 gives 7 to 9, while N = 30 would wrap below zero and starts at 0
    // instead.
    out.first = *n >= size ? 0 : size - *n;
    out.last = size - 1;
    return range_outcome::partial;
  }
  auto first = parse_decimal(first_text);
  if (!first)
    return range_outcome::whole;
  uint64_t last = UINT64_MAX;
  if (!last_text.empty()) {
    auto l = parse_decimal(last_text);
    if (!l || *l < *first)
      return range_outcome::whole;
    last = *l;
  }
  if (*first >= size)
    return range_outcome::unsatisfiable;
  out.first = *first;
  // An open end arrives here as UINT64_MAX: "4-" of 10 bytes gives 4 to 9.
  out.last = last >= size ? size - 1 : last;
  return range_outcome::partial;
}

}  // namespace cloud
