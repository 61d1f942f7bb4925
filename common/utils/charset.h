// Walking a narrow text character by character in a given encoding, counting
// its characters, converting it to the system (ANSI) code page and guessing
// the encoding of an unknown text.
//
// A character iterator borrows its text, which must outlive it. Restart it
// (restart()) before the first step, then step with next() until at_end().
// Conversion failures are reported only by throwing std::runtime_error (or
// std::logic_error for a destination of size 0), with the Win32 error number
// in the text; the URL code that uses the iterators catches them and keeps
// its text untranslated.
//
// Thread-safety: an iterator is used by one thread at a time. The charset
// analyser's calls may come from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/text/mlang.h"

class character_iterator {
 public:
  virtual ~character_iterator() = default;
  // Whether the text is well formed in the iterator's encoding.
  virtual bool is_valid() = 0;
  // Back to the first character; the total is counted again.
  virtual void restart() = 0;
  // Steps over one character and returns its length in bytes.
  virtual size_t next() = 0;
  virtual bool at_end() = 0;
  // The number of characters of the text.
  virtual size_t count_chars() = 0;
  // Converts the whole text to the system code page into `destination`
  // (`size` bytes, not terminated); returns the bytes written.
  virtual size_t to_system_code_page(char* destination, size_t size) = 0;
};

// A text in a numbered Windows code page (0: the ANSI code page). The whole
// text is decoded at construction into a buffer of 1024 UTF-16 units; an
// empty text, an unknown code page or a longer text throws
// "MultiByteToWideChar call error, code:<n>".
class common_char_iterator : public character_iterator {
 public:
  static constexpr size_t buffer_chars = 1024;

  common_char_iterator(uint32_t code_page, const char* text, size_t length);

  bool is_valid() override;  // always true
  void restart() override;
  // A surrogate pair is one character: both units are stepped over together.
  size_t next() override;
  bool at_end() override;
  // UTF-16 units before the first zero, at most 1024.
  size_t count_chars() override;
  size_t to_system_code_page(char* destination, size_t size) override;

 private:
  uint32_t code_page_;
  const char* text_;
  size_t length_;
  size_t position_ = 0;  // byte offset of the current character
  size_t total_ = 0;     // UTF-16 units in the text
  size_t index_ = 0;     // UTF-16 unit of the current character
  std::array<char16_t, buffer_chars> buffer_{};
};

// A UTF-8 text. A sequence is as long as its first byte has leading one bits
// (a byte with none or one stands alone) and must be followed by that many
// continuation bytes (0x80 to 0xBF) inside the text. A zero byte ends the
// text.
class utf_8_decoder : public character_iterator {
 public:
  utf_8_decoder(const char* text, size_t length);

  bool is_valid() override;
  void restart() override;
  // At a zero byte or a bad continuation byte returns 1 without moving; at a
  // sequence cut off by the end returns the bytes left without moving.
  size_t next() override;
  bool at_end() override;
  // Throws std::runtime_error "not utf-8" for an invalid text.
  size_t count_chars() override;
  // 0 for an invalid text; std::logic_error "destination buffer error" for
  // size 0.
  size_t to_system_code_page(char* destination, size_t size) override;

 private:
  // Length of the sequence at `pos` (1 for a lone byte).
  size_t sequence_length(size_t pos) const;
  // Whether the sequence at `pos` of length n has all its continuation bytes.
  bool sequence_complete(size_t pos, size_t n) const;

  const char* text_;
  size_t length_;
  size_t position_ = 0;
  size_t count_ = 0;  // characters stepped over
  size_t total_ = 0;
};

// The module's text-encoding guesser. It holds the detection object that the
// host (or another plugin) attaches and answers 0 until one is attached.
class charset_analyser {
 public:
  // Keeps `ml` (with a reference) when no object is held yet; counts a use.
  static void attach(IMultiLanguage2* ml);
  // One use less; at none the object is released and forgotten.
  static void detach();
  // The code page of `text` when the detector's best guess is more than 50
  // percent sure; 0 otherwise (also with nothing attached). Never throws.
  static uint32_t detect(const std::string& text);

 private:
  charset_analyser() = default;
  static charset_analyser& instance();

  std::mutex lock_;
  IMultiLanguage2* ml_ = nullptr;  // guarded by lock_
  long uses_ = 0;                  // guarded by lock_
};
