/*
 * Builds range sets from literal lists and turns range sets and segment maps into one-line
 * strings, putting a space before every item but the first.
 */
#include "dispatcher/test/range_text.h"

namespace dispatcher {

namespace dispatch_test {

std::string ranges_text(const range_queue& q) {
  std::string out;
  for (const byte_range& r : q.ranges()) {
    if (!out.empty())
      out += ' ';
    out += '[' + std::to_string(r.position) + ',';
    // An end of UINT64_MAX stands for an open range and prints as dots; position 200 with length
    // 100 ends at 300 and prints as [200,300).
    out += r.end() == UINT64_MAX ? std::string("...") : std::to_string(r.end());
    out += ')';
  }
  return out;
}

range_queue ranges(const std::vector<byte_range>& list) {
  range_queue q;
  for (const byte_range& r : list)
    q.add_range(r);
  return q;
}

std::string map_text(
    const segment_map& map,
    const std::map<const data_pipe_wrapper*, std::string>& names) {
  std::string out;
  for (const auto& [key, segment] : map) {
    if (!out.empty())
      out += ' ';
    out += std::to_string(key);
    if (segment.is_finished)
      out += 'F';
    if (segment.is_error)
      out += 'E';
    for (const data_pipe_wrapper* p : segment.pipes) {
      auto it = names.find(p);
      out += it == names.end() ? std::string("?") : it->second;
    }
  }
  return out;
}

}  // namespace dispatch_test

}  // namespace dispatcher
