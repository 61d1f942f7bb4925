/*
 * Turns instants into local calendar fields, tests and creates paths, checks sign-in names and
 * converts numbers to text. The calendar record keeps its seconds as the source: the constructor,
 * Now and AddDays set or move that number and then run Derive, so code that writes the seconds
 * directly leaves the fields stale. Paths are converted to UTF-8 before they reach the file
 * system.
 */
#include "client/common/client_utils.h"

#include <ctime>

#include "platform/base/clock.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

LocalDateTime::LocalDateTime(int64_t seconds) : time(seconds) {
  Derive();
}

LocalDateTime& LocalDateTime::Now(LocalDateTime& record) {
  record.time = platform::current_clock().wall_time_us() / 1000000;
  record.Derive();
  return record;
}

// Counts fixed days of 86400 seconds, not calendar days, so across a daylight-saving change the
// local hour can shift by one. Negative values move back.
void LocalDateTime::AddDays(int days) {
  time += static_cast<int64_t>(days) * 86400;
  Derive();
}

void LocalDateTime::Derive() {
  const std::tm tm = platform::current_clock().to_local_time(time * 1000000);
  second = tm.tm_sec;
  minute = tm.tm_min;
  hour = tm.tm_hour;
  day = tm.tm_mday;
  month = tm.tm_mon + 1;
  year = tm.tm_year + 1900;
  // The C library counts Sunday as 0; here it becomes 7 and the other days keep their number, so
  // the week runs from Monday.
  weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
  day_of_year = tm.tm_yday;
  dst = tm.tm_isdst;
}

bool PathExists(std::u16string_view path) {
  return platform::path_exists(platform::utf16_to_utf8(path));
}

bool PathIsFile(std::u16string_view path) {
  const std::string p = platform::utf16_to_utf8(path);
  return platform::path_exists(p) && !platform::is_directory(p);
}

bool DirectoryExists(std::u16string_view path) {
  const std::string p = platform::utf16_to_utf8(path);
  if (platform::is_directory(p))
    return true;
  // The second test decides the answer, not the creation, so a folder that appeared in the
  // meantime counts as success.
  platform::make_dir_chain(p);
  return platform::is_directory(p);
}

bool HideSystemFolder(std::u16string_view) {
  return true;
}

namespace {

bool IsAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsAllowedEmailChar(char16_t c) {
  return IsAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'.' || c == u'@' || c == u'_';
}

}  // namespace

// Scans once, checking characters and the neighbours of the at sign, then judges the last part and
// the counts.
bool IsValidEmail(std::u16string_view text) {
  const size_t length = text.size();
  if (length < 5 || length > 55)
    return false;
  if (!IsAllowedEmailChar(text[0]) || text[0] == u'@')
    return false;
  int at_count = 0;
  int dots_after_at = 0;
  size_t last_dot = 0;
  for (size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c > 127 || !IsAllowedEmailChar(c))
      return false;
    if (c == u'@') {
      ++at_count;
      if (i == length - 1 || text[i + 1] == u'.' ||
          (i > 0 && text[i - 1] == u'.'))
        return false;
    } else if (c == u'.' && at_count > 0) {
      ++dots_after_at;
      last_dot = i;
    }
  }
  const size_t tail = length - last_dot;
  if (tail < 3 || tail > 5)
    return false;
  for (size_t i = last_dot + 1; i < length; ++i) {
    if (!IsAsciiLetter(text[i]))
      return false;
  }
  if (text[length - 1] == u'.' || text[length - 1] == u'@')
    return false;
  return at_count == 1 && dots_after_at >= 1 && dots_after_at <= 3;
}

bool IsValidMobileNumber(std::u16string_view text) {
  if (text.size() != 11)
    return false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9')
      return false;
  }
  return text[0] == u'1' && (text[1] == u'3' || text[1] == u'4' ||
                             text[1] == u'5' || text[1] == u'8');
}

std::u16string GetEmailUserName(std::u16string_view text) {
  // The check guarantees one at sign, so the search below it cannot miss.
  if (!IsValidEmail(text))
    return std::u16string(text);
  return std::u16string(text.substr(0, text.find(u'@')));
}

std::u16string IntToWString(int value) {
  return platform::utf8_to_utf16(std::to_string(value));
}

std::u16string Int64ToWString(int64_t value) {
  return platform::utf8_to_utf16(std::to_string(static_cast<uint64_t>(value)));
}

std::string Uint64ToString(uint64_t value) {
  return std::to_string(value);
}

std::u16string Utf8ToWide(std::string_view text) {
  return platform::utf8_to_utf16(text);
}
