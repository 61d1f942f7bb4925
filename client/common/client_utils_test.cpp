/*
 * Checks the validators, the calendar record and the conversion and path helpers against fixed
 * values. The validators run through tables of texts with their expected answers. The calendar
 * test installs a manual clock for its duration, and the path test works in a scoped home folder,
 * where its later expectations rely on the files and folders made by earlier lines.
 */
#include "client/common/client_utils.h"

#include <gtest/gtest.h>

#include "client/app/client_test_util.h"
#include "platform/base/clock.h"
#include "platform/fs/whole_file.h"

namespace {

TEST(ClientUtils, ValidEmailTable) {
  struct Case {
    const char16_t* text;
    bool valid;
  };
  const Case cases[] = {
      {u"a@b.cn", true},
      {u"first.last@mail.example.com", true},
      {u"a@b.c.d.ef", true},     // three dots after the at sign
      {u"a@b.c.d.e.fg", false},  // four
      {u"a@b..cn", true},        // two in a row pass
      {u"@ab.cn", false},
      {u"a@.b.cn", false},
      {u"a.@b.cn", false},
      {u"a@b.c", false},      // last part of one letter
      {u"a@b.abcde", false},  // of five
      {u"a@b.c1", false},     // with a digit
      {u"a@b@c.cn", false},
      {u"abcd", false},  // too short
      {u"a_b-c@d.cn", true},
      {u"a b@c.cn", false},
      {u"\u4e2d@b.cn", false},
      {u"ab@cdcn", false},  // no dot after the at sign
      {u"a@b.cn.", false},
  };
  for (const Case& c : cases) {
    // Narrows each unit to one byte, enough to tell the rows apart in a failure message.
    SCOPED_TRACE(std::string(
        c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    EXPECT_EQ(IsValidEmail(c.text), c.valid);
  }
  // 55 units pass, 56 fail.
  std::u16string long_ok = std::u16string(49, u'a') + u"@b.cn";
  // 49 letters and the 5 units of "@b.cn" make 54, so one more letter reaches the limit of 55 and
  // two exceed it.
  ASSERT_EQ(long_ok.size(), 54u);
  EXPECT_TRUE(IsValidEmail(u"a" + long_ok));
  EXPECT_FALSE(IsValidEmail(u"aa" + long_ok));

  EXPECT_EQ(GetEmailUserName(u"first.last@mail.example.com"), u"first.last");
  // A mobile number is not a valid e-mail address, so it comes back whole.
  EXPECT_EQ(GetEmailUserName(u"13812345678"), u"13812345678");
}

TEST(ClientUtils, MobileNumberTable) {
  struct Case {
    const char16_t* text;
    bool valid;
  };
  // The rows of 10 and 12 digits fail on length alone; "12812345678" fails on its second digit and
  // "23812345678" on its first.
  const Case cases[] = {
      {u"13812345678", true},   {u"14812345678", true},
      {u"15812345678", true},   {u"18812345678", true},
      {u"12812345678", false},  {u"1381234567", false},
      {u"1381234567a", false},  {u"23812345678", false},
      {u"138123456789", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsValidMobileNumber(c.text), c.valid);
}

TEST(ClientUtils, LocalDateTimeAddsDaysAcrossFebruary) {
  platform::manual_clock clock;  // local time = UTC
  // The clock is a local object, so the test must uninstall it before returning, or later code
  // would use a dead pointer.
  platform::set_current_clock_for_testing(&clock);
  LocalDateTime t(1706659200);  // 2024-01-31 00:00:00, a Wednesday
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 31);
  EXPECT_EQ(t.weekday, 3);
  EXPECT_EQ(t.day_of_year, 30);
  // From 31 January, 29 days lead to 29 February and the thirtieth to 1 March.
  t.AddDays(30);  // 2024 is a leap year: 1 March
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  t.AddDays(-1);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  // 1709164800 is 2024-02-29 00:00, and 365 days later is 28 February of a year without a leap
  // day.
  LocalDateTime u(1709164800 + 86400 * 365);  // 2025-02-28 00:00
  u.AddDays(1);
  EXPECT_EQ(u.month, 3);
  EXPECT_EQ(u.day, 1);
  const int64_t before = u.time;
  u.AddDays(0);
  EXPECT_EQ(u.time, before);
  LocalDateTime now;
  LocalDateTime::Now(now);
  // Nothing sets the manual clock here, so this is the time it starts with.
  EXPECT_EQ(now.time, 1704067200);
  EXPECT_EQ(now.weekday, 1);  // 2024-01-01 was a Monday
  platform::set_current_clock_for_testing(nullptr);
}

TEST(ClientUtils, NumbersAndPaths) {
  EXPECT_EQ(Int64ToWString(-1), u"18446744073709551615");
  EXPECT_EQ(IntToWString(-42), u"-42");
  EXPECT_EQ(Uint64ToString(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(Utf8ToWide("\xe4\xb8\xad"), u"\u4e2d");

  client_test::ScopedHome home;
  const std::u16string root = Utf8ToWide(home.root);
  // The root exists but is a folder, so the file test must refuse it.
  EXPECT_FALSE(PathIsFile(root));
  EXPECT_FALSE(PathIsFile(root + u"/missing"));
  EXPECT_FALSE(PathExists(root + u"/missing"));
  ASSERT_TRUE(platform::write_file_atomic(home.root + "/f", "x"));
  EXPECT_TRUE(PathIsFile(root + u"/f"));
  // This call creates the folders that the next line expects to find.
  EXPECT_TRUE(DirectoryExists(root + u"/a/b"));  // made with its parents
  EXPECT_TRUE(PathExists(root + u"/a/b"));
  EXPECT_FALSE(DirectoryExists(root + u"/f"));  // a file is in the way
}

}  // namespace
