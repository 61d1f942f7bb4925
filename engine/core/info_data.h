// info_data: the engine's small tagged value, the payload of the event
// centre's events and the value the information centre stores.
//
// It holds one 32-bit number, one 64-bit number, one byte string or one
// untyped pointer (never dereferenced here), or nothing yet (TP_UNKNOWN). The
// first value stored fixes the type: a TP_UNKNOWN value takes the type of
// what is stored into it, and from then on only a value of that type may be
// stored. Storing or reading a value of another type, or comparing two
// values that have no type, is a programming error that stops the process
// through the shared failed check (source name "info_data").
//
//   info_data v;                   // TP_UNKNOWN
//   v.set_str("abc");              // now TP_STR
//   v.set_digit32(1);              // stops the process
//
// A plain value type: every copy owns its own record.
//
// Thread-safety: none; a value belongs to whoever holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace engine {

enum info_data_type : int32_t {
  TP_DIGIT32 = 0,
  TP_DIGIT64 = 1,
  TP_STR = 2,
  TP_PTR = 3,
  TP_UNKNOWN = 4,
};

class info_data_imp;

class info_data {
 public:
  info_data();
  explicit info_data(uint32_t value);
  explicit info_data(const uint64_t& value);
  explicit info_data(const std::string& value);
  explicit info_data(void* value);
  info_data(const info_data& other);
  // Stores a copy of rhs's value; this value must be TP_UNKNOWN or of rhs's
  // type (a TP_UNKNOWN rhs is refused by a typed value). Self-assignment does
  // nothing.
  info_data& operator=(const info_data& rhs);
  ~info_data();

  bool is_unknown() const;
  int32_t type() const;
  // True when this value is TP_UNKNOWN or has rhs's type (one-sided).
  bool is_compatible_type(const info_data& rhs) const;

  // Values of different types are unequal; two TP_UNKNOWN values cannot be
  // compared (the process stops).
  bool operator==(const info_data& rhs) const;
  bool operator!=(const info_data& rhs) const { return !(*this == rhs); }

  // Decimal for the numbers, the string itself, upper-case hexadecimal for a
  // pointer, "UNKOWN" (so spelled) without a value.
  std::string to_string() const;

  // Each setter needs this value to be of its type or TP_UNKNOWN, gives it
  // that type, and returns the value held before (zero or empty when there
  // was none).
  uint32_t set_digit32(uint32_t value);
  uint64_t set_digit64(const uint64_t& value);
  std::string set_str(const std::string& value);
  void* set_ptr(void* value);

  // Each getter needs exactly its type and copies the value out.
  uint32_t get_digit32(uint32_t& out) const;
  void get_digit64(uint64_t& out) const;
  void get_str(std::string& out) const;
  void* get_ptr(void*& out) const;

 private:
  std::unique_ptr<info_data_imp> m_imp_ptr;
};

}  // namespace engine
