// How strings cross component interfaces: (length, pointer) views of the
// caller's characters, and the flat string list `tagSTRING_ARRAY` with its
// owner `STRING_ARRAY_EX`. GUIDs travel as text in registry form.
//
// Views borrow: a com_str is valid only as long as the string it was made
// from. Their data pointer is never null (an empty view points at a static
// empty text), so a callee may always read `length` characters from it.
//
// Thread-safety: values, owned by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com.h"

struct com_str {
  uint32_t length;
  const char* data;

  com_str() : length(0), data("") {}
  com_str(const std::string& s)
      : length(static_cast<uint32_t>(s.size())), data(s.c_str()) {}
  // A null pointer or a length of 0 gives the empty view.
  com_str(const char* text, uint32_t len)
      : length(text && len ? len : 0), data(text && len ? text : "") {}
  // A zero-terminated text; null gives the empty view.
  com_str(const char* text)
      : length(text
                   ? static_cast<uint32_t>(std::char_traits<char>::length(text))
                   : 0),
        data(text ? text : "") {}

  std::string_view view() const { return std::string_view(data, length); }
};

struct com_wstr {
  uint32_t length;  // in characters
  const char16_t* data;

  com_wstr() : length(0), data(u"") {}
  com_wstr(const std::u16string& s)
      : length(static_cast<uint32_t>(s.size())), data(s.c_str()) {}
  com_wstr(const char16_t* text, uint32_t len)
      : length(text && len ? len : 0), data(text && len ? text : u"") {}
  com_wstr(const char16_t* text)
      : length(text ? static_cast<uint32_t>(
                          std::char_traits<char16_t>::length(text))
                    : 0),
        data(text ? text : u"") {}

  std::u16string_view view() const { return std::u16string_view(data, length); }
};

// One item of a flat list: `length` narrow characters at `text`, not
// necessarily zero-terminated; an empty item may have a null text.
typedef struct tagSTRING_ITEM {
  uint32_t length;
  const char* text;
} STRING_ITEM;

// A flat list of `count` items; a list of no items may have null `items`.
typedef struct tagSTRING_ARRAY {
  uint32_t count;
  STRING_ITEM* items;
} STRING_ARRAY;

// Owns the flat form of a vector of strings. With `copy` set, each non-empty
// string is copied into a zero-terminated buffer of its own (an empty one gets
// a null text) and the vector may go away; with `copy` clear, the items point
// into the vector's strings, which must outlive this object. An empty vector
// gives count 0 and null items either way. Buffers come from the block
// allocator; running out of memory throws std::bad_alloc.
class STRING_ARRAY_EX {
 public:
  STRING_ARRAY_EX(const std::vector<std::string>& strings, bool copy);
  STRING_ARRAY_EX(const STRING_ARRAY_EX&) = delete;
  STRING_ARRAY_EX& operator=(const STRING_ARRAY_EX&) = delete;
  virtual ~STRING_ARRAY_EX();

  const tagSTRING_ARRAY& array() const { return m_array; }
  operator const tagSTRING_ARRAY&() const { return m_array; }

 private:
  void free_buffers();

  tagSTRING_ARRAY m_array{0, nullptr};
  bool m_copy;
};

// Empties `out`, then appends every item of `list` as a string, in order. An
// item with a null text reads as empty.
void string_array_to_vector(const tagSTRING_ARRAY& list,
                            std::vector<std::string>& out);

// Registry form: braces and upper-case hexadecimal digits.
std::string iid_to_string(REFGUID guid);

// The GUID written in registry form (either case); GUID_NULL for a text that
// is not one.
GUID string_to_iid(const std::string& text);
