/*
 * Implements a value that carries its own type: a 32-bit or 64-bit number, a string or a pointer.
 * An empty value takes its type from the first set or assignment and keeps it from then on; a
 * mismatch stops the process instead of converting. The data sits in a separately allocated record
 * that each object owns alone, so copies are independent of each other.
 */
#include "engine/core/info_data.h"

#include <cstdio>

#include "common/base/vexal_assert.h"
#include "common/utils/number_convert.h"

namespace engine {

namespace {

// Does not return, which is why the switches below need no value after their default branch.
[[noreturn]] void info_data_fail(const char* expression, int line) {
  vexal_assert_fail(expression, "vexal_assert", "info_data", line);
}

}  // namespace

// The record behind a value: the string, one 64-bit number slot shared by the
// three other kinds (a 32-bit number is its low half, a pointer its address),
// and the type.
class info_data_imp {
 public:
  // Loses nothing for TP_DIGIT32, since such a record is only ever filled from a uint32_t.
  uint32_t digit32() const { return static_cast<uint32_t>(m_number); }
  void* ptr() const {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(m_number));
  }

  // Used by TP_STR alone; for the other types it stays empty and m_number holds the data.
  std::string m_str;
  // Starting at zero gives the number and pointer setters a defined previous value, 0 or null,
  // when nothing was set before.
  uint64_t m_number = 0;
  int32_t m_data_type = TP_UNKNOWN;

  // Asks whether rhs may be assigned to this record, so it is not symmetric: an empty record
  // accepts a string, but a string record refuses an empty one. A value therefore cannot be made
  // empty again by assignment.
  bool is_compatible_type(const info_data_imp& rhs) const {
    return m_data_type == TP_UNKNOWN || m_data_type == rhs.m_data_type;
  }
};

// The other constructors, except the copy constructor, delegate to this one and then fill in the
// record, so they all start from a zero number and TP_UNKNOWN.
info_data::info_data() : m_imp_ptr(new info_data_imp) {}

info_data::info_data(uint32_t value) : info_data() {
  m_imp_ptr->m_number = value;
  m_imp_ptr->m_data_type = TP_DIGIT32;
}

info_data::info_data(const uint64_t& value) : info_data() {
  m_imp_ptr->m_number = value;
  m_imp_ptr->m_data_type = TP_DIGIT64;
}

info_data::info_data(const std::string& value) : info_data() {
  m_imp_ptr->m_str = value;
  m_imp_ptr->m_data_type = TP_STR;
}

// Keeps the address only; what it points to is neither copied nor owned and must be kept alive by
// the caller.
info_data::info_data(void* value) : info_data() {
  m_imp_ptr->m_number = reinterpret_cast<uintptr_t>(value);
  m_imp_ptr->m_data_type = TP_PTR;
}

info_data::info_data(const info_data& other)
    : m_imp_ptr(new info_data_imp(*other.m_imp_ptr)) {}

info_data& info_data::operator=(const info_data& rhs) {
  if (this == &rhs)
    return *this;
  if (!m_imp_ptr->is_compatible_type(*rhs.m_imp_ptr))
    info_data_fail("m_imp_ptr->is_compatible_type( *rhs.m_imp_ptr )", __LINE__);
  // The new record is built before reset frees the old one, so if the allocation throws, this
  // value is unchanged.
  m_imp_ptr.reset(new info_data_imp(*rhs.m_imp_ptr));
  return *this;
}

info_data::~info_data() = default;

bool info_data::is_unknown() const {
  return m_imp_ptr->m_data_type == TP_UNKNOWN;
}

int32_t info_data::type() const {
  return m_imp_ptr->m_data_type;
}

bool info_data::is_compatible_type(const info_data& rhs) const {
  return m_imp_ptr->is_compatible_type(*rhs.m_imp_ptr);
}

// Values of different types are simply unequal, even 5 as 32 bits and 5 as 64 bits. Two empty
// values reach the default branch and stop the process, so a caller that may hold two of them has
// to ask is_unknown first.
bool info_data::operator==(const info_data& rhs) const {
  const info_data_imp& a = *m_imp_ptr;
  const info_data_imp& b = *rhs.m_imp_ptr;
  if (a.m_data_type != b.m_data_type)
    return false;
  switch (a.m_data_type) {
    case TP_DIGIT32:
      return a.digit32() == b.digit32();
    case TP_DIGIT64:
      return a.m_number == b.m_number;
    case TP_STR:
      return a.m_str == b.m_str;
    case TP_PTR:
      return a.ptr() == b.ptr();
    default:
      info_data_fail("NULL", __LINE__);
  }
}

