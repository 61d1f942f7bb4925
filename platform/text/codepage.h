// Conversion between texts in numbered code pages and UTF-16, and guessing
// the code page of an unknown text, both through ICU.
//
// Code pages carry the numbers the system's texts and settings use (936,
// 932, 1252, 65001, ...). Code page 0 stands for the ANSI code page, a setting
// of this layer that is 65001 (UTF-8) unless set_ansi_code_page() pins another
// one (tests do). Each module carries its own copy of this layer, so the
// setting is per module; every copy starts at 65001.
//
// Thread-safety: every function may be called from any thread; the ANSI
// setting is read and written atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kCodePageUtf8 = 65001;

// The ANSI code page (65001 unless pinned).
uint32_t ansi_code_page();
void set_ansi_code_page(uint32_t code_page);

// True when `code_page` names an encoding this layer can convert (0 counts
// as the ANSI code page).
bool is_code_page_supported(uint32_t code_page);

// Decodes `text` in `code_page` into *out (replacing its content). Malformed
// input becomes U+FFFD; an empty text gives an empty result. Returns 0, or a
// Win32 error number (87 for a code page this layer does not know), leaving
// *out empty.
uint32_t code_page_to_utf16(uint32_t code_page,
                            std::string_view text,
                            std::u16string* out);

// Encodes `text` into `code_page` in *out (replacing its content). A
// character with no form in the code page becomes `default_char`; in the
// Unicode code pages an unpaired surrogate becomes U+FFFD. Returns 0 or a
// Win32 error number, leaving *out empty. *used_default (when given) tells
// whether `default_char` was needed.
uint32_t utf16_to_code_page(uint32_t code_page,
                            std::u16string_view text,
                            std::string* out,
                            char default_char = '?',
                            bool* used_default = nullptr);

// One guess of the charset detector.
struct code_page_guess {
  uint32_t code_page;  // the Windows-numbered code page
  int32_t confidence;  // 0 to 100
};

// The code pages `text` may be written in, best first, at most `max_guesses`
// of them and each at most once. Empty when nothing fits (or for an empty
// text).
std::vector<code_page_guess> detect_code_pages(std::string_view text,
                                               size_t max_guesses);

}  // namespace platform
