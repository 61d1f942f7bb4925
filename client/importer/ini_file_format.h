// The settings file format of the previous client generation ("setting.st",
// "Appsetting.cfg", "user.db", each account's "info.dat"): INI-style lines
// read into one dictionary of entries, and written back from one.
//
// Reading. A file longer than 2 bytes that begins FF FE is UTF-16LE; any
// other is 8-bit text whose values are each UTF-8 or text in the old
// client's code page (kOldClientCodePage, GBK: the earlier client ran on
// Chinese Windows). Lines end at LF (a CR before it is dropped). "[name]"
// opens a section; "key = value" inside one becomes the entry
//
//   "section-key" (both lower-cased, ASCII only) -> {"value": UTF-8 text,
//                                                    "type": EncodingKind}
//
// A '#' anywhere but at a line's start begins a comment. Blank lines are
// skipped; a line inside a section that does not split at one '=', or
// whose key starts with '[', is ignored; a repeated key keeps the last value. Errors stop the reading and
// give no dictionary: 1 for a line starting '[' that is no header ("[]",
// "[a"), 2 for text before the first header.
//
//   kind 1  value in the old code page (not valid UTF-8), converted to UTF-8
//   kind 2  the whole file was UTF-16LE
//   kind 3  value in UTF-8 (ASCII included)
//
// Writing. Sections and keys in ascending byte order, "[section]" CR LF,
// then "key=value" CR LF each, no blank lines; each value converted back by
// its kind (kind 1 to the old code page, byte for byte as it was read). A
// dictionary holding a kind-2 entry is written whole as UTF-16LE, preceded
// by the mark FF FE, every value from its UTF-8 text, so the file reads back
// as UTF-16 (one file has one encoding); there a section or key name that
// is not UTF-8 is taken as old code-page text too.
// A member name is split into section and key at its first '-' after the
// first character (a section is never empty) whose "key=value" line reads
// back as them: a key without '=', white space at its ends or a leading
// '[', and no '#' in the line but at its start (one further on would begin
// a comment); else at the first.
//
// Thread-safety: plain functions, any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/common/values.h"

enum EncodingKind {
  ENCODING_CODE_PAGE = 1,
  ENCODING_UTF16LE = 2,
  ENCODING_UTF8 = 3,
};

constexpr uint32_t kOldClientCodePage = 936;

namespace IniFileFormat {

enum ParseError {
  PARSE_OK = 0,
  PARSE_BAD_SECTION = 1,
  PARSE_OUTSIDE_SECTION = 2,
};

// The entries of `text`, or null with *error 1 or 2.
std::unique_ptr<Value> Parse(std::string_view text, int* error);
// The file's bytes for a dictionary of entries.
void Format(const Value& root, std::string* output);
// Splits at every `separator` into pieces trimmed of ASCII white space;
// true only for exactly two pieces.
bool SplitPair(std::string_view text,
               char separator,
               std::string* first,
               std::string* second);
// Where Format splits the member `name` with the value `text` into section
// and key: at the first '-' after the first character whose "key=text" line
// reads back as that key and text, else at the first; npos without one.
size_t SectionEnd(std::string_view name, std::string_view text);
// The toolkit's UTF-8 test: no surrogates, no U+FDD0-U+FDEF, nothing ending
// in FFFE or FFFF, no overlong forms.
bool IsStringUTF8(std::string_view text);

}  // namespace IniFileFormat

// Serializes to / from a text the caller holds.
class IniStringValueSerializer {
 public:
  explicit IniStringValueSerializer(std::string* text) : text_(text) {}
  explicit IniStringValueSerializer(const std::string& input)
      : input_(&input) {}
  bool Serialize(const Value& root);
  std::unique_ptr<Value> Deserialize(int* error_code,
                                     std::string* error_message);

 private:
  std::string* text_ = nullptr;
  const std::string* input_ = nullptr;
};

// Serializes to / from a file. A write replaces the file atomically (0600,
// flushed before the rename).
class IniFileValueSerializer {
 public:
  explicit IniFileValueSerializer(std::string path) : path_(std::move(path)) {}
  bool Serialize(const Value& root);
  // Null with *error_code 1000-1003 and its message when the file cannot be
  // read; otherwise Parse's result (null with its code for a parse error).
  std::unique_ptr<Value> Deserialize(int* error_code,
                                     std::string* error_message);

 private:
  const std::string path_;
};
