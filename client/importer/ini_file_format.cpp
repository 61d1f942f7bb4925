#include "client/importer/ini_file_format.h"

#include <map>
#include <vector>

#include "client/common/check.h"
#include "client/prefs/important_file_writer.h"
#include "client/prefs/json_pref_store.h"
#include "client/prefs/pref_store.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace {

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

void ToLowerAscii(std::string* s) {
  for (char& c : *s) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string FromCodePage(std::string_view bytes) {
  std::u16string wide;
  platform::code_page_to_utf16(kOldClientCodePage, bytes, &wide);
  return platform::utf16_to_utf8(wide);
}

std::string ToCodePage(std::string_view utf8) {
  std::string out;
  platform::utf16_to_code_page(kOldClientCodePage,
                               platform::utf8_to_utf16(utf8), &out);
  return out;
}

std::string ToUtf16LE(std::string_view utf8) {
  const std::u16string wide = platform::utf8_to_utf16(utf8);
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

}  // namespace

namespace IniFileFormat {

bool IsStringUTF8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    int extra = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    if (i + static_cast<size_t>(extra) >= n)
      return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF)
      return false;
    if (cp >= 0xD800 && cp <= 0xDFFF)
      return false;
    if (cp >= 0xFDD0 && cp <= 0xFDEF)
      return false;
    if ((cp & 0xFFFE) == 0xFFFE)
      return false;
    i += extra + 1;
  }
  return true;
}

size_t SectionEnd(std::string_view name, std::string_view text) {
  // Sections are never empty: a name "--k" is section "-", key "k". Where
  // the section itself holds a '-' ("[a-]" and "#k=v" read as "a--#k"), the
  // first '-' may give a line that reads back as something else ("-#k=v" is
  // a comment); a later one that gives the key back is taken then. The
  // split the member was read with is always one such.
  const size_t first = name.find('-', 1);
  for (size_t at = first; at != std::string_view::npos;
       at = name.find('-', at + 1)) {
    const std::string_view key = name.substr(at + 1);
    // The line "key=text" reads back as this member when it holds no '#'
    // or starts with one.
    const size_t hash = key.find('#');
    const bool no_comment =
        hash == 0 ||
        (hash == std::string_view::npos &&
         text.find('#') == std::string_view::npos);
    if (key.find('=') == std::string_view::npos && Trim(key) == key &&
        !key.starts_with('[') && no_comment)
      return at;
  }
  return first;
}

bool SplitPair(std::string_view text,
               char separator,
               std::string* first,
               std::string* second) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(Trim(text.substr(start)));
      break;
    }
    pieces.push_back(Trim(text.substr(start, at - start)));
    start = at + 1;
  }
  if (pieces.size() != 2)
    return false;
  *first = std::string(pieces[0]);
  *second = std::string(pieces[1]);
  return true;
}

std::unique_ptr<Value> Parse(std::string_view input, int* error) {
  *error = PARSE_OK;
  std::unique_ptr<Value> root = Value::CreateDictionary();
  std::string text;
  bool utf16 = false;
  if (input.size() > 2 && static_cast<unsigned char>(input[0]) == 0xFF &&
      static_cast<unsigned char>(input[1]) == 0xFE) {
    std::u16string wide;
    for (size_t i = 2; i + 1 < input.size(); i += 2) {
      wide.push_back(static_cast<char16_t>(
          static_cast<unsigned char>(input[i]) |
          (static_cast<unsigned char>(input[i + 1]) << 8)));
    }
    text = platform::utf16_to_utf8(wide);
    utf16 = true;
  } else {
    text = std::string(input);
  }
  text += "\r\n";

  std::string section;
  bool has_section = false;
  size_t start = 0;
  for (;;) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string::npos)
      break;
    std::string_view line(text.data() + start, lf - start);
    start = lf + 1;
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos && hash != 0)
      line = line.substr(0, hash);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    if (line.empty())
      continue;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' ||
                             line.back() == '\r' || line.back() == '\n'))
      line.remove_suffix(1);
    if (line.empty())
      continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) {
        *error = PARSE_BAD_SECTION;
        break;
      }
      section = std::string(line.substr(1, line.size() - 2));
      has_section = true;
      continue;
    }
    if (!has_section) {
      *error = PARSE_OUTSIDE_SECTION;
      break;
    }
    std::string key, value;
    // A key that starts with '[' (its line began with a control character
    // the line's trim leaves) could not be written back: its line would
    // read as a section header, and the whole file as broken.
    if (!SplitPair(line, '=', &key, &value) || key.starts_with('['))
      continue;
    ToLowerAscii(&section);
    ToLowerAscii(&key);
    int kind = ENCODING_UTF16LE;
    if (!utf16) {
      if (IsStringUTF8(value)) {
        kind = ENCODING_UTF8;
      } else {
        kind = ENCODING_CODE_PAGE;
        value = FromCodePage(value);
      }
    }
    std::unique_ptr<Value> entry = Value::CreateDictionary();
    entry->SetWithoutPathExpansion("value", Value::CreateString(value));
    entry->SetWithoutPathExpansion("type", Value::CreateInteger(kind));
    root->SetWithoutPathExpansion(section + "-" + key, std::move(entry));
  }
  if (*error != PARSE_OK)
    return nullptr;
  return root;
}

