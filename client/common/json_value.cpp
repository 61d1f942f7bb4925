/*
 * Converts between JSON text and the client's value tree, with the nlohmann library's document as
 * the step between. Reading measures the nesting first, then parses, then copies the document
 * recursively. Writing builds a document recursively and prints it only if the whole tree could be
 * converted.
 */
#include "client/common/json_value.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "client/common/values.h"

namespace {

using json = nlohmann::json;

// The deepest nesting of arrays and objects, strings skipped.
int NestingDepth(std::string_view text) {
  // Counts brackets without checking that they match, so "[[1]]" gives 2 and stray closers merely
  // lower the count; malformed text is left to the parser.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it are not counted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Recurses once per nesting level, which is why the caller limits the depth beforehand.
std::unique_ptr<Value> FromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return Value::CreateNull();
    case json::value_t::boolean:
      return Value::CreateBoolean(j.get<bool>());
    case json::value_t::number_integer: {
      const int64_t v = j.get<int64_t>();
      if (v >= std::numeric_limits<int>::min() &&
          v <= std::numeric_limits<int>::max())
        return Value::CreateInteger(static_cast<int>(v));
      // A double holds whole numbers exactly only up to 2^53, so larger ones may be rounded.
      return Value::CreateDouble(static_cast<double>(v));
    }
    // The parser stores whole numbers without a minus sign as unsigned, so ordinary positive
    // numbers arrive here: 2147483647 stays an integer and 2147483648 becomes a real.
    case json::value_t::number_unsigned: {
      const uint64_t v = j.get<uint64_t>();
      if (v <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
        return Value::CreateInteger(static_cast<int>(v));
      return Value::CreateDouble(static_cast<double>(v));
    }
    case json::value_t::number_float:
      return Value::CreateDouble(j.get<double>());
    case json::value_t::string:
      return Value::CreateString(j.get_ref<const std::string&>());
    case json::value_t::object: {
      std::unique_ptr<Value> d = Value::CreateDictionary();
      for (auto it = j.begin(); it != j.end(); ++it)
        d->SetWithoutPathExpansion(it.key(), FromJson(it.value()));
      return d;
    }
    case json::value_t::array: {
      std::unique_ptr<Value> l = Value::CreateList();
      for (const json& item : j)
        l->Append(FromJson(item));
      return l;
    }
    default:
      return nullptr;
  }
}

// False from any member ends the whole conversion and may leave *out partly filled, so callers
// must drop it then.
bool ToJson(const Value& v, json* out) {
  switch (v.GetType()) {
    case Value::TYPE_NULL:
      *out = nullptr;
      return true;
    case Value::TYPE_BOOLEAN: {
      bool b = false;
      v.GetAsBoolean(&b);
      *out = b;
      return true;
    }
    case Value::TYPE_INTEGER: {
      int i = 0;
      v.GetAsInteger(&i);
      *out = i;
      return true;
    }
    case Value::TYPE_DOUBLE: {
      double d = 0;
      v.GetAsDouble(&d);
      // JSON has no form for infinity or NaN, and the library would print them as null; the
      // conversion is refused instead.
      if (!std::isfinite(d))
        return false;
      *out = d;
      return true;
    }
    case Value::TYPE_STRING: {
      std::string s;
      v.GetAsString(&s);
      *out = s;
      return true;
    }
    case Value::TYPE_BINARY:
      return false;
    case Value::TYPE_DICTIONARY: {
      *out = json::object();
      for (const auto& [name, member] : v.dict()) {
        json m;
        if (!ToJson(*member, &m))
          return false;
        (*out)[name] = std::move(m);
      }
      return true;
    }
    case Value::TYPE_LIST: {
      *out = json::array();
      for (const auto& item : v.list()) {
        json m;
        if (!ToJson(*item, &m))
          return false;
        out->push_back(std::move(m));
      }
      return true;
    }
  }
  return false;
}

}  // namespace

std::unique_ptr<Value> JsonToValue(std::string_view text, std::string* error) {
  // Must come before the conversion, whose recursion it bounds. Depth 200 is still accepted and
  // 201 refused.
  if (NestingDepth(text) > kMaxJsonDepth) {
    if (error)
      *error = "Exceeded depth limit.";
    return nullptr;
  }
  // The last argument turns exceptions off, so bad text gives a discarded document, tested next.
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) {
    if (error)
      *error = "Syntax error.";
    return nullptr;
  }
  return FromJson(j);
}

// On failure *out keeps its old content, because the document is built in a local first. Besides
// binary values, a real that is not finite also fails. Invalid UTF-8 in strings is written as the
// replacement character, where the library's default would throw.
bool ValueToJson(const Value& value, std::string* out) {
  json j;
  if (!ToJson(value, &j))
    return false;
  *out = j.dump(3, ' ', false, json::error_handler_t::replace);
  *out += '\n';
  return true;
}
