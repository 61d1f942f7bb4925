// bencoding::var: a small dynamically typed value (integer, byte string, list,
// dictionary) with a reader and a writer for bencode and a second,
// human-readable text form. The host keeps analytics records in it and the
// download manager the state of each download.
//
// Every typed accessor converts silently: asking a string for its dictionary
// throws the string away and gives an empty dictionary. Copies are deep and
// take only the type and payload of their source, never its read-skip flag or
// text mode. Dictionary keys are ordered byte-wise.
//
// Reading (operator>>, decode) never throws for bad input: it leaves the
// stream failed and the value holding what was built so far. Nesting deeper
// than var::kMaxDepth fails the stream too, so crafted input cannot exhaust
// the stack. Integers are read in one of two forms: signed decimal (the
// analytics records, operator>>) or plain digits (the download state, whose
// numbers are never negative): there a sign, a blank or any other character
// fails the stream, as does a number above 2^63 - 1 or longer than 19 digits.
//
// Thread-safety: none; a value belongs to one thread at a time (the analytics
// record guards its value with its own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace bencoding {

class var {
 public:
  enum type_tag : int32_t {
    type_none = 0,
    type_int = 1,
    type_string = 2,
    type_list = 3,
    type_dict = 4,
  };
  enum text_mode_tag : int32_t { mode_bencode = 0, mode_readable = 1 };
  // How the reader takes the text between "i" and "e".
  enum class integer_form {
    signed_decimal,  // an optional sign, then decimal digits
    digits_only,     // 1 to 19 decimal digits, at most 2^63 - 1
  };
  using list_type = std::vector<var>;
  using dict_type = std::map<std::string, var>;

  // Deepest nesting of lists and dictionaries the reader accepts.
  static constexpr int kMaxDepth = 512;

  var() = default;
  var(const var& other) : value_(other.value_) {}
  var(var&& other) noexcept : value_(std::move(other.value_)) {
    other.value_ = std::monostate();
  }
  var& operator=(const var& other);
  var& operator=(var&& other) noexcept;
  virtual ~var() = default;

  void clear() { value_ = std::monostate(); }
  int32_t type() const { return static_cast<int32_t>(value_.index()); }

  // Each makes the value of that type (empty, or 0) unless it already is.
  int64_t& as_int();
  std::string& as_string();
  list_type& as_list();
  dict_type& as_dict();

  // Elements of a list or members of a dictionary; 0 for other types.
  size_t size() const;
  // The list element at `index`, which must be below size() (the value
  // becomes a list first).
  var& at(size_t index);
  // The dictionary member named `key`, made with type none when absent (the
  // value becomes a dictionary first).
  var& operator[](const char* key) { return (*this)[std::string(key)]; }
  var& operator[](const std::string& key);
  // 1 when the dictionary has a member named `key`, else 0 (the value becomes
  // a dictionary first).
  int count(const std::string& key);

  var& operator=(const std::string& bytes);
  var& operator=(const char* text) { return *this = std::string(text); }
  var& operator=(int64_t v);
  // An unsigned 32-bit number is zero-extended.
  var& operator=(uint32_t v) { return *this = static_cast<int64_t>(v); }
  // A signed 32-bit number keeps its sign.
  var& operator=(int32_t v) { return *this = static_cast<int64_t>(v); }

  var& set_read_skip(int32_t flag) {
    read_skip_ = flag;
    return *this;
  }
  var& set_text_mode(int32_t mode) {
    text_mode_ = mode;
    return *this;
  }
  int32_t read_skip() const { return read_skip_; }
  int32_t text_mode() const { return text_mode_; }

  // Writes the value in its text mode; every nested value takes the mode of
  // its parent on the way.
  friend std::ostream& operator<<(std::ostream& os, const var& v);
  // Replaces the value by the bencode value read from the stream (integers
  // in signed decimal).
  friend std::istream& operator>>(std::istream& is, var& v);
  // The same with the integer form given; the caller tests the stream.
  void decode(std::istream& is, integer_form form);

 private:
  void write(std::ostream& os) const;
  static void read(std::istream& is, var& v, int depth, integer_form form);

  int32_t read_skip_ = 0;
  mutable int32_t text_mode_ = mode_readable;
  std::variant<std::monostate, int64_t, std::string, list_type, dict_type>
      value_;
};

}  // namespace bencoding
