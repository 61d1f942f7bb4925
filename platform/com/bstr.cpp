/*
 * Each string is one malloc block: a 4-byte byte count, the characters, then a zero character.
 * Callers get the address just past the count, so reading the length and freeing both step back to
 * the start of the block.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

uint32_t* prefix_of(BSTR text) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text)
    return nullptr;
  size_t n = 0;
  while (text[n])
    ++n;
  // Tested before the cast, which would wrap a longer text to a small length.
  if (n > UINT32_MAX)
    return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(n));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The byte count must fit the 32-bit prefix, with room for the terminator.
  if (length > (UINT32_MAX - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR))
    return nullptr;
  size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
  void* block = std::malloc(kPrefix + bytes + sizeof(OLECHAR));
  if (!block)
    return nullptr;
  uint32_t byte_count = static_cast<uint32_t>(bytes);
  std::memcpy(block, &byte_count, kPrefix);
  BSTR out = reinterpret_cast<BSTR>(static_cast<char*>(block) + kPrefix);
  if (text)
    std::memcpy(out, text, bytes);
  else
    std::memset(out, 0, bytes);
  out[length] = 0;
  return out;
}

UINT SysStringLen(BSTR text) {
  if (!text)
    return 0;
  uint32_t byte_count;
  std::memcpy(&byte_count, prefix_of(text), kPrefix);
  // The stored count leaves out the terminator: "abc" stores 6, which gives 3.
  return byte_count / sizeof(OLECHAR);
}

void SysFreeString(BSTR text) {
  if (text)
    std::free(prefix_of(text));
}
