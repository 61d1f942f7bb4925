// JSON text to and from Values (values.h).
//
// Reading: a number that is a whole number within 32 bits becomes an
// integer, any other number a real; nesting deeper than kMaxJsonDepth is
// refused, so no outside file can exhaust the stack. Writing: pretty-printed
// (three blanks per level, LF line ends), members in name order; binary
// values cannot be written.
//
// Thread-safety: plain functions, any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class Value;

constexpr int kMaxJsonDepth = 200;

// The value of `text`, or null with a message in *error (when given).
std::unique_ptr<Value> JsonToValue(std::string_view text, std::string* error);

// The pretty-printed text of `value` into *out; false when it holds a binary
// value.
bool ValueToJson(const Value& value, std::string* out);
