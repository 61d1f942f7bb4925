// The kit's own promises, which the other tests take on trust.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "platform/time/tick.h"
#include "tests/kit/eventually.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/fake_settings.h"

namespace {

TEST(TestKitClock, EveryThreadReadsItUntilItGoes) {
  {
    test_kit::fake_clock clock(0xFFFFFFF0u);
    EXPECT_EQ(platform::tick_count(), 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, of which 32 bits keep 0x10.
    clock.advance(0x20);  // across the wrap
    EXPECT_EQ(clock.now(), 0x10u);
    uint32_t seen = 0;
    std::thread([&] { seen = platform::tick_count(); }).join();
    EXPECT_EQ(seen, 0x10u);
    clock.set(7);
    EXPECT_EQ(platform::tick_count(), 7u);
  }
  // The steady clock is back: a reading lies between two of its own.
  const uint32_t before = static_cast<uint32_t>(platform::tick_count64());
  const uint32_t tick = platform::tick_count();
  const uint32_t after = static_cast<uint32_t>(platform::tick_count64());
  // Unsigned differences keep the comparison right across a wrap: with before 0xFFFFFFFF, tick 1
  // and after 3 it compares 2 with 4.
  EXPECT_LE(tick - before, after - before);
}

TEST(TestKitEventually, SeesAnotherThreadsStateAndGivesUpAtItsBound) {
  std::atomic<bool> flag{false};
  std::thread setter([&] { flag = true; });
  EXPECT_TRUE(test_kit::eventually([&] { return flag.load(); }));
  setter.join();

  // A clock that stands still does not hold the wait up.
  test_kit::fake_clock clock;
  // The condition never holds, since looks only grows from 0. The fake clock is not advanced, so
  // the 20 ms bound has to come from real time, and more than one look shows that the wait polls.
  int looks = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(test_kit::eventually([&] { return ++looks < 0; }, 20));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(20));
  EXPECT_GT(looks, 1);
}

// Reads a key of section "s". The text starts as a marker, so a reader that fails without writing
// can be told from one that wrote an empty text.
std::string text_of(ISetting* s, const char* key, HRESULT* hr) {
  std::string out = "<untouched>";
  CStringSetter setter(out);
  *hr = setting_view::get_string(s, "s", key, &setter);
  return out;
}

TEST(TestKitSettings, EveryReaderSeesEveryWriter) {
  auto s = platform::make_com_object<test_kit::fake_settings>();
  setting_view::set_int64(s.get(), "s", "big", 0x100000000LL);
  setting_view::set_int(s.get(), "s", "neg", -5);
  setting_view::set_string(s.get(), "s", "text", "12abc!");
  s->set_text("s", "word", "abc");
  s->set_text("s", "unsigned", "18446744073709551615");
  s->set_number("s", "zero", 0);
  // A number read from text takes the leading digits: "12abc!" gives 12 and "abc" gives 0.
  // 18446744073709551615 is 2^64 - 1, which comes back as -1 in 64 signed bits. The flag is 1 when
  // the low 32 bits are not zero, so -5 gives 1 and 0x100000000 gives 0.
  struct row {
    const char* key;
    int64_t number;
    int32_t flag;
    const char* text;
  } rows[] = {
      {"big", 0x100000000LL, 0, "4294967296"},  // flag: low 32 bits only
      {"neg", -5, 1, "-5"},
      {"text", 12, 1, "12abc!"},
      {"word", 0, 0, "abc"},
      {"unsigned", -1, 1, "18446744073709551615"},
      {"zero", 0, 0, "0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.key);
    // 99 and E_UNEXPECTED match no row, so a reader that returns without writing its output is
    // caught.
    int64_t number = 99;
    int32_t flag = 99;
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(setting_view::get_int64(s.get(), "s", r.key, &number), S_OK);
    EXPECT_EQ(number, r.number);
    EXPECT_EQ(setting_view::get_int(s.get(), "s", r.key, &flag), S_OK);
    EXPECT_EQ(flag, r.flag);
    EXPECT_EQ(text_of(s.get(), r.key, &hr), r.text);
    EXPECT_EQ(hr, S_OK);
  }
  // Absent (another section, or a key that only shares a prefix): E_FAIL,
  // outputs untouched.
  int64_t number = 99;
  // The same 99 now has to survive, as a caller's default would when the key is absent.
  int32_t flag = 99;
  HRESULT hr = S_OK;
  EXPECT_EQ(setting_view::get_int64(s.get(), "sx", "big", &number), E_FAIL);
  EXPECT_EQ(setting_view::get_int(s.get(), "s", "bi", &flag), E_FAIL);
  EXPECT_EQ(text_of(s.get(), "missing", &hr), "<untouched>");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(number, 99);
  EXPECT_EQ(flag, 99);
  EXPECT_EQ(s->Advise(nullptr), E_NOTIMPL);
}

}  // namespace
