/*
 * Reads the servers' JSON replies and builds, filters and prints the message document. Parsing is
 * strict only at the top, where the text must be a JSON object; below that a missing or wrongly
 * typed member reads as 0 or as empty text. The member_ functions share one lookup and carry that
 * rule to all the readers. An item reply becomes a notification_item, then a document in the shape
 * filter_to_window expects, then text that read_json_object can parse again. The functions keep no
 * state between calls.
 */
#include "notifications/message_document.h"

#include "common/cmd/json_reader.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace notifications {

namespace {

// Converting a double outside the target range is undefined in C++, so NaN and the extremes are
// settled before the cast. Inside the range the fraction is cut off: -2.9 gives -2.
int64_t truncate_double(double d) {
  if (std::isnan(d))
    return 0;
  // As a double this literal rounds up to 2^63, the first value that no longer fits, hence >= and
  // not >.
  if (d >= 9223372036854775807.0)
    return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0)
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// The pointer leads into the object and lasts only as long as that member stays in place.
const document* member(const document& object, const char* key) {
  if (!object.is_object())
    return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

// On failure *out is left untouched. A valid text whose root is not an object, such as [1], also
// fails.
bool read_json_object(std::string_view text, document* out) {
  document doc = read_ordered_json_unique_keys(text);
  if (doc.is_discarded() || !doc.is_object())
    return false;
  *out = std::move(doc);
  return true;
}

int64_t member_int64(const document& object, const char* key) {
  const document* v = member(object, key);
  if (!v)
    return 0;
  // Tested before is_number_integer, which is true for unsigned numbers as well; a value above the
  // signed maximum would otherwise wrap to a negative one.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
  }
  if (v->is_number_integer())
    return v->get<int64_t>();
  if (v->is_number_float())
    return truncate_double(v->get<double>());
  return 0;
}

// Accepts the full unsigned range, which ids need: 1e19 is kept as 10000000000000000000, although
// member_int64 would saturate it.
uint64_t member_uint64(const document& object, const char* key) {
  const document* v = member(object, key);
  if (!v)
    return 0;
  if (v->is_number_unsigned())
    return v->get<uint64_t>();
  // Negative numbers saturate at 0 (a cast would make -1 the largest id).
  if (v->is_number_integer()) {
    const int64_t i = v->get<int64_t>();
    return i < 0 ? 0 : static_cast<uint64_t>(i);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!(d > 0))  // negatives and NaN
      return 0;
    if (d >= 18446744073709551615.0)
      return std::numeric_limits<uint64_t>::max();
    // From 2^63 up the value does not fit int64_t, so it is cast directly; smaller ones go through
    // truncate_double, where 2.9 gives 2.
    if (d >= 9223372036854775807.0)
      return static_cast<uint64_t>(d);
    return static_cast<uint64_t>(truncate_double(d));
  }
  return 0;
}

