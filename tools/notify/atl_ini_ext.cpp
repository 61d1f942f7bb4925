/*
 * Reads and writes INI values for UTF-16 callers by converting to UTF-8 around the platform's
 * profile functions, and builds the list of shown message ids on top. The list functions work on
 * one loaded ini_file, so the length and the entries come from the same contents.
 * ReadHistoryNumber decides both an entry's value and where the list ends, so changing it also
 * moves the place of the next append. The class holds only the path, so no call depends on an
 * earlier one.
 */
#include "tools/notify/atl_ini_ext.h"

#include <cctype>
#include <cstdlib>

#include "platform/config/profile_file.h"
#include "platform/text/utf.h"

namespace notify {

namespace {

constexpr size_t kValueBufferChars = 300;  // the terminator included
const char kSection[] = "msgid";

std::string Utf8(const std::u16string& s) {
  return platform::utf16_to_utf8(s);
}

std::string HistoryKey(size_t index) {
  return "id_no[" + std::to_string(index) + "]";
}

// With entries 5 and 7 and no id_no[2] the result is 2, which is also the index for the next
// append. Text that is no number reads as 0 and ends the list too.
size_t ListLength(const platform::ini_file& ini) {
  size_t n = 0;
  for (;;) {
    const std::string* v = ini.find(kSection, HistoryKey(n));
    if (!v || ReadHistoryNumber(*v) == 0)
      return n;
    ++n;
  }
}

}  // namespace

CAtlIniExt::CAtlIniExt(std::u16string path) : path_(std::move(path)) {}

std::u16string CAtlIniExt::GetString(
    const std::u16string& section,
    const std::u16string& key,
    const std::u16string& default_value) const {
  if (path_.empty())
    return std::u16string();
  auto value =
      platform::profile_get_string(Utf8(path_), Utf8(section), Utf8(key));
  // The default is cut to the same 299 UTF-16 units as a stored value, so callers meet one limit
  // in both cases.
  if (!value)
    return default_value.substr(0, kValueBufferChars - 1);
  std::u16string wide = platform::utf8_to_utf16(*value);
  if (wide.size() > kValueBufferChars - 1)
    wide.resize(kValueBufferChars - 1);
  return wide;
}

bool CAtlIniExt::WriteString(const std::u16string& section,
                             const std::u16string& key,
                             const std::u16string& value) const {
  if (path_.empty())
    return false;
  return platform::profile_write_string(Utf8(path_), Utf8(section), Utf8(key),
                                        Utf8(value));
}

int32_t CAtlIniExt::GetInt(const std::u16string& section,
                           const std::u16string& key,
                           int32_t default_value) const {
  if (path_.empty())
    return 0;
  // The default travels as text, so a missing key and a stored value share one parser: -4 becomes
  // "-4" and reads back as -4. A key that is present but not numeric gives 0, not the default.
  const std::u16string def =
      platform::utf8_to_utf16(std::to_string(default_value));
  return ReadHistoryNumber(Utf8(GetString(section, key, def)));
}

bool CAtlIniExt::WriteInt(const std::u16string& section,
                          const std::u16string& key,
                          int32_t value) const {
  return WriteString(section, key,
                     platform::utf8_to_utf16(std::to_string(value)));
}

bool CAtlIniExt::Load(platform::ini_file* out) const {
  if (path_.empty())
    return false;
  return platform::profile_load(Utf8(path_), out);
}

bool CAtlIniExt::Update(
    const std::function<bool(platform::ini_file&)>& change) const {
  if (path_.empty())
    return false;
  return platform::profile_update(Utf8(path_), change);
}

int32_t ReadHistoryNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
          text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The limit is one above INT32_MAX because the sign is applied later: "-2147483648" must get
    // through. Testing after each digit keeps value at or below 2147483648 before the next
    // multiplication, so the 64-bit sum cannot overflow however long the text is.
    if (value > static_cast<int64_t>(INT32_MAX) + 1)
      return 0;  // out of range
  }
  if (negative)
    value = -value;
  // Catches the one magnitude the loop lets through without a minus sign: "2147483648" gives 0.
  if (value > INT32_MAX || value < INT32_MIN)
    return 0;
  return static_cast<int32_t>(value);
}

std::u16string HistoryPath(const std::string& config_folder) {
  return platform::utf8_to_utf16(config_folder + "/pmsg.dat");
}

std::vector<int32_t> LoadShownIds(const std::u16string& history_path) {
  platform::ini_file file;
  std::vector<int32_t> ids;
  if (!CAtlIniExt(history_path).Load(&file))
    return ids;
  const size_t n = ListLength(file);
  // The dereference relies on ListLength having found every key below n in this same, unchanged
  // object.
  for (size_t i = 0; i < n; ++i)
    ids.push_back(ReadHistoryNumber(*file.find(kSection, HistoryKey(i))));
  return ids;
}

bool MarkMessageShown(const std::u16string& history_path, int32_t id) {
  CAtlIniExt ini(history_path);
  // The length must be taken from the file passed in, not from an earlier LoadShownIds, or two
  // writers could choose the same index.
  return ini.Update([id](platform::ini_file& file) {
    return file.set(kSection, HistoryKey(ListLength(file)), std::to_string(id));
  });
}

}  // namespace notify
