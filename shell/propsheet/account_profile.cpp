/*
 * Turns the account file's key/value pairs into the property page's values and texts.
 * ReadAccountProfile checks the presence argument and "flag" first, then picks the name through
 * AccountName and the percentage through ParsePercent, and leaves a default in place where the
 * name or a space figure is empty. SpaceText and PercentText are separate formatting steps that
 * ReadAccountProfile does not call, so the struct carries the space figures as stored. Nothing is
 * cached here: each value is looked up again by path.
 */
#include "shell/propsheet/account_profile.h"

#include <cctype>

#include "platform/config/profile_file.h"
#include "platform/text/utf.h"
#include "shell/common/client_presence.h"

namespace shell {

namespace {

constexpr char kSection[] = "property";
constexpr size_t kValueMaxUnits = 259;

std::string read_value(const std::string& path, const char* key) {
  const std::string value =
      platform::profile_get_string(path, kSection, key).value_or("");
  // The limit counts UTF-16 units, not bytes, hence the conversion: a Chinese character of three
  // UTF-8 bytes usually counts as one unit. A value that fits is returned with its original bytes.
  std::u16string units = platform::utf8_to_utf16(value);
  if (units.size() <= kValueMaxUnits)
    return value;
  units.resize(kValueMaxUnits);
  return platform::utf16_to_utf8(units);
}

}  // namespace

std::string AccountName(const std::string& acctype,
                        const std::string& acc,
                        const std::string& accemail,
                        const std::string& accphone) {
  if (acctype == "1")
    return accemail;
  if (acctype == "2")
    return accphone;
  if (!acc.empty())
    return acc;
  if (!accemail.empty())
    return accemail;
  return accphone;
}

int ParsePercent(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
       ++i) {
    // The value is at most 100 before this step, so it can reach 1009 at the highest before the
    // loop stops.
    value = value * 10 + (text[i] - '0');
    if (value > 100)
      break;  // clamped below in any case; no overflow on long texts
  }
  if (negative)
    value = -value;
  return value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
}

std::string SpaceText(const std::string& stored) {
  // number, unit, then optionally blanks and a percentage
  size_t i = 0;
  auto digits = [&](size_t from) {
    size_t j = from;
    while (j < stored.size() &&
           (std::isdigit(static_cast<unsigned char>(stored[j])) ||
            stored[j] == '.'))
      ++j;
    return j;
  };
  i = digits(0);
  if (i == 0)
    return stored;
  const std::string number = stored.substr(0, i);
  size_t j = i;
  while (j < stored.size() && std::isalpha(static_cast<unsigned char>(stored[j])))
    ++j;
  if (j == i)
    return stored;
  const std::string unit = stored.substr(i, j - i);
  std::string out = number + " " + unit;
  if (j == stored.size())
    return out;
  size_t k = j;
  while (k < stored.size() && stored[k] == ' ')
    ++k;
  const size_t end = digits(k);
  // The bracketed form needs at least one blank, a number, and "%" as the very last character. For
  // "512.00MB  25.0%" the unit ends at 8, k is 10, end is 14 and the size 15. The size test stands
  // before stored[end] and keeps that index in range.
  if (k == j || end == k || end + 1 != stored.size() || stored[end] != '%')
    return stored;
  return out + " (" + stored.substr(k, end - k) + " %)";
}

std::string PercentText(int percent) {
  return std::to_string(percent) + " %";
}

PropertyPageValues ReadAccountProfile(const std::string& user_db,
                                      bool client_running) {
  const std::string path = user_db.empty() ? ClientAccountFilePath() : user_db;
  PropertyPageValues v;
  // The file is read only when the client runs; either failure returns the struct's defaults
  // untouched.
  if (!client_running || read_value(path, "flag") != "Y")
    return v;
  v.signed_in = true;
  const std::string name =
      AccountName(read_value(path, "acctype"), read_value(path, "acc"),
                  read_value(path, "accemail"), read_value(path, "accphone"));
  // An empty name keeps the not-started text even though signed_in is already true.
  if (!name.empty())
    v.account = name;
  const std::pair<const char*, std::string*> texts[] = {
      {"ust", &v.used}, {"lst", &v.free}, {"mst", &v.total}};
  for (const auto& [key, out] : texts) {
    const std::string value = read_value(path, key);
    if (!value.empty())
      *out = value;
  }
  v.sync_folder = read_value(path, "syncdir");
  v.percent = ParsePercent(read_value(path, "pe"));
  return v;
}

std::string ReadProfileSyncFolder(const std::string& user_db) {
  return read_value(user_db.empty() ? ClientAccountFilePath() : user_db,
                    "syncdir");
}

}  // namespace shell
