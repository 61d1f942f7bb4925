// The test cloud's one way to read JSON text (request bodies, rules, the
// config file, and the replies its test helpers read back).
//
// nlohmann::json copies, compares and writes values by recursion, one call
// per level of nesting, so text nested as deep as it is long would exhaust
// the stack. Text that nests arrays and objects deeper than kJsonTextMaxDepth
// is refused while parsing, before any deep value exists: the parser's
// callback counts the containers around each new one. The client has a
// reader of its own with the same rule; the test cloud shares no code with
// it.
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

inline constexpr int kJsonTextMaxDepth = 64;

// The value the text holds, or a discarded value (is_discarded()) for text
// that is not exactly one JSON value or nests too deep. Never throws.
inline nlohmann::json read_json_text(std::string_view text) {
  using json = nlohmann::json;
  bool too_deep = false;
  auto limit = [&too_deep](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start ||
         event == json::parse_event_t::array_start) &&
        depth >= kJsonTextMaxDepth)
      too_deep = true;
    return !too_deep;
  };
  try {
    json value = json::parse(text.begin(), text.end(), limit, false);
    return too_deep ? json(json::value_t::discarded) : value;
  } catch (...) {
    return json(json::value_t::discarded);
  }
}
