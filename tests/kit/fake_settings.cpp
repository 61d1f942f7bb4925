/*
 * Stores settings for tests as text in one map keyed by section and key. The typed setters turn
 * their value into text and go through set_text(), and the typed getters go through find() and
 * interpret the text when it is read. That is why a number written by one slot can be read by
 * another. The mutex is taken in set_text() and find() alone, so the slots must not hold it when
 * they call them.
 */
#include "tests/kit/fake_settings.h"

#include "common/com_utility/setter.h"

namespace test_kit {

namespace {

// Zero length gives an empty view without looking at `text`, so the pointer may be null in that
// case.
std::string_view view(uint32_t length, const char* text) {
  return length ? std::string_view(text, length) : std::string_view();
}

// Parses without failing: " -12ab" gives -12, and "abc" gives 0 because the digit loop stops at
// once.
int64_t leading_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  // Unsigned arithmetic makes overflow wrap instead of being undefined, and 0 - n negates the same
  // way, so the text of the smallest int64_t reads back exactly.
  uint64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
  return static_cast<int64_t>(negative ? 0 - n : n);
}

}  // namespace

void fake_settings::set_number(std::string_view section,
                               std::string_view key,
                               int64_t value) {
  set_text(section, key, std::to_string(value));
}

void fake_settings::set_text(std::string_view section,
                             std::string_view key,
                             std::string_view value) {
  std::lock_guard<std::mutex> hold(lock_);
  values_[{std::string(section), std::string(key)}] = std::string(value);
}

std::optional<std::string> fake_settings::find(std::string_view section,
                                               std::string_view key) {
  std::lock_guard<std::mutex> hold(lock_);
  // Uses find() rather than operator[], which would insert an empty text and make a value never
  // stored look present.
  auto it = values_.find({std::string(section), std::string(key)});
  if (it == values_.end())
    return std::nullopt;
  // Returns a copy, so callers can use the text after the lock is released.
  return it->second;
}

HRESULT fake_settings::SetInt64(uint32_t section_length,
                                const char* section,
                                uint32_t key_length,
                                const char* key,
                                int64_t value) {
  set_number(view(section_length, section), view(key_length, key), value);
  return S_OK;
}

HRESULT fake_settings::GetInt64(uint32_t section_length,
                                const char* section,
                                uint32_t key_length,
                                const char* key,
                                int64_t* value) {
  auto text = find(view(section_length, section), view(key_length, key));
  if (!text)
    return E_FAIL;
  *value = leading_number(*text);
  return S_OK;
}

HRESULT fake_settings::SetInt(uint32_t section_length,
                              const char* section,
                              uint32_t key_length,
                              const char* key,
                              int32_t value) {
  set_number(view(section_length, section), view(key_length, key), value);
  return S_OK;
}

// SetInt(5) followed by GetInt gives 1, while GetInt64 still gives 5. A stored 4294967296 (2^32)
// reads as 0 here, since its low 32 bits are zero.
HRESULT fake_settings::GetInt(uint32_t section_length,
                              const char* section,
                              uint32_t key_length,
                              const char* key,
                              int32_t* value) {
  auto text = find(view(section_length, section), view(key_length, key));
  if (!text)
    return E_FAIL;
  *value = static_cast<uint32_t>(leading_number(*text)) != 0 ? 1 : 0;
  return S_OK;
}

HRESULT fake_settings::SetString(uint32_t section_length,
                                 const char* section,
                                 uint32_t key_length,
                                 const char* key,
                                 uint32_t value_length,
                                 const char* value) {
  set_text(view(section_length, section), view(key_length, key),
           view(value_length, value));
  return S_OK;
}

HRESULT fake_settings::GetString(uint32_t section_length,
                                 const char* section,
                                 uint32_t key_length,
                                 const char* key,
                                 IStringSetter* setter) {
  auto text = find(view(section_length, section), view(key_length, key));
  if (!text)
    return E_FAIL;
  // The lock is no longer held here, so a setter that calls back into this object does not
  // deadlock. The pointer is good only during the call, and the setter's result becomes the slot's
  // own.
  return setter->Set(static_cast<uint32_t>(text->size()), text->data());
}

HRESULT fake_settings::Advise(ISettingEvents*) {
  return E_NOTIMPL;
}

HRESULT fake_settings::Unadvise(ISettingEvents*) {
  return E_NOTIMPL;
}

}  // namespace test_kit
