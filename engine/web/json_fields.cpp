/*
 * Looks up members of a JSON value and converts them without throwing on a wrong type. The member
 * readers go through json_member, so a non-object and a missing key end the same way, and numbers
 * then pass through number_to, which clamps. Decimal texts take the separate, strict path of
 * decimal_to, which refuses a value out of range instead of clamping it.
 */
#include "engine/web/json_fields.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace engine {

namespace {

using json = nlohmann::json;

template <class T>
T clamp_double(double d) {
  // Truncated toward zero, then held to the type's range (NaN cannot come
  // from JSON text).
  d = std::trunc(d);
  if (d <= static_cast<double>(std::numeric_limits<T>::min()))
    return std::numeric_limits<T>::min();
  // For int64_t the maximum rounds up to 2^63 as a double, which the type cannot hold. Testing
  // with >= catches that value too; casting it would be undefined.
  if (d >= static_cast<double>(std::numeric_limits<T>::max()))
    return std::numeric_limits<T>::max();
  return static_cast<T>(d);
}

template <class T>
T number_to(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer: {
      const int64_t v = value.get<int64_t>();
      if (v < std::numeric_limits<T>::min())
        return std::numeric_limits<T>::min();
      if (v > std::numeric_limits<T>::max())
        return std::numeric_limits<T>::max();
      return static_cast<T>(v);
    }
    // The comparison is made in uint64_t, so values above the int64_t range are not misread as
    // negative: 4294967295 read as int32_t gives 2147483647.
    case json::value_t::number_unsigned: {
      const uint64_t v = value.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
      return static_cast<T>(v);
    }
    case json::value_t::number_float:
      return clamp_double<T>(value.get<double>());
    default:
      return 0;
  }
}

template <class T>
bool decimal_to(std::string_view text, T& out) {
  if (text.empty())
    return false;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Refuses a sign on its own and a second sign, as in "+-5".
  if (text.empty() || text[0] < '0' || text[0] > '9')
    return false;
  // Digits into the unsigned type of the same width, then the sign.
  using U = std::make_unsigned_t<T>;
  U magnitude = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Fails on overflow of the unsigned type and on anything left after the digits, as in "12a".
  // `out` is untouched on every false return.
  if (ec != std::errc() || end != text.data() + text.size())
    return false;
  // A negative number may reach one further than a positive one: for int32_t the limit is
  // 2147483647, or 2147483648 with a minus, so "-2147483648" is read and "2147483648" is refused.
  const U limit = static_cast<U>(std::numeric_limits<T>::max()) + (negative);
  if (magnitude > limit)
    return false;
  // Subtracting in the unsigned type avoids negating the minimum, which would overflow: 5 becomes
  // 4294967291, which converts to -5.
  out = negative ? static_cast<T>(U(0) - magnitude) : static_cast<T>(magnitude);
  return true;
}

}  // namespace

// The pointer refers into `object` and is valid only while that value lives unchanged.
const json* json_member(const json& object, std::string_view key) {
  if (!object.is_object())
    return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string json_text(const json& object, std::string_view key) {
  const json* m = json_member(object, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// Only a JSON true gives true; the number 1 and the text "true" read as false.
bool json_bool(const json& object, std::string_view key) {
  const json* m = json_member(object, key);
  return m && m->is_boolean() && m->get<bool>();
}

int32_t json_int32(const json& object, std::string_view key) {
  const json* m = json_member(object, key);
  return m ? number_to<int32_t>(*m) : 0;
}

int64_t json_int64(const json& object, std::string_view key) {
  const json* m = json_member(object, key);
  return m ? number_to<int64_t>(*m) : 0;
}

// An empty object is still returned as a pointer, so callers that need content must test for it.
const json* json_object_member(const json& object, std::string_view key) {
  const json* m = json_member(object, key);
  return m && m->is_object() ? m : nullptr;
}

const json* json_array_member(const json& object, std::string_view key) {
  const json* m = json_member(object, key);
  return m && m->is_array() ? m : nullptr;
}

int32_t json_number_to_int32(const json& value) {
  return number_to<int32_t>(value);
}

int64_t json_number_to_int64(const json& value) {
  return number_to<int64_t>(value);
}

bool decimal_text_to_int32(std::string_view text, int32_t& out) {
  return decimal_to<int32_t>(text, out);
}

bool decimal_text_to_int64(std::string_view text, int64_t& out) {
  return decimal_to<int64_t>(text, out);
}

}  // namespace engine
