/*
 * Composes the text of an HTTP request from parts checked when they are set, so to_text can join
 * them without checking again. The setters fill a request line, a map keyed by lower-cased field
 * name and an owned body; to_text reads all three and settles the length field just before
 * writing.
 */
#include "p2sp/CRequestMessage.h"

#include <cstring>

#include "common/base/heap.h"
#include "common/utils/string_convert.h"

namespace p2sp {

namespace {

// The count 3 keeps the NUL in the searched set; built from the bare literal, the set would end
// before it.
bool wire_safe(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

RequestBody::~RequestBody() {
  clear();
}

bool RequestBody::assign(int32_t length, const void* bytes) {
  // The old bytes are freed before the copy, so `bytes` must not point into this body.
  clear();
  if (length <= 0)
    return length == 0;
  data_ = static_cast<uint8_t*>(heap_alloc(length));
  if (!data_)
    return false;
  std::memcpy(data_, bytes, static_cast<size_t>(length));
  length_ = length;
  return true;
}

void RequestBody::clear() {
  heap_free(data_);
  data_ = nullptr;
  length_ = 0;
}

bool CRequestMessage::set_request_line(const std::string& method,
                                       const std::string& target,
                                       const std::string& version) {
  // All three parts are checked before the first is stored, so a refusal leaves the earlier line
  // whole.
  if (!wire_safe(method) || !wire_safe(target) || !wire_safe(version))
    return false;
  method_ = to_upper_ascii(method);
  target_ = target;
  version_ = version;
  return true;
}

bool CRequestMessage::set_header(const std::string& name,
                                 const std::string& value) {
  if (name.empty())
    return true;
  if (!wire_safe(name) || !wire_safe(value))
    return false;
  const std::string key = to_lower_ascii(name);
  if (value.empty())
    fields_.erase(key);
  else
    fields_[key] = {name, value};
  return true;
}

bool CRequestMessage::set_headers(const header_list& headers) {
  bool all = true;
  // set_header stands left of &&, so pairs after a refused one are still applied.
  for (const auto& [name, value] : headers)
    all = set_header(name, value) && all;
  return all;
}

void CRequestMessage::remove_header(const std::string& name) {
  if (!name.empty())
    fields_.erase(to_lower_ascii(name));
}

void CRequestMessage::get_headers(header_list* out) const {
  out->clear();
  for (const auto& [key, field] : fields_)
    out->push_back(field);
}

bool CRequestMessage::set_body(int32_t length, const void* bytes) {
  return body_.assign(length, bytes);
}

void CRequestMessage::clear_body() {
  body_.clear();
}

void CRequestMessage::to_text(std::string* out) {
  out->clear();
  *out += method_ + " " + target_ + " " + version_ + "\r\n";
  const std::string length = std::to_string(body_.length());
  // The length is written into the stored field, so it outlasts this call: once added for a body,
  // it is sent as 0 after clear_body.
  auto stored = fields_.find("content-length");
  if (stored != fields_.end())
    stored->second.second = length;
  else if (body_.length() != 0)
    set_header("Content-Length", length);
  for (const auto& [key, field] : fields_)
    *out += field.first + ": " + field.second + "\r\n";
  *out += "\r\n";
  if (body_.length() != 0)
    out->append(reinterpret_cast<const char*>(body_.data()),
                static_cast<size_t>(body_.length()));
}

}  // namespace p2sp
