// The download progress text at its speed and time boundaries.
#include "update/progress_text.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/text/utf.h"

namespace zembra_update {

namespace {

std::string utf8(const std::u16string& s) {
  return platform::utf16_to_utf8(s);
}

// The rows sit on both sides of each change of unit. Just below one, rounding can still show a
// full thousand: 1023999 / 1024 is 999.999 and prints as 1000.0KB/s, while one byte per second
// more moves to 0.98MB/s.
TEST(ProgressText, SpeedTable) {
  struct row {
    uint64_t speed;
    const char* text;
  } rows[] = {
      {0, "< 1KB/s"},
      {999, "< 1KB/s"},
      {1000, "1.0KB/s"},
      {1023999, "1000.0KB/s"},
      {1000 * 1024, "0.98MB/s"},
      {1572864, "1.50MB/s"},
      {1048575999, "1000.00MB/s"},
      {1000ull << 20, "0.98GB/s"},
      {5ull << 30, "5.00GB/s"},
  };
  for (const row& r : rows)
    EXPECT_EQ(utf8(format_speed(r.speed)), r.text) << r.speed;
}

// A zero part is dropped even between two others, as 3601 shows, and hours never fold into days:
// 90061 is 25 × 3600 + 60 + 1.
TEST(ProgressText, TimeTable) {
  struct row {
    int64_t seconds;
    const char* text;
  } rows[] = {
      {-1, ""},
      {0, ""},
      {1, "1秒"},
      {59, "59秒"},
      {60, "1分"},
      {61, "1分1秒"},
      {3599, "59分59秒"},
      {3600, "1小时"},
      {3601, "1小时1秒"},
      {3660, "1小时1分"},
      {3661, "1小时1分1秒"},
      {90061, "25小时1分1秒"},
  };
  for (const row& r : rows)
    EXPECT_EQ(utf8(remaining_time_text(r.seconds)), r.text) << r.seconds;
}

// The separators expected here are the built-in Chinese ones, so the rows hold when the pack gives
// no text or the same text.
TEST(ProgressText, WholeTextTable) {
  struct row {
    const char* name;
    uint64_t downloaded;
    uint32_t speed;
    int32_t remaining;
    int64_t expected;
    const char* text;
  } rows[] = {
      {"start", 0, 0, -1, 1000, " < 1KB/s，0.00%"},
      {"share and time", 375, 1000, 65, 1000,
       " 1.0KB/s，37.50%，剩余时间：1分5秒"},
      {"speed 0: no time part", 500, 0, -1, 1000, " < 1KB/s，50.00%"},
      {"no time left: no time part", 999, 2048, 0, 1000, " 2.0KB/s，99.90%"},
      {"all of the expected size", 1000, 1000, 0, 1000, " 1.0KB/s，100%"},
      {"expected size 0", 5, 0, -1, 0, " < 1KB/s，0.00%"},
  };
  for (const row& r : rows)
    EXPECT_EQ(
        utf8(progress_text(r.downloaded, r.speed, r.remaining, r.expected)),
        r.text)
        << r.name;
}

TEST(ProgressText, RemainingSeconds) {
  EXPECT_EQ(remaining_seconds(1000, 400, 0), -1);
  // 600 bytes are left, and 600 / 100 is 6.
  EXPECT_EQ(remaining_seconds(1000, 400, 100), 6);
  // The task's total may be below what arrived: nothing remains.
  EXPECT_EQ(remaining_seconds(100, 400, 100), 0);
  // The quotient is far beyond 32 bits, so it must be capped before the narrowing cast.
  EXPECT_EQ(remaining_seconds(UINT64_MAX, 0, 1), INT32_MAX);
}

}  // namespace

}  // namespace zembra_update
