/*
 * Converts between numbered Windows code pages and UTF-16 through ICU, and guesses the code page
 * of unlabelled bytes. Each conversion opens its own converter with open_converter, which has
 * resolve replace the special numbers 0 to 3 and then finds an ICU name in a table or by pattern.
 * The ANSI code page is the only state shared between calls. Conversions return Win32 error codes
 * and leave the output empty on failure, while detection returns the guesses it has, possibly
 * none.
 */
#include "platform/text/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/error/win32_error.h"

namespace platform {

namespace {

// Relaxed access is enough because the number stands alone: no other data is published along with
// it.
std::atomic<uint32_t> g_ansi_code_page{kCodePageUtf8};

// Code pages whose ICU names do not follow from their numbers.
struct named_code_page {
  // The search key when a converter is opened, but the result when a detected name is looked up.
  uint32_t code_page;
  const char* icu_name;
};
// Searched before the name patterns, so an entry here wins over them. Several numbers may share
// one ICU name, as 50220 to 50222 do.
constexpr named_code_page kNamedCodePages[] = {
    {65001, "UTF-8"},       {65000, "UTF-7"},        {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},     {12000, "UTF-32LE"},     {12001, "UTF-32BE"},
    {20127, "US-ASCII"},    {54936, "GB18030"},      {936, "windows-936"},
    {932, "windows-932"},   {949, "windows-949"},    {950, "windows-950"},
    {51932, "EUC-JP"},      {51949, "EUC-KR"},       {50220, "ISO-2022-JP"},
    {50221, "ISO-2022-JP"}, {50222, "ISO-2022-JP"},  {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"}, {52936, "HZ-GB-2312"},   {20866, "KOI8-R"},
    {21866, "KOI8-U"},      {10000, "macintosh"},    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},   {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},  {38598, "ISO-8859-8-I"}, {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
};

// The detector's charset names and the code pages they stand for. GB18030
// text is reported as 936 and EUC-KR as 949, the numbers the system's
// callers know those languages by; both decode every text of the narrower
// encoding unchanged.
constexpr named_code_page kDetectedNames[] = {
    {65001, "UTF-8"},       {1201, "UTF-16BE"},      {1200, "UTF-16LE"},
    {12001, "UTF-32BE"},    {12000, "UTF-32LE"},     {932, "Shift_JIS"},
    {50220, "ISO-2022-JP"}, {50227, "ISO-2022-CN"},  {50225, "ISO-2022-KR"},
    {936, "GB18030"},       {51932, "EUC-JP"},       {949, "EUC-KR"},
    {950, "Big5"},          {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},
    {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},  {38598, "ISO-8859-8-I"}, {28599, "ISO-8859-9"},
    {1250, "windows-1250"}, {1251, "windows-1251"},  {1252, "windows-1252"},
    {1253, "windows-1253"}, {1254, "windows-1254"},  {1255, "windows-1255"},
    {1256, "windows-1256"}, {20866, "KOI8-R"},       {20424, "IBM424_rtl"},
    {20424, "IBM424_ltr"},  {20420, "IBM420_rtl"},   {20420, "IBM420_ltr"},
};

// Lets converter_ptr close the converter on every return path, including the early error returns.
struct converter_closer {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using converter_ptr = std::unique_ptr<UConverter, converter_closer>;

// The result is not resolved a second time, so the stored ANSI code page must itself be a real
// number and not one of 0 to 3.
uint32_t resolve(uint32_t code_page) {
  // 0 is the ANSI code page, 3 the thread's (the same here), 1 the OEM code
  // page, which follows the ANSI one in this build.
  if (code_page == 0 || code_page == 1 || code_page == 3)
    return ansi_code_page();
  // 2 is the Macintosh code page, listed in the table under 10000.
  if (code_page == 2)
    return 10000;
  return code_page;
}

converter_ptr open_converter(uint32_t code_page) {
  code_page = resolve(code_page);
  for (const auto& n : kNamedCodePages) {
    if (n.code_page == code_page) {
      UErrorCode err = U_ZERO_ERROR;
      converter_ptr c(ucnv_open(n.icu_name, &err));
      // A listed page that ICU cannot open is unsupported; the patterns below are not tried for
      // it.
      return U_FAILURE(err) ? nullptr : std::move(c);
    }
  }
  // Windows numbers most single-byte and OEM code pages as IBM and ICU do.
  for (const char* pattern : {"windows-%u", "ibm-%u"}) {
    // 1252 is tried as "windows-1252" and then as "ibm-1252". The two names can stand for
    // different mappings, so the Windows one goes first. The longest name, "windows-" with ten
    // digits, fits the buffer.
    char name[32];
    std::snprintf(name, sizeof(name), pattern, code_page);
    UErrorCode err = U_ZERO_ERROR;
    converter_ptr c(ucnv_open(name, &err));
    // U_FAILURE is false for warnings, such as the one for an ambiguous alias, so those converters
    // are accepted.
    if (!U_FAILURE(err) && c)
      return c;
  }
  return nullptr;
}

// Tells utf16_to_code_page which converters keep ICU's own substitute instead of the caller's
// default character.
bool is_unicode_converter(UConverter* c) {
  switch (ucnv_getType(c)) {
    case UCNV_UTF8:
    case UCNV_UTF16_BigEndian:
    case UCNV_UTF16_LittleEndian:
    case UCNV_UTF16:
    case UCNV_UTF32_BigEndian:
    case UCNV_UTF32_LittleEndian:
    case UCNV_UTF32:
    case UCNV_UTF7:
      return true;
    default:
      return false;
  }
}

// Substitutes as ICU would and notes that it had to.
void note_substitution(const void* context,
                       UConverterFromUnicodeArgs* args,
                       const UChar* code_units,
                       int32_t length,
                       UChar32 code_point,
                       UConverterCallbackReason reason,
                       UErrorCode* err) {
  // ICU also calls this when the converter is reset or closed. Those reasons must not touch the
  // flag: they mark no lost character, and in utf16_to_code_page the converter is closed after the
  // flag's lifetime has ended.
  if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL ||
      reason == UCNV_IRREGULAR) {
    *static_cast<bool*>(const_cast<void*>(context)) = true;
  }
  // The context passed on is null because ICU's callback would read it as an option string, not as
  // our flag.
  UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, code_units, length, code_point,
                                  reason, err);
}

uint32_t error_from_icu(UErrorCode err) {
  return err == U_MEMORY_ALLOCATION_ERROR ? kErrorNotEnoughMemory
                                          : kErrorInvalidParameter;
}

}  // namespace

uint32_t ansi_code_page() {
  return g_ansi_code_page.load(std::memory_order_relaxed);
}

// The number is stored unchecked. One that ICU has no converter for shows up at the next
// conversion that uses it, as kErrorInvalidParameter.
void set_ansi_code_page(uint32_t code_page) {
  g_ansi_code_page.store(code_page, std::memory_order_relaxed);
}

bool is_code_page_supported(uint32_t code_page) {
  return open_converter(code_page) != nullptr;
}

uint32_t code_page_to_utf16(uint32_t code_page,
                            std::string_view text,
                            std::u16string* out) {
  out->clear();
  converter_ptr c = open_converter(code_page);
  if (!c)
    return kErrorInvalidParameter;
  // Tested after the converter is opened, so an unknown code page is an error even for empty text.
  if (text.empty())
    return kErrorSuccess;
  // No encoding yields more UTF-16 units than it has bytes, plus a unit for a
  // trailing partial sequence.
  out->resize(text.size() + 1);
  UErrorCode err = U_ZERO_ERROR;
  // Malformed bytes do not fail the call: ICU's default callback puts U+FFFD in their place.
  int32_t n =
      ucnv_toUChars(c.get(), out->data(), static_cast<int32_t>(out->size()),
                    text.data(), static_cast<int32_t>(text.size()), &err);
  // When the buffer is too small ICU still returns the full length, so one retry with n units is
  // enough.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out->resize(static_cast<size_t>(n));
    // ICU functions do nothing when handed a failure code, so it must be cleared before the retry.
    err = U_ZERO_ERROR;
    ucnv_resetToUnicode(c.get());
    n = ucnv_toUChars(c.get(), out->data(), static_cast<int32_t>(out->size()),
                      text.data(), static_cast<int32_t>(text.size()), &err);
  }
  // Text that fills the buffer exactly leaves no room for ICU's terminator. That is only a
  // warning, and the string object keeps its own terminator.
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
    out->clear();
    return error_from_icu(err);
  }
  out->resize(static_cast<size_t>(n));
  return kErrorSuccess;
}