std::string info_data::to_string() const {
  const info_data_imp& a = *m_imp_ptr;
  switch (a.m_data_type) {
    case TP_DIGIT32:
      return uint_to_string(a.digit32());
    case TP_DIGIT64:
      return uint64_to_string(a.m_number);
    case TP_STR:
      return a.m_str;
    case TP_PTR: {
      // Two hex digits per byte and the terminator: with 8-byte pointers that is 2 * 8 + 1 = 17
      // characters. The text has no prefix or leading zeros, so a null pointer gives "0".
      char text[2 * sizeof(void*) + 1];
      std::snprintf(text, sizeof(text), "%llX",
                    static_cast<unsigned long long>(a.m_number));
      return text;
    }
    // Unlike the comparison, printing accepts an empty value.
    case TP_UNKNOWN:
      return "UNKOWN";
    default:
      info_data_fail("NULL", __LINE__);
  }
}

// Allowed on an empty value, which becomes TP_DIGIT32, or on one that already has that type. On an
// empty value the returned previous number is 0.
uint32_t info_data::set_digit32(uint32_t value) {
  info_data_imp& a = *m_imp_ptr;
  if (!(TP_DIGIT32 == a.m_data_type || TP_UNKNOWN == a.m_data_type))
    info_data_fail("TP_DIGIT32 == m_data_type || TP_UNKNOWN == m_data_type",
                   __LINE__);
  const uint32_t previous = a.digit32();
  a.m_number = value;
  a.m_data_type = TP_DIGIT32;
  return previous;
}

uint64_t info_data::set_digit64(const uint64_t& value) {
  info_data_imp& a = *m_imp_ptr;
  if (!(TP_DIGIT64 == a.m_data_type || TP_UNKNOWN == a.m_data_type))
    info_data_fail("TP_DIGIT64 == m_data_type || TP_UNKNOWN == m_data_type",
                   __LINE__);
  // Read before the slot is overwritten; 0 if the value was empty.
  const uint64_t previous = a.m_number;
  a.m_number = value;
  a.m_data_type = TP_DIGIT64;
  return previous;
}

std::string info_data::set_str(const std::string& value) {
  info_data_imp& a = *m_imp_ptr;
  if (!(TP_STR == a.m_data_type || TP_UNKNOWN == a.m_data_type))
    info_data_fail("TP_STR == m_data_type || TP_UNKNOWN == m_data_type",
                   __LINE__);
  // A copy, because the stored string is replaced on the next line. It is empty if nothing was set
  // before.
  std::string previous = a.m_str;
  a.m_str = value;
  a.m_data_type = TP_STR;
  return previous;
}

void* info_data::set_ptr(void* value) {
  info_data_imp& a = *m_imp_ptr;
  if (!(TP_PTR == a.m_data_type || TP_UNKNOWN == a.m_data_type))
    info_data_fail("TP_PTR == m_data_type || TP_UNKNOWN == m_data_type",
                   __LINE__);
  // Returned so that the caller can still release the old object, as this class never does.
  void* previous = a.ptr();
  a.m_number = reinterpret_cast<uintptr_t>(value);
  a.m_data_type = TP_PTR;
  return previous;
}

// The getters are stricter than the setters: an empty value stops the process too, so the type
// must be known beforehand. The number is both written to out and returned.
uint32_t info_data::get_digit32(uint32_t& out) const {
  if (!(TP_DIGIT32 == m_imp_ptr->m_data_type))
    info_data_fail("TP_DIGIT32 == m_data_type", __LINE__);
  out = m_imp_ptr->digit32();
  return out;
}

// A TP_DIGIT32 value is not widened here but fails the check.
void info_data::get_digit64(uint64_t& out) const {
  if (!(TP_DIGIT64 == m_imp_ptr->m_data_type))
    info_data_fail("TP_DIGIT64 == m_data_type", __LINE__);
  out = m_imp_ptr->m_number;
}

void info_data::get_str(std::string& out) const {
  if (!(TP_STR == m_imp_ptr->m_data_type))
    info_data_fail("TP_STR == m_data_type", __LINE__);
  out = m_imp_ptr->m_str;
}

// Returns the stored address in both ways; it is null if null was stored, which is a valid TP_PTR
// value.
void* info_data::get_ptr(void*& out) const {
  if (!(TP_PTR == m_imp_ptr->m_data_type))
    info_data_fail("TP_PTR == m_data_type", __LINE__);
  out = m_imp_ptr->ptr();
  return out;
}

}  // namespace engine
