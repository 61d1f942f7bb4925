/*
 * Turns a vector of strings into a flat, block-allocated list and back, and converts GUIDs to and
 * from text. The constructor allocates one item table, then either points the items at the
 * caller's characters or gives each non-empty string its own buffer. free_buffers undoes whichever
 * was done, with m_copy telling it whether the texts are owned. string_array_to_vector goes the
 * other way by length, so it needs no terminators.
 */
#include "common/com_utility/com_string.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/alloc/blockheap.h"

STRING_ARRAY_EX::STRING_ARRAY_EX(const std::vector<std::string>& strings,
                                 bool copy)
    : m_copy(copy) {
  if (strings.empty())
    return;
  size_t count = strings.size();
  // The allocator takes a 32-bit size, so a count whose byte size would not fit is refused before
  // the cast. With 16-byte items the largest accepted count is 268435455.
  if (count > UINT32_MAX / sizeof(STRING_ITEM))
    throw std::bad_alloc();
  auto* items = static_cast<STRING_ITEM*>(platform::block_alloc(
      static_cast<uint32_t>(count * sizeof(STRING_ITEM))));
  if (!items)
    throw std::bad_alloc();
  for (size_t i = 0; i < count; ++i)
    items[i] = STRING_ITEM{0, nullptr};
  m_array.items = items;
  // Counted as filled, so that the destructor frees what was copied even if
  // a later copy runs out of memory.
  m_array.count = static_cast<uint32_t>(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string& s = strings[i];
    items[i].length = static_cast<uint32_t>(s.size());
    if (!copy) {
      items[i].text = s.data();
      continue;
    }
    if (s.empty())
      continue;
    auto* buffer = static_cast<char*>(
        platform::block_alloc(static_cast<uint32_t>(s.size() + 1)));
    if (!buffer) {
      // The destructor does not run for an object whose constructor throws, so the table and the
      // buffers made so far are freed here.
      free_buffers();
      throw std::bad_alloc();
    }
    std::memcpy(buffer, s.data(), s.size());
    buffer[s.size()] = '\0';
    items[i].text = buffer;
  }
}

STRING_ARRAY_EX::~STRING_ARRAY_EX() {
  free_buffers();
}

void STRING_ARRAY_EX::free_buffers() {
  if (m_copy) {
    for (uint32_t i = 0; i < m_array.count; ++i)
      platform::block_free(const_cast<char*>(m_array.items[i].text));
  }
  // The item table belongs to this object in both modes; only the texts depend on m_copy.
  platform::block_free(m_array.items);
  m_array.items = nullptr;
  m_array.count = 0;
}

void string_array_to_vector(const tagSTRING_ARRAY& list,
                            std::vector<std::string>& out) {
  out.clear();
  if (!list.items)
    return;
  out.reserve(list.count);
  for (uint32_t i = 0; i < list.count; ++i) {
    const STRING_ITEM& item = list.items[i];
    // An empty item still adds an empty string, so positions in `out` match those in the list.
    if (item.text && item.length)
      out.emplace_back(item.text, item.length);
    else
      out.emplace_back();
  }
}

std::string iid_to_string(REFGUID guid) {
  return platform::guid_to_string(guid);
}

GUID string_to_iid(const std::string& text) {
  GUID g = GUID_NULL;
  platform::parse_guid(text, &g);
  return g;
}
