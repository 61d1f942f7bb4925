// Lenient reading of the members of a JSON reply, as every account, web and
// storage reply is read: a missing member, or one of another JSON type,
// reads as its type's empty value (empty text, 0, false, empty array or
// object) and never fails by itself.
//
// Numbers. An integer is read exactly; a fraction is truncated toward zero;
// a value beyond the width of the field reads as the nearest value the field
// holds. Decimal texts (the web API sends its numbers as JSON strings) are
// read strictly by decimal_text_to_int32/64: an optional sign and digits to
// the end, within the width; anything else, leading blanks included, is not
// a number.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace engine {

// The member `key` of `object` (which may be any JSON value), or null.
const nlohmann::json* json_member(const nlohmann::json& object,
                                  std::string_view key);

std::string json_text(const nlohmann::json& object, std::string_view key);
bool json_bool(const nlohmann::json& object, std::string_view key);
int32_t json_int32(const nlohmann::json& object, std::string_view key);
int64_t json_int64(const nlohmann::json& object, std::string_view key);
// An object or array member, or null when missing or of another type.
const nlohmann::json* json_object_member(const nlohmann::json& object,
                                         std::string_view key);
const nlohmann::json* json_array_member(const nlohmann::json& object,
                                        std::string_view key);

// A number value read as above (0 for a value that is not a number).
int32_t json_number_to_int32(const nlohmann::json& value);
int64_t json_number_to_int64(const nlohmann::json& value);

bool decimal_text_to_int32(std::string_view text, int32_t& out);
bool decimal_text_to_int64(std::string_view text, int64_t& out);

}  // namespace engine
