// The DNS message codec of the resolver: one question for an IPv4 address per
// query, and from an answer only the header, the question and the answer
// section (RFC 1035, in its smallest form).
//
// Writing a query: dns_package(host, id).encode(buffer, room). A name that
// cannot be written raises format_exception with one of the texts below; the
// resolver then treats the name as not sendable.
//
// Reading an answer: adns_answer(message, length) parses at once. Decoding
// errors never raise: a datagram too short or not a response is invalid, and a
// malformed name or record ends the parse of the answer section, keeping the
// records read before it.
//
// Names may be compressed: a pointer (two high bits set) continues the name at
// an offset from the start of the message. Pointers may lead anywhere, even to
// themselves, so decode_name follows at most kMaxNamePointers of them for one
// name and fails it beyond that, rather than recursing without end.
//
// Thread-safety: none needed; each object is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace framework {

class format_exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class dns_package {
 public:
  dns_package(std::string host, uint32_t query_id);
  virtual ~dns_package() = default;

  // Writes the query into buffer (room bytes) and sets room to the number of
  // bytes written. Throws format_exception: "put bytes error!" or
  // "put short error!" when the buffer is too small, "label too long." for a
  // label above 63 characters, "domain too long!" when the labels with their
  // length bytes reach 255, "empty label." for a leading dot or two dots in a
  // row (which would end the name early on the wire).
  void encode(uint8_t* buffer, uint32_t& room);

 private:
  void put_byte(uint8_t value);
  void put_short(uint16_t value);

  std::string host_;
  uint32_t query_id_;  // the low 16 bits are written
  uint8_t* buffer_ = nullptr;
  uint32_t room_ = 0;
  uint32_t position_ = 0;  // bytes written so far
};

// One answer record of class 1.
class rrecord {
 public:
  virtual ~rrecord() = default;

  std::string owner;        // without the final dot
  uint32_t type = 0;        // 1 address, 5 alias
  uint32_t klass = 0;       // always 1 for a stored record
  uint32_t ttl = 0;         // seconds
  uint32_t parse_tick = 0;  // tick count when the record was read
  std::string address;  // type 1 with four data bytes: "a.b.c.d"; else empty
  std::string alias;    // type 5: the decoded target name; else empty
};

// The most compression pointers one name may follow.
constexpr int kMaxNamePointers = 16;

// Appends the name at `position` of the message to `out` (labels joined by
// ".", no final dot) and answers the bytes the name takes at that position (a
// compressed name ends in its 2-byte pointer), or -1. `left` is the number of
// bytes from `position` on that the name may use; pointers are taken relative
// to `message`, which is `length` bytes long.
int decode_name(const uint8_t* message,
                size_t length,
                size_t position,
                size_t left,
                std::string& out);

class adns_answer {
 public:
  // Parses at once; the message is not kept beyond the constructor.
  adns_answer(const uint8_t* message, size_t length);

  bool valid() const { return valid_; }
  int response_code() const { return response_code_; }  // -1 until read
  uint16_t id() const { return id_; }
  const std::string& question_name() const { return question_name_; }
  bool has_question() const { return has_question_; }
  uint16_t question_type() const { return question_type_; }
  uint16_t question_class() const { return question_class_; }
  const std::vector<rrecord>& records() const { return records_; }

 private:
  void parse();
  int parse_record(size_t position, size_t left);

  const uint8_t* message_;
  size_t length_;
  bool valid_ = false;
  int response_code_ = -1;
  uint16_t id_ = 0;
  bool has_question_ = false;
  std::string question_name_;
  uint16_t question_type_ = 0;
  uint16_t question_class_ = 0;
  std::vector<rrecord> records_;
};

}  // namespace framework
