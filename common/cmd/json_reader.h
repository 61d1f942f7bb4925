// Reading JSON text that comes from outside the process (server replies,
// files, requests).
//
// A read costs time linear in the size of the text, whatever its shape (a
// reply of a hundred thousand empty objects reads as fast as any other of
// its size).
//
// nlohmann::json copies, compares and writes values by recursion, one call
// per level of nesting: a reply of a few hundred kilobytes nested as deep as
// it is long exhausts the stack the first time such a value is copied. The
// parser itself and the value's destructor do not recurse, so the defence is
// to refuse deep text while parsing, before any value exists. Every JSON
// reader of the project goes through read_json(), never
// nlohmann::json::parse directly.
//
// Example:
//   nlohmann::json doc = read_json(reply);
//   if (doc.is_discarded())
//     return kReplyUnreadable;
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

// Arrays and objects nested deeper than this are refused. Replies and files
// of the service nest a handful of levels; the limit leaves ample room while
// keeping every recursion over a value short.
inline constexpr int kJsonMaxDepth = 64;

// The value the text holds, or a discarded value (is_discarded()) when the
// text is not exactly one JSON value or nests arrays and objects more than
// `max_depth` deep (a top-level array or object is depth 1). Never throws.
nlohmann::json read_json(std::string_view text, int max_depth = kJsonMaxDepth);

// As read_json, and also refuses (a discarded value) an object that names a
// member twice, at any depth: for documents whose meaning would otherwise
// depend on which of two values the reader kept.
nlohmann::json read_json_unique_keys(std::string_view text,
                                     int max_depth = kJsonMaxDepth);

// As read_json_unique_keys, into a value that keeps the members of each
// object in the order the text gives them.
nlohmann::ordered_json read_ordered_json_unique_keys(
    std::string_view text,
    int max_depth = kJsonMaxDepth);
