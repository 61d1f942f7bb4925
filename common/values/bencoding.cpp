// The bencode reader follows the format's grammar one value at a time:
//
//   value   := integer | string | list | dict
//   integer := 'i' signed-decimal 'e'      (or 'i' digits 'e', see var.h)
//   string  := decimal-length ':' bytes
//   list    := 'l' value* 'e'
//   dict    := 'd' (string value)* 'e'
//
// and stops after one complete value, leaving what follows unread. Lengths are
// checked against the input that is really there while the bytes are read in
// bounded chunks, so a huge declared length neither allocates its size up
// front nor reads past the end. A key named twice keeps its first value.
#include "common/values/bencoding.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "common/base/vexal_assert.h"

namespace bencoding {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

// Reads exactly `n` bytes into `out`; fails the stream when fewer are there.
bool read_exact(std::istream& is, int64_t n, std::string& out) {
  out.clear();
  if (n < 0) {
    is.setstate(std::ios::failbit);
    return false;
  }
  uint64_t left = static_cast<uint64_t>(n);
  while (left > 0) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kReadChunk));
    size_t old = out.size();
    out.resize(old + chunk);
    is.read(out.data() + old, static_cast<std::streamsize>(chunk));
    if (static_cast<size_t>(is.gcount()) != chunk) {
      is.setstate(std::ios::failbit);
      out.clear();
      return false;
    }
    left -= chunk;
  }
  return true;
}

// A decimal length, the ':' after it and that many bytes.
bool read_counted(std::istream& is, std::string& out) {
  int64_t length = -1;
  if (!(is >> length))
    return false;
  if (length < 0 || is.get() != ':') {
    is.setstate(std::ios::failbit);
    return false;
  }
  return read_exact(is, length, out);
}

// The digits of an integer in the digits-only form and the "e" after them:
// 1 to 19 digits, at most 2^63 - 1. Anything else fails the stream.
bool read_digits(std::istream& is, int64_t* out) {
  constexpr int kMaxDigits = 19;
  uint64_t value = 0;
  int digits = 0;
  for (;;) {
    const int c = is.get();
    if (c == 'e' && digits > 0)
      break;
    if (c < '0' || c > '9' || digits == kMaxDigits) {
      is.setstate(std::ios::failbit);
      return false;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
    ++digits;
  }
  if (value > static_cast<uint64_t>(INT64_MAX)) {
    is.setstate(std::ios::failbit);
    return false;
  }
  *out = static_cast<int64_t>(value);
  return true;
}

void write_text(std::ostream& os, const std::string& s, int32_t mode) {
  if (mode == var::mode_bencode)
    os << s.size() << ':' << s;
  else
    os << '\'' << s << '\'';
}

}  // namespace

var& var::operator=(const var& other) {
  if (this != &other)
    value_ = other.value_;
  return *this;
}

var& var::operator=(var&& other) noexcept {
  if (this != &other) {
    value_ = std::move(other.value_);
    other.value_ = std::monostate();
  }
  return *this;
}

int64_t& var::as_int() {
  if (!std::holds_alternative<int64_t>(value_))
    value_ = int64_t{0};
  return std::get<int64_t>(value_);
}

std::string& var::as_string() {
  if (!std::holds_alternative<std::string>(value_))
    value_ = std::string();
  return std::get<std::string>(value_);
}

var::list_type& var::as_list() {
  if (!std::holds_alternative<list_type>(value_))
    value_ = list_type();
  return std::get<list_type>(value_);
}

var::dict_type& var::as_dict() {
  if (!std::holds_alternative<dict_type>(value_))
    value_ = dict_type();
  return std::get<dict_type>(value_);
}

size_t var::size() const {
  if (auto* l = std::get_if<list_type>(&value_))
    return l->size();
  if (auto* d = std::get_if<dict_type>(&value_))
    return d->size();
  return 0;
}

