/*
 * Walks text character by character, converts it to the system code page, and guesses the code
 * page of unknown text through a shared detector object. common_char_iterator decodes everything
 * to UTF-16 up front and measures each step by encoding it back, while utf_8_decoder steps over
 * the original bytes. Both convert through the same two helpers, which turn error codes into
 * exceptions. The detector pointer sits behind a mutex, and a use count from attach() and detach()
 * decides when it is released.
 */
#include "common/utils/charset.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/error/win32_error.h"
#include "platform/text/codepage.h"

namespace {

[[noreturn]] void throw_to_wide_error(uint32_t code) {
  throw std::runtime_error("MultiByteToWideChar call error, code:" +
                           std::to_string(code));
}

[[noreturn]] void throw_to_narrow_error(uint32_t code) {
  throw std::runtime_error("WideCharToMultiByte call error, code:" +
                           std::to_string(code));
}

// Decodes a whole text as the iterators need it: an empty text or one of
// more than `max_units` UTF-16 units is an error, as is an unknown code page.
std::u16string decode_bounded(uint32_t code_page,
                              const char* text,
                              size_t length,
                              size_t max_units) {
  if (length == 0)
    throw_to_wide_error(platform::kErrorInvalidParameter);
  std::u16string wide;
  uint32_t err = platform::code_page_to_utf16(
      code_page, std::string_view(text, length), &wide);
  if (err != platform::kErrorSuccess)
    throw_to_wide_error(err);
  // The limit counts UTF-16 units, so a character outside the basic plane uses up two.
  if (wide.size() > max_units)
    throw_to_wide_error(platform::kErrorInsufficientBuffer);
  return wide;
}

// Encodes into the system code page, into `destination` of `size` bytes;
// size 0 asks only for the bytes needed.
size_t encode_to_system(std::u16string_view wide,
                        char* destination,
                        size_t size) {
  // An empty text is an error even when only the size is asked for.
  if (wide.empty())
    throw_to_narrow_error(platform::kErrorInvalidParameter);
  std::string narrow;
  uint32_t err =
      platform::utf16_to_code_page(platform::kCodePageAnsi, wide, &narrow);
  if (err != platform::kErrorSuccess)
    throw_to_narrow_error(err);
  if (size == 0)
    return narrow.size();
  if (narrow.size() > size)
    throw_to_narrow_error(platform::kErrorInsufficientBuffer);
  // No zero byte is added; the returned count alone marks the end.
  std::copy(narrow.begin(), narrow.end(), destination);
  return narrow.size();
}

bool is_high_surrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

// --- common_char_iterator ---------------------------------------------------

common_char_iterator::common_char_iterator(uint32_t code_page,
                                           const char* text,
                                           size_t length)
    : code_page_(code_page), text_(text), length_(length) {
  std::u16string wide = decode_bounded(code_page, text, length, buffer_chars);
  std::copy(wide.begin(), wide.end(), buffer_.begin());
  total_ = count_chars();
}

// A text whose decoding reports an error already threw in the constructor, so nothing is left to
// check here.
bool common_char_iterator::is_valid() {
  return true;
}

void common_char_iterator::restart() {
  position_ = 0;
  index_ = 0;
  total_ = count_chars();
}

// Encodes the next character back into its code page and returns the byte count, or 0 at the end.
// With UTF-8, U+1F600 moves index_ by 2 units and position_ by 4 bytes.
size_t common_char_iterator::next() {
  if (index_ >= total_)
    return 0;
  // The two units of a surrogate pair only have a byte form together.
  size_t units = 1;
  if (is_high_surrogate(buffer_[index_]) && index_ + 1 < total_ &&
      is_low_surrogate(buffer_[index_ + 1]))
    units = 2;
  std::string bytes;
  uint32_t err = platform::utf16_to_code_page(
      code_page_, std::u16string_view(&buffer_[index_], units), &bytes);
  if (err != platform::kErrorSuccess)
    throw_to_narrow_error(err);
  // Both error checks come before the indexes move, so after a throw the iterator still stands at
  // the same character.
  if (bytes.size() > 10)
    throw_to_narrow_error(platform::kErrorInsufficientBuffer);
  index_ += units;
  // The count comes from re-encoding, not from the source bytes, so the clamp keeps position_ from
  // passing length_.
  position_ = std::min(position_ + bytes.size(), length_);
  return bytes.size();
}

bool common_char_iterator::at_end() {
  return index_ >= total_;
}

// Counts units up to the first zero, which relies on the buffer being zero behind the copied text.
// Text after an embedded zero is therefore neither walked nor converted.
size_t common_char_iterator::count_chars() {
  return static_cast<size_t>(std::find(buffer_.begin(), buffer_.end(), u'\0') -
                             buffer_.begin());
}

size_t common_char_iterator::to_system_code_page(char* destination,
                                                 size_t size) {
  return encode_to_system(std::u16string_view(buffer_.data(), total_),
                          destination, size);
}

// --- utf_8_decoder ----------------------------------------------------------

utf_8_decoder::utf_8_decoder(const char* text, size_t length)
    : text_(text), length_(length) {}

// Counts the leading one bits of the first byte: 0xE2 is 11100010 and gives 3, while ASCII has
// none and gives 1.
size_t utf_8_decoder::sequence_length(size_t pos) const {
  unsigned b = static_cast<unsigned char>(text_[pos]);
  size_t ones = 0;
  while (ones < 8 && (b & (0x80u >> ones)))
    ++ones;
  return ones < 2 ? 1 : ones;
}

// Reads n - 1 bytes after pos without looking at length_, so callers must first compare n with the
// bytes left.
bool utf_8_decoder::sequence_complete(size_t pos, size_t n) const {
  for (size_t k = 1; k < n; ++k) {
    unsigned b = static_cast<unsigned char>(text_[pos + k]);
    if (b < 0x80 || b > 0xBF)
      return false;
  }
  return true;
}

// A zero byte ends the check, so what follows it is not examined; an empty text is valid.
bool utf_8_decoder::is_valid() {
  for (size_t pos = 0; pos < length_;) {
    if (text_[pos] == 0)
      return true;
    size_t n = sequence_length(pos);
    if (n > length_ - pos || !sequence_complete(pos, n))
      return false;
    pos += n;
  }
  return true;
}

// The constructor does no counting; malformed text throws here, from count_chars().
void utf_8_decoder::restart() {
  position_ = 0;
  count_ = 0;
  total_ = count_chars();
}

// Only a complete sequence moves the position. At a zero byte the answer is 1 but the position
// stays, so a loop must stop on at_end(), whose count is reached there, and not wait for 0.
size_t utf_8_decoder::next() {
  if (position_ >= length_)
    return 0;
  if (text_[position_] == 0)
    return 1;
  size_t n = sequence_length(position_);
  if (n > length_ - position_)
    return length_ - position_;
  if (!sequence_complete(position_, n))
    return 1;
  ++count_;
  position_ += n;
  return n;
}

bool utf_8_decoder::at_end() {
  return position_ >= length_ || count_ >= total_;
}

size_t utf_8_decoder::count_chars() {
  if (!is_valid())
    throw std::runtime_error("not utf-8");
  size_t count = 0;
  for (size_t pos = 0; pos < length_ && text_[pos] != 0;) {
    size_t n = sequence_length(pos);
    if (n > length_ - pos || !sequence_complete(pos, n))
      break;
    ++count;
    pos += n;
  }
  return count;
}

// Size 0 is refused because encode_to_system() would take it as a question for the size. Malformed
// text answers 0, but an empty text passes is_valid() and then throws in decode_bounded().
size_t utf_8_decoder::to_system_code_page(char* destination, size_t size) {
  if (size == 0)
    throw std::logic_error("destination buffer error");
  if (!is_valid())
    return 0;
  std::u16string wide = decode_bounded(platform::kCodePageUtf8, text_, length_,
                                       common_char_iterator::buffer_chars);
  return encode_to_system(wide, destination, size);
}

// --- charset_analyser -------------------------------------------------------

charset_analyser& charset_analyser::instance() {
  // Destroyed at exit without releasing a still attached object: its module
  // may already be gone by then.
  static charset_analyser analyser;
  return analyser;
}

// The first non-null object is kept with a reference of its own; later calls only add a use. A
// null call counts as well, so each attach() needs its detach().
void charset_analyser::attach(IMultiLanguage2* ml) {
  charset_analyser& a = instance();
  std::lock_guard<std::mutex> hold(a.lock_);
  if (!a.ml_ && ml) {
    ml->AddRef();
    a.ml_ = ml;
  }
  ++a.uses_;
}

void charset_analyser::detach() {
  IMultiLanguage2* release = nullptr;
  {
    charset_analyser& a = instance();
    std::lock_guard<std::mutex> hold(a.lock_);
    if (a.uses_ == 0)
      return;
    if (--a.uses_ == 0) {
      release = a.ml_;
      a.ml_ = nullptr;
    }
  }
  // Released after the lock is gone, since Release() may run foreign code, and a call from there
  // back into this class would block on the mutex.
  if (release)
    release->Release();
}

// Answers 0 for no detector, a failed call, low confidence or an exception alike. The lock covers
// only the pointer copy, so a slow detection does not hold up attach() or detach().
uint32_t charset_analyser::detect(const std::string& text) {
  try {
    platform::com_ptr<IMultiLanguage2> ml;
    {
      charset_analyser& a = instance();
      std::lock_guard<std::mutex> hold(a.lock_);
      ml = a.ml_;
    }
    if (!ml)
      return 0;
    // The call takes a signed 32-bit length, so a longer text is examined only up to INT32_MAX
    // bytes.
    int32_t size = static_cast<int32_t>(
        std::min<size_t>(text.size(), static_cast<size_t>(INT32_MAX)));
    DetectEncodingInfo info[8] = {};
    int32_t scores = 8;
    HRESULT hr =
        ml->DetectInputCodepage(0, 0, text.data(), &size, info, &scores);
    // scores goes in as the array's capacity and comes back as the number of results. Only the
    // first result is considered: confidence 51 is accepted, 50 is not.
    if (SUCCEEDED(hr) && scores >= 1 && info[0].nConfidence > 50)
      return info[0].nCodePage;
  } catch (...) {
  }
  return 0;
}
