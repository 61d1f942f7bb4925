// Small helpers the account model and the windows share: a local date and
// time record, file-system tests on paths, the sign-in name validators, and
// number and text conversions. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The local calendar form of one instant. The calendar fields are always
// derived from `time` through the clock's local-time conversion
// (platform::current_clock(), so tests can pin the zone and "now").
struct LocalDateTime {
  int second = 0;       // 0-59 (60 on a leap second)
  int minute = 0;       // 0-59
  int hour = 0;         // 0-23
  int day = 0;          // 1-31
  int month = 0;        // 1-12
  int year = 0;         // full year
  int weekday = 0;      // 1 Monday ... 7 Sunday
  int day_of_year = 0;  // 0-365
  int dst = 0;          // the run-time library's daylight-saving flag
  int64_t time = 0;     // seconds since 1970-01-01 00:00:00 UTC

  LocalDateTime() = default;
  explicit LocalDateTime(int64_t seconds);

  // Fills `record` from the current time and returns it.
  static LocalDateTime& Now(LocalDateTime& record);
  // Moves the time by `days` * 86400 seconds and derives the fields again.
  void AddDays(int days);

 private:
  void Derive();
};

// Paths are UTF-16, converted to UTF-8 at the file system.
bool PathExists(std::u16string_view path);
bool PathIsFile(std::u16string_view path);
// True when the path is a folder; otherwise creates it with its missing
// parents and answers whether it now is one.
bool DirectoryExists(std::u16string_view path);
// Hidden and system attributes have no counterpart on this system's file
// systems (hiding is a leading dot in the name): nothing is changed.
bool HideSystemFolder(std::u16string_view path);

bool IsValidEmail(std::u16string_view text);
bool IsValidMobileNumber(std::u16string_view text);
// The part before the first '@' of a valid e-mail address; any other text
// unchanged.
std::u16string GetEmailUserName(std::u16string_view text);

std::u16string IntToWString(int value);
// The number taken as unsigned ( -1 gives 18446744073709551615).
std::u16string Int64ToWString(int64_t value);
std::string Uint64ToString(uint64_t value);
std::u16string Utf8ToWide(std::string_view text);
