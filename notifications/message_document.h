// The message document of the notifications service and the JSON it reads.
//
// The document is one object {"platform": "windows", "message": [M...]},
// each M an object with the members "ver", "msgid", "title", "content",
// "weburl", "imgurl", "msgtime", "starttime", "endtime", in that order (the
// order is kept: the pop-up program reads the file as it was written). It
// is held as an ordered_json, so members stay in the order they were added.
//
// Reading is strict where the service's own format is: a text is one JSON
// object and nothing but blanks after it, and a member name may occur only
// once in an object. A member that is missing or of another type reads as
// the empty value of its type (0, "", an empty object).
//
// write_document gives the file layout: "{", one member per line indented by
// one tab per level as `"name" : value`, a "," after every member but the
// last, the closing brace on a line of its own at the parent's indentation;
// arrays alike; an empty object "{}" and an empty array "[]". Strings are
// written byte for byte with the escapes \" \\ \b \f \n \r \t, and any
// other control byte as \u00XX (so the file always reads as JSON).
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace notifications {

using document = nlohmann::ordered_json;

// One notification as the item server describes it.
struct notification_item {
  uint64_t id = 0;
  std::string title;
  std::string body;
  int64_t created_at = 0;
  int64_t sended_at = 0;
  int64_t expired_at = 0;
  std::string h5_url;
  std::string img_url;
  std::string type;
};

// `text` as one JSON object into *out; false (and *out untouched) for a
// syntax error, another kind of value at the top, anything but blanks after
// it, a member name given twice in one object, or arrays and objects nested
// deeper than kJsonMaxDepth (common/cmd/json_reader.h, whose reader this
// is: linear in the size of the text).
bool read_json_object(std::string_view text, document* out);

// Member readers: the empty value of the type when `key` is missing or holds
// another type. Numbers are truncated toward zero (saturating at the ends of
// the range).
int64_t member_int64(const document& object, const char* key);
uint64_t member_uint64(const document& object, const char* key);
std::string member_text(const document& object, const char* key);

// The decimal conversion of the service's number texts: leading blanks, an
// optional sign, the digits up to the first other character; no digits give
// 0, and the value wraps like the 32-bit integer it fills.
int32_t decimal_int32(std::string_view text);

// The item server's reply: true with *item filled when it is a JSON object
// whose "code" is 0 (or missing, or not a number); false for a non-zero code
// or a body that is not one readable object.
bool read_item_reply(std::string_view body, notification_item* item);

// The one-message document of an item.
document make_item_document(const notification_item& item);

// Keeps in doc's "message" array only the messages inside their display
// window (starttime < now < endtime, seconds since 1970) and answers how many
// that is. A document whose "platform" is not "windows" keeps none.
size_t filter_to_window(document& doc, int64_t now);

// The user-group reply: false when it is not one readable object; else its
// "ERRNO" (a decimal text) and its "ATTRIBUTE" strings (an element that is
// not a string reads as "").
bool read_user_group_reply(std::string_view body,
                           int32_t* error,
                           std::vector<std::string>* attributes);
// The incremental-data reply: false when it is not one readable object; else
// its "ERRNO", "DELTAUP" and "DELTADL" (decimal texts).
bool read_incremental_reply(std::string_view body,
                            int32_t* error,
                            int32_t* up,
                            int32_t* down);

// The document's "message" member as an array; a missing member or one of
// another type is replaced by an empty array first.
document& message_array(document& doc);

// The file form of a document (see above).
std::string write_document(const document& doc);

}  // namespace notifications
