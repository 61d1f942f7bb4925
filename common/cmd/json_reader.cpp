// The depth is counted by the parser's callback, which the DOM parser calls
// at the start of every array and object with the number of containers
// around it. Past the limit the callback discards everything, so no deep
// value is ever built; the parse still runs to the end of the text (it is
// linear and does not recurse), and its result is thrown away.
#include "common/cmd/json_reader.h"

#include <nlohmann/json.hpp>

nlohmann::json read_json(std::string_view text, int max_depth) {
  using json = nlohmann::json;
  bool too_deep = false;
  auto limit = [&](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start ||
         event == json::parse_event_t::array_start) &&
        depth >= max_depth)
      too_deep = true;
    return !too_deep;
  };
  try {
    json value = json::parse(text.begin(), text.end(), limit,
                             /*allow_exceptions=*/false);
    if (too_deep)
      return json(json::value_t::discarded);
    return value;
  } catch (...) {
    // Only an allocation failure can get here.
    return json(json::value_t::discarded);
  }
}