uint32_t utf16_to_code_page(uint32_t code_page,
                            std::u16string_view text,
                            std::string* out,
                            char default_char,
                            bool* used_default) {
  out->clear();
  // Cleared before anything can fail, so the caller never reads an old value after an error.
  if (used_default)
    *used_default = false;
  converter_ptr c = open_converter(code_page);
  if (!c)
    return kErrorInvalidParameter;
  if (text.empty())
    return kErrorSuccess;
  UErrorCode err = U_ZERO_ERROR;
  // Unicode encodings can hold every character, so only malformed UTF-16, such as a lone
  // surrogate, is substituted there. For other pages the caller's character stands in for what the
  // page lacks.
  if (!is_unicode_converter(c.get())) {
    ucnv_setSubstChars(c.get(), &default_char, 1, &err);
    if (U_FAILURE(err))
      return error_from_icu(err);
  }
  bool substituted = false;
  ucnv_setFromUCallBack(c.get(), note_substitution, &substituted, nullptr,
                        nullptr, &err);
  if (U_FAILURE(err))
    return error_from_icu(err);
  // The macro allows ten extra characters for escape sequences and the like: 3 units at 2 bytes
  // each reserve (3 + 10) * 2 = 26 bytes.
  out->resize(static_cast<size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(
      text.size(), ucnv_getMaxCharSize(c.get()))));
  int32_t n =
      ucnv_fromUChars(c.get(), out->data(), static_cast<int32_t>(out->size()),
                      text.data(), static_cast<int32_t>(text.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out->resize(static_cast<size_t>(n));
    err = U_ZERO_ERROR;
    // The retry converts the whole text again, so the flag must describe that pass alone.
    substituted = false;
    ucnv_resetFromUnicode(c.get());
    n = ucnv_fromUChars(c.get(), out->data(), static_cast<int32_t>(out->size()),
                        text.data(), static_cast<int32_t>(text.size()), &err);
  }
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
    out->clear();
    return error_from_icu(err);
  }
  // Cuts the worst-case buffer down to the bytes written.
  out->resize(static_cast<size_t>(n));
  if (used_default)
    *used_default = substituted;
  return kErrorSuccess;
}