std::string member_text(const document& object, const char* key) {
  const document* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The item is written only when the reply is accepted. An accepted reply without "data" gives an
// item of zeros and empty texts, whose end time of 0 makes filter_to_window discard it for any
// present-day time.
bool read_item_reply(std::string_view body, notification_item* item) {
  document reply;
  if (!read_json_object(body, &reply))
    return false;
  // Any code but 0 fails the reply; a code that is not a number reads as 0.
  if (member_int64(reply, "code") != 0)
    return false;
  // Static so that the reference below has something lasting to bind to when "data" is missing or
  // not an object.
  static const document kEmpty = document::object();
  const document* found = member(reply, "data");
  const document& data = found && found->is_object() ? *found : kEmpty;
  item->id = member_uint64(data, "id");
  item->title = member_text(data, "title");
  item->body = member_text(data, "body");
  item->created_at = member_int64(data, "created_at");
  item->sended_at = member_int64(data, "sended_at");
  item->expired_at = member_int64(data, "expired_at");
  item->h5_url = member_text(data, "h5_url");
  item->img_url = member_text(data, "img_url");
  item->type = member_text(data, "type");
  return true;
}

// Maps the reply's names to the store's: body becomes "content", h5_url "weburl", sended_at
// "starttime" and expired_at "endtime". The item's type is not carried over.
document make_item_document(const notification_item& item) {
  document m = document::object();
  m["ver"] = 1;
  m["msgid"] = item.id;
  m["title"] = item.title;
  m["content"] = item.body;
  m["weburl"] = item.h5_url;
  m["imgurl"] = item.img_url;
  m["msgtime"] = item.created_at;
  m["starttime"] = item.sended_at;
  m["endtime"] = item.expired_at;
  document doc = document::object();
  // Required by filter_to_window, which empties a document for any other platform.
  doc["platform"] = "windows";
  doc["message"] = document::array({std::move(m)});
  return doc;
}

// Repairs the document as it goes: a root that is not an object is replaced by an empty one, and a
// missing or mistyped "message" becomes an empty array. The reference points into doc, so
// replacing doc makes it invalid.
document& message_array(document& doc) {
  if (!doc.is_object())
    doc = document::object();
  document& messages = doc["message"];
  if (!messages.is_array())
    messages = document::array();
  return messages;
}

// Both ends are exclusive: with start 100 and end 200 a message stays from 101 to 199. One without
// "endtime" has end 0 and goes for any time from 0 on.
size_t filter_to_window(document& doc, int64_t now) {
  document& messages = message_array(doc);
  if (member_text(doc, "platform") != "windows") {
    messages = document::array();
    return 0;
  }
  for (size_t i = 0; i < messages.size();) {
    const int64_t start = member_int64(messages[i], "starttime");
    const int64_t end = member_int64(messages[i], "endtime");
    // Erasing moves the next message into slot i, so the index advances only when a message is
    // kept.
    if (now >= end || now <= start)
      messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
  return messages.size();
}

bool read_user_group_reply(std::string_view body,
                           int32_t* error,
                           std::vector<std::string>* attributes) {
  document reply;
  if (!read_json_object(body, &reply))
    return false;
  *error = decimal_int32(member_text(reply, "ERRNO"));
  attributes->clear();
  auto it = reply.find("ATTRIBUTE");
  if (it != reply.end() && it->is_array()) {
    // An element that is not a string becomes an empty one instead of being skipped, so count and
    // positions hold: ["a", 7, "b"] gives "a", "", "b".
    for (const document& a : *it)
      attributes->push_back(a.is_string() ? a.get<std::string>()
                                          : std::string());
  }
  return true;
}

// The three outputs are written only when the body is readable; a missing member gives 0.
bool read_incremental_reply(std::string_view body,
                            int32_t* error,
                            int32_t* up,
                            int32_t* down) {
  document reply;
  if (!read_json_object(body, &reply))
    return false;
  *error = decimal_int32(member_text(reply, "ERRNO"));
  *up = decimal_int32(member_text(reply, "DELTAUP"));
  *down = decimal_int32(member_text(reply, "DELTADL"));
  return true;
}

// Reads leading blanks, one optional sign and digits up to the first other character: " -12ab"
// gives -12, and text without digits gives 0.
int32_t decimal_int32(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' ||
                             text[i] == '\n' || text[i] == '\r'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  // Unsigned, so that too many digits wrap modulo 2^32 instead of overflowing a signed value:
  // "4294967297" gives 1.
  uint32_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = v * 10u + static_cast<uint32_t>(text[i] - '0');
  return static_cast<int32_t>(negative ? 0u - v : v);
}

namespace {

void write_string(const std::string& s, std::string* out) {
  out->push_back('"');
  for (char c : s) {
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        // The cast matters where char is signed: bytes of 0x80 and above would compare as negative
        // and be escaped, whereas they must pass through unchanged to keep UTF-8 text whole.
        if (static_cast<unsigned char>(c) < 0x20) {
          // Any other control byte would make the text unreadable as JSON.
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out->append(esc);
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

// Twenty significant digits are more than the 17 a double needs to survive being read back. A
// whole value prints without a point, so 2.0 becomes 2.
void write_number(double d, std::string* out) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.20g", d);
  out->append(buf);
}

// The caller has already indented the line on which the value starts; this adds the inner lines at
// depth + 1 tabs and the closing bracket at depth. Nested values recurse, so stack use grows with
// the nesting.
void write_value(const document& v, int depth, std::string* out) {
  switch (v.type()) {
    case document::value_t::object: {
      if (v.empty()) {
        out->append("{}");
        return;
      }
      out->append("{\n");
      size_t left = v.size();
      for (auto it = v.begin(); it != v.end(); ++it) {
        out->append(static_cast<size_t>(depth + 1), '\t');
        write_string(it.key(), out);
        out->append(" : ");
        write_value(it.value(), depth + 1, out);
        // Counts down the members still to come, so the last one gets no comma, which JSON forbids
        // there.
        if (--left)
          out->push_back(',');
        out->push_back('\n');
      }
      out->append(static_cast<size_t>(depth), '\t');
      out->push_back('}');
      return;
    }
    case document::value_t::array: {
      if (v.empty()) {
        out->append("[]");
        return;
      }
      out->append("[\n");
      size_t left = v.size();
      for (const document& e : v) {
        out->append(static_cast<size_t>(depth + 1), '\t');
        write_value(e, depth + 1, out);
        if (--left)
          out->push_back(',');
        out->push_back('\n');
      }
      out->append(static_cast<size_t>(depth), '\t');
      out->push_back(']');
      return;
    }
    case document::value_t::string:
      write_string(v.get_ref<const std::string&>(), out);
      return;
    case document::value_t::boolean:
      out->append(v.get<bool>() ? "true" : "false");
      return;
    case document::value_t::number_integer:
      out->append(std::to_string(v.get<int64_t>()));
      return;
    // Kept apart from the signed case so that ids above the signed maximum print in full.
    case document::value_t::number_unsigned:
      out->append(std::to_string(v.get<uint64_t>()));
      return;
    case document::value_t::number_float:
      write_number(v.get<double>(), out);
      return;
    default:
      out->append("null");
      return;
  }
}

}  // namespace

// The root starts at depth 0, and no newline follows its closing bracket.
std::string write_document(const document& doc) {
  std::string out;
  write_value(doc, 0, &out);
  return out;
}

}  // namespace notifications