var& var::at(size_t index) {
  list_type& list = as_list();
  VEXAL_ASSERT(index < list.size());
  return list[index];
}

var& var::operator[](const std::string& key) {
  return as_dict()[key];
}

int var::count(const std::string& key) {
  return as_dict().count(key) ? 1 : 0;
}

var& var::operator=(const std::string& bytes) {
  as_string() = bytes;
  return *this;
}

var& var::operator=(int64_t v) {
  as_int() = v;
  return *this;
}

std::ostream& operator<<(std::ostream& os, const var& v) {
  v.write(os);
  return os;
}

void var::write(std::ostream& os) const {
  const int32_t mode = text_mode_;
  if (mode != mode_bencode && mode != mode_readable)
    return;
  const bool ben = mode == mode_bencode;
  switch (value_.index()) {
    case type_int:
      if (ben)
        os << 'i' << std::get<int64_t>(value_) << 'e';
      else
        os << std::get<int64_t>(value_);
      break;
    case type_string:
      write_text(os, std::get<std::string>(value_), mode);
      break;
    case type_list: {
      os << (ben ? "l" : "\r\n[");
      bool first = true;
      for (const var& e : std::get<list_type>(value_)) {
        if (!ben && !first)
          os << ", ";
        first = false;
        e.text_mode_ = mode;
        e.write(os);
      }
      os << (ben ? "e" : "]");
      break;
    }
    case type_dict: {
      os << (ben ? "d" : "{\r\n");
      bool first = true;
      for (const auto& [key, member] : std::get<dict_type>(value_)) {
        if (ben) {
          write_text(os, key, mode);
        } else {
          if (!first)
            os << "\r\n";
          os << key << '=';
        }
        first = false;
        member.text_mode_ = mode;
        member.write(os);
      }
      os << (ben ? "e" : "}\r\n");
      break;
    }
    default:
      break;
  }
}

std::istream& operator>>(std::istream& is, var& v) {
  var::read(is, v, 0, var::integer_form::signed_decimal);
  return is;
}

void var::decode(std::istream& is, integer_form form) {
  read(is, *this, 0, form);
}

void var::read(std::istream& is, var& v, int depth, integer_form form) {
  v.clear();
  if (!is.good() || v.read_skip_ != 0)
    return;
  char c;
  if (!(is >> c))
    return;
  if (c >= '0' && c <= '9') {
    is.unget();
    std::string bytes;
    if (read_counted(is, bytes))
      v.value_ = std::move(bytes);
    return;
  }
  if (c == 'i') {
    v.value_ = int64_t{0};
    int64_t n = 0;
    if (form == integer_form::digits_only) {
      if (read_digits(is, &n))
        v.value_ = n;
      return;
    }
    if (!(is >> n))
      return;
    if (is.get() != 'e') {
      is.setstate(std::ios::failbit);
      return;
    }
    v.value_ = n;
    return;
  }
  if (c != 'l' && c != 'd') {
    is.setstate(std::ios::failbit);
    return;
  }
  if (depth >= kMaxDepth) {
    is.setstate(std::ios::failbit);
    return;
  }
  if (c == 'l') {
    list_type& list = v.as_list();
    for (;;) {
      if (!(is >> c) || c == 'e')
        return;
      is.unget();
      var element;
      read(is, element, depth + 1, form);
      if (is.fail())
        return;
      list.push_back(std::move(element));
      if (!(is >> c) || c == 'e')
        return;
      is.unget();
    }
  }
  dict_type& dict = v.as_dict();
  for (;;) {
    if (!(is >> c) || c == 'e')
      return;
    is.unget();
    std::string key;
    if (!read_counted(is, key))
      return;
    var member;
    read(is, member, depth + 1, form);
    if (is.fail())
      return;
    dict.emplace(std::move(key), std::move(member));
    if (!(is >> c) || c == 'e')
      return;
    is.unget();
  }
}

}  // namespace bencoding
