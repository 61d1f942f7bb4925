/*
 * Writes a DNS address query into a caller's buffer and reads a response datagram back into
 * records. Encoding runs front to back through two bounds-checked put functions that share one
 * write position. Reading goes from header to question to records; a name or record reports how
 * many bytes it took, which tells the next step where to start. Names are decoded by a recursive
 * function that can jump elsewhere in the message through pointers. Multi-byte numbers are
 * big-endian.
 */
#include "framework/dns/dns_package.h"

#include <utility>

#include "platform/time/tick.h"

namespace framework {

namespace {

uint16_t read16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The bytes are widened before shifting, since 0xFF << 24 does not fit a signed int.
uint32_t read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool is_pointer(uint8_t b) {
  return (b & 0xC0) == 0xC0;
}

// The result counts the bytes taken at `position` alone, whatever a pointer led to: the label
// "web" plus a pointer takes 6. On failure `out` may already hold part of the name.
int decode_at(const uint8_t* message,
              size_t length,
              size_t position,
              size_t left,
              std::string& out,
              int pointers_followed) {
  if (left == 0)
    return -1;
  const uint8_t* p = message + position;
  size_t used = 0;
  if (p[0] == 0)
    return 1;  // the root name
  if (!is_pointer(p[0])) {
    if (p[0] > 63)
      return -1;
    for (;;) {
      uint8_t label = p[used];
      if (used + 1 + label > left)
        return -1;
      const char* text = reinterpret_cast<const char*>(p + used + 1);
      size_t n = 0;
      // The text stops at a zero byte, but the whole label is still skipped: 03 'a' 00 'b' 00
      // gives "a" and takes 5 bytes.
      while (n < label && text[n] != 0)
        ++n;
      out.append(text, n);
      out.push_back('.');
      used += 1 + label;
      if (used >= left)
        return -1;
      uint8_t next = p[used];
      if (next == 0) {
        out.pop_back();
        return static_cast<int>(used + 1);
      }
      if (is_pointer(next))
        break;
      if (next > 63)
        return -1;
    }
  }
  // A pointer at p[used].
  if (used + 2 > left)
    return -1;
  size_t offset = read16(p + used) & 0x3FFF;
  if (offset >= length)
    return -1;
  if (pointers_followed >= kMaxNamePointers)
    return -1;
  // The target may use everything up to the end of the message, not just the caller's `left`; the
  // counter is what ends a cycle of pointers.
  if (decode_at(message, length, offset, length - offset, out,
                pointers_followed + 1) < 0)
    return -1;
  return static_cast<int>(used + 2);
}

}  // namespace

dns_package::dns_package(std::string host, uint32_t query_id)
    : host_(std::move(host)), query_id_(query_id) {}

void dns_package::put_byte(uint8_t value) {
  if (position_ + 1 > room_)
    throw format_exception("put bytes error!");
  buffer_[position_++] = value;
}

void dns_package::put_short(uint16_t value) {
  if (position_ + 2 > room_)
    throw format_exception("put short error!");
  buffer_[position_++] = static_cast<uint8_t>(value >> 8);
  buffer_[position_++] = static_cast<uint8_t>(value);
}

// `room` is updated at the very end, so after an exception it keeps its old value while the buffer
// may hold part of a query.
void dns_package::encode(uint8_t* buffer, uint32_t& room) {
  buffer_ = buffer;
  room_ = room;
  position_ = 0;

  put_short(static_cast<uint16_t>(query_id_));
  put_byte(0x01);  // recursion desired
  put_byte(0x00);
  put_short(1);  // one question
  put_short(0);
  put_short(0);
  put_short(0);

  size_t total = 0;
  size_t start = 0;
  for (;;) {
    size_t end = host_.find('.', start);
    if (end == std::string::npos)
      end = host_.size();
    size_t label = end - start;
    if (label > 63)
      throw format_exception("label too long.");
    if (label == 0)
      throw format_exception("empty label.");
    // Counts labels with their length bytes but without the closing zero: labels of 63, 63, 63 and
    // 61 give 254 and pass, one character more gives 255 and throws.
    total += label + 1;
    if (total >= 255)
      throw format_exception("domain too long!");
    put_byte(static_cast<uint8_t>(label));
    for (size_t i = start; i < end; ++i)
      put_byte(static_cast<uint8_t>(host_[i]));
    // The end of the text, or a final dot, ends the name.
    if (end >= host_.size() || end + 1 == host_.size())
      break;
    start = end + 1;
  }
  put_byte(0);
  put_short(1);  // type A
  put_short(1);  // class IN
  room = position_;
}

int decode_name(const uint8_t* message,
                size_t length,
                size_t position,
                size_t left,
                std::string& out) {
  return decode_at(message, length, position, left, out, 0);
}

adns_answer::adns_answer(const uint8_t* message, size_t length)
    : message_(message), length_(length) {
  parse();
  message_ = nullptr;
}

void adns_answer::parse() {
  if (length_ < 13)
    return;
  id_ = read16(message_);
  if (!(message_[2] & 0x80))
    return;
  // A response becomes valid before its question is read, so callers also have to check
  // has_question().
  valid_ = true;
  response_code_ = message_[3] & 0x0F;
  if (read16(message_ + 4) != 1)
    return;
  std::string name;
  int n = decode_name(message_, length_, 12, length_ - 12, name);
  if (n < 0 || 12 + static_cast<size_t>(n) + 4 > length_)
    return;
  question_name_ = std::move(name);
  has_question_ = true;
  size_t position = 12 + n;
  question_type_ = read16(message_ + position);
  question_class_ = read16(message_ + position + 2);
  position += 4;
  unsigned answers = read16(message_ + 6);
  // The count is the sender's claim; a record that cannot be read ends the loop, running out of
  // bytes included.
  for (unsigned i = 0; i < answers; ++i) {
    int used = parse_record(position, length_ - position);
    if (used < 0)
      break;
    position += used;
  }
}

int adns_answer::parse_record(size_t position, size_t left) {
  rrecord r;
  int n = decode_name(message_, length_, position, left, r.owner);
  if (n < 0 || static_cast<size_t>(n) > left)
    return -1;
  size_t at = position + n;
  left -= n;
  if (left < 10)
    return -1;
  r.type = read16(message_ + at);
  r.klass = read16(message_ + at + 2);
  r.ttl = read32(message_ + at + 4);
  uint16_t data_length = read16(message_ + at + 8);
  at += 10;
  left -= 10;
  if (left < data_length)
    return -1;
  r.parse_tick = platform::tick_count();
  if (data_length > 0 && r.klass == 1) {
    if (r.type == 5) {
      if (decode_name(message_, length_, at, data_length, r.alias) < 0)
        return -1;
    } else if (r.type == 1 && data_length == 4) {
      const uint8_t* a = message_ + at;
      r.address = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                  std::to_string(a[2]) + "." + std::to_string(a[3]);
    }
    records_.push_back(std::move(r));
  }
  // Records of another class or without data are not stored, yet their length is returned so that
  // the next record is found.
  return n + 10 + data_length;
}

}  // namespace framework
