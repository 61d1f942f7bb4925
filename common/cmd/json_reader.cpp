// The depth is counted by the parser's callback, which the DOM parser calls
// at the start of every array and object with the number of containers
// around it. Past the limit the callback discards everything, so no deep
// value is ever built; the parse still runs to the end of the text (it is
// linear and does not recurse), and its result is thrown away.
#include "common/cmd/json_reader.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace {

// The parse with the depth limit and, when `unique_keys`, a check that no
// object names a member twice. The names seen so far are kept per open
// object, innermost last (keys occur only directly inside an object).
nlohmann::json parse_limited(std::string_view text,
                             int max_depth,
                             bool unique_keys) {
  using json = nlohmann::json;
  bool too_deep = false;
  bool duplicate = false;
  std::vector<std::set<std::string>> names;
  auto limit = [&](int depth, json::parse_event_t event, json& parsed) {
    if ((event == json::parse_event_t::object_start ||
         event == json::parse_event_t::array_start) &&
        depth >= max_depth)
      too_deep = true;
    if (unique_keys && !too_deep && !duplicate) {
      if (event == json::parse_event_t::object_start) {
        names.emplace_back();
      } else if (event == json::parse_event_t::object_end) {
        if (!names.empty())
          names.pop_back();
      } else if (event == json::parse_event_t::key && !names.empty() &&
                 parsed.is_string()) {
        duplicate =
            !names.back().insert(parsed.get_ref<const std::string&>()).second;
      }
    }
    return !too_deep && !duplicate;
  };
  try {
    json value = json::parse(text.begin(), text.end(), limit,
                             /*allow_exceptions=*/false);
    if (too_deep || duplicate)
      return json(json::value_t::discarded);
    return value;
  } catch (...) {
    // Only an allocation failure can get here.
    return json(json::value_t::discarded);
  }
}

}  // namespace

nlohmann::json read_json(std::string_view text, int max_depth) {
  return parse_limited(text, max_depth, false);
}

nlohmann::json read_json_unique_keys(std::string_view text, int max_depth) {
  return parse_limited(text, max_depth, true);
}