std::vector<code_page_guess> detect_code_pages(std::string_view text,
                                               size_t max_guesses) {
  std::vector<code_page_guess> guesses;
  if (text.empty() || max_guesses == 0)
    return guesses;
  UErrorCode err = U_ZERO_ERROR;
  UCharsetDetector* det = ucsdet_open(&err);
  if (U_FAILURE(err))
    return guesses;
  // The detector keeps a pointer to the text and does not copy it, so the caller's bytes must stay
  // valid until the matches are read.
  ucsdet_setText(det, text.data(), static_cast<int32_t>(text.size()), &err);
  int32_t count = 0;
  // The matches belong to the detector, which therefore stays open until the loop is done. ICU
  // orders them by falling confidence, and the guesses keep that order.
  const UCharsetMatch** matches =
      U_FAILURE(err) ? nullptr : ucsdet_detectAll(det, &count, &err);
  for (int32_t i = 0;
       matches && !U_FAILURE(err) && i < count && guesses.size() < max_guesses;
       ++i) {
    const char* name = ucsdet_getName(matches[i], &err);
    int32_t confidence = ucsdet_getConfidence(matches[i], &err);
    if (U_FAILURE(err) || !name)
      break;
    uint32_t code_page = 0;
    for (const auto& d : kDetectedNames) {
      if (std::string_view(d.icu_name) == name) {
        code_page = d.code_page;
        break;
      }
    }
    // A name missing from the table is passed over and does not use up one of max_guesses.
    if (code_page == 0)
      continue;
    bool seen = false;
    // Different names can share a number: IBM424_rtl and IBM424_ltr both give 20424. The first,
    // with the higher or equal confidence, is kept.
    for (const auto& g : guesses)
      seen = seen || g.code_page == code_page;
    if (!seen)
      guesses.push_back({code_page, confidence});
  }
  // Errors inside the loop break out instead of returning, so the detector is closed on every path
  // after it was opened.
  ucsdet_close(det);
  return guesses;
}

}  // namespace platform
