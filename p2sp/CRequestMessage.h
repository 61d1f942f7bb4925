// CRequestMessage: one HTTP request (request line, header fields, body) as
// the HTTP pipes compose it, and its text for the wire.
//
// Fields are kept one per name, whatever its case: a later set_header with
// the same name in another case replaces both the stored name and its value.
// They are written in ascending byte order of their lower-cased names. An
// empty value removes a field.
//
// to_text adds "Content-Length" when there is a body and none is set, and
// keeps a set one equal to the body's length (also when that is 0).
//
// No text that would reach the wire with CR, LF or NUL in it is accepted:
// set_request_line and set_header refuse such a text (false, nothing
// changed), so an outside value can never end a line early or add one.
//
//   CRequestMessage m;
//   m.set_request_line("get", "/a.zip", "HTTP/1.1");
//   m.set_header("Range", "bytes=0-99");
//   std::string text;
//   m.to_text(&text);  // "GET /a.zip HTTP/1.1\r\nRange: bytes=0-99\r\n\r\n"
//
// Thread-safety: none; one writer builds, sends and drops a message.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace p2sp {

// A request body: bytes of its own, from the block allocator.
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;
  virtual ~RequestBody();

  // False (the body then empty) when the bytes cannot be had.
  bool assign(int32_t length, const void* bytes);
  void clear();
  const uint8_t* data() const { return data_; }
  int32_t length() const { return length_; }

 private:
  uint8_t* data_ = nullptr;
  int32_t length_ = 0;
};

class CRequestMessage {
 public:
  using header_list = std::vector<std::pair<std::string, std::string>>;

  CRequestMessage() = default;
  virtual ~CRequestMessage() = default;

  // The method is kept upper-cased.
  bool set_request_line(const std::string& method,
                        const std::string& target,
                        const std::string& version);
  // An empty name does nothing (true); an empty value removes the field.
  bool set_header(const std::string& name, const std::string& value);
  // set_header for each pair in order; false when any was refused.
  bool set_headers(const header_list& headers);
  void remove_header(const std::string& name);
  // Clears `*out`, then appends every field in written order.
  void get_headers(header_list* out) const;

  // False (the body then empty) for a negative length or when the bytes
  // cannot be had.
  bool set_body(int32_t length, const void* bytes);
  void clear_body();

  void to_text(std::string* out);

 private:
  std::string method_;
  std::string target_;
  std::string version_;
  // lower-cased name -> (name as last given, value)
  std::map<std::string, std::pair<std::string, std::string>> fields_;
  RequestBody body_;
};

}  // namespace p2sp