void Format(const Value& root, std::string* output) {
  output->clear();
  if (!ZDCHECK(root.IsType(Value::TYPE_DICTIONARY)))
    return;
  struct Item {
    std::string text;
    int kind;
  };
  std::map<std::string, std::map<std::string, Item>> sections;
  for (const auto& [name, entry] : root.dict()) {
    const Value* value = nullptr;
    const Value* type = nullptr;
    int kind = 0;
    if (!ZDCHECK(entry->GetWithoutPathExpansion("value", &value)) ||
        !ZDCHECK(entry->GetWithoutPathExpansion("type", &type)) ||
        !ZDCHECK(type->GetAsInteger(&kind)))
      continue;
    std::string text;
    bool b = false;
    int i = 0;
    if (value->GetAsBoolean(&b)) {
      text = b ? "1" : "0";
    } else if (value->GetAsInteger(&i)) {
      text = std::to_string(i);
    } else if (!value->GetAsString(&text)) {
      ZNOTREACHED("entry value of type " + std::to_string(value->GetType()));
    }
    const size_t dash = SectionEnd(name, text);
    if (!ZDCHECK_MSG(dash != std::string::npos, name))
      continue;
    std::map<std::string, Item>& keys = sections[name.substr(0, dash)];
    keys.emplace(name.substr(dash + 1), Item{text, kind});
  }
  // One encoding for the whole file: a reader takes the mark at its start
  // for all of it. Any UTF-16 entry makes it UTF-16LE; every value is then
  // written from its UTF-8 text, whatever file it came from.
  bool utf16 = false;
  for (const auto& [section, keys] : sections)
    for (const auto& [key, item] : keys)
      utf16 |= item.kind == ENCODING_UTF16LE;
  // Section and key names are kept as the 8-bit file had them; bytes of
  // one that do not read as UTF-8 are old code-page text, as a value's are, and a
  // UTF-16 file gets that text (read as UTF-8 they would all become U+FFFD,
  // and names that differ in them one name).
  auto name_text = [utf16](const std::string& name) {
    if (!utf16 || platform::utf16_to_utf8(platform::utf8_to_utf16(name)) == name)
      return name;
    return FromCodePage(name);
  };
  std::string text_out;
  for (const auto& [section, keys] : sections) {
    text_out += "[" + name_text(section) + "]\r\n";
    for (const auto& [key, item] : keys) {
      std::string text;
      switch (item.kind) {
        case ENCODING_CODE_PAGE:
          text = utf16 ? item.text : ToCodePage(item.text);
          break;
        case ENCODING_UTF16LE:
        case ENCODING_UTF8:
          text = item.text;
          break;
        default:
          ZNOTREACHED("encoding kind " + std::to_string(item.kind));
      }
      text_out += name_text(key) + "=" + text + "\r\n";
    }
  }
  if (utf16)
    output->assign("\xFF\xFE").append(ToUtf16LE(text_out));
  else
    output->swap(text_out);
}

}  // namespace IniFileFormat

bool IniStringValueSerializer::Serialize(const Value& root) {
  if (!text_)
    return false;
  IniFileFormat::Format(root, text_);
  return true;
}

std::unique_ptr<Value> IniStringValueSerializer::Deserialize(
    int* error_code,
    std::string* error_message) {
  const std::string& text = input_ ? *input_ : *text_;
  int code = 0;
  std::unique_ptr<Value> v = IniFileFormat::Parse(text, &code);
  if (error_code)
    *error_code = code;
  if (error_message && code != 0)
    *error_message =
        code == 1 ? "Bad section header." : "Entry outside a section.";
  return v;
}

bool IniFileValueSerializer::Serialize(const Value& root) {
  std::string text;
  IniFileFormat::Format(root, &text);
  return ImportantFileWriter::WriteFileAtomically(path_, text);
}

std::unique_ptr<Value> IniFileValueSerializer::Deserialize(
    int* error_code,
    std::string* error_message) {
  std::string text;
  const int code = ReadPrefFile(path_, &text);
  if (code != 0) {
    if (error_code)
      *error_code = code;
    if (error_message) {
      switch (code) {
        case FILE_READ_ACCESS_DENIED:
          *error_message = "Access denied.";
          break;
        case FILE_READ_LOCKED:
          *error_message = "File locked.";
          break;
        case FILE_READ_NO_SUCH_FILE:
          *error_message = "File doesn't exist.";
          break;
        default:
          *error_message = "Can't read file.";
      }
    }
    return nullptr;
  }
  IniStringValueSerializer reader(text);
  return reader.Deserialize(error_code, error_message);
}
