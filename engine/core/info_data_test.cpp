/*
 * Exercises info_data through its public members alone, from construction and equality to the
 * process stops on misuse. make() builds a fresh sample for a given type, and its second argument
 * picks a different value of that type. The equality, compatibility and misuse tests draw on it,
 * while the setter and copy tests follow single objects through several steps. Misuse runs in a
 * child process, since a failed check ends the process it happens in.
 */
#include "engine/core/info_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace engine {

namespace {

int g_anchor;
void* const kPtr = &g_anchor;

// One value of each type, and a second, different value of each.
info_data make(int32_t type, int which = 0) {
  switch (type) {
    case TP_DIGIT32:
      return info_data(which ? 6u : 5u);
    case TP_DIGIT64:
      // The explicit uint64_t picks the 64-bit constructor; a bare 5u would pick the 32-bit one
      // and give TP_DIGIT32.
      return info_data(uint64_t{which ? 6u : 5u});
    case TP_STR:
      return info_data(std::string(which ? "six" : "five"));
    case TP_PTR:
      // One past g_anchor may be formed as an address but not dereferenced, which is enough for a
      // second, different pointer.
      return info_data(which ? static_cast<void*>(&g_anchor + 1) : kPtr);
    default:
      return info_data();
  }
}

TEST(InfoData, ConstructionFixesTheTypeAndTheText) {
  char hex[32];
  // The address can differ from run to run, so the expected text is computed here: upper-case
  // digits without prefix or padding.
  std::snprintf(
      hex, sizeof(hex), "%llX",
      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(kPtr)));
  // Both numbers are the largest of their width, so signed formatting would show -1. The empty
  // string row shows that an empty TP_STR still counts as having a value.
  struct type_case {
    info_data value;
    int32_t type;
    std::string text;
  } cases[] = {
      {info_data(), TP_UNKNOWN, "UNKOWN"},
      {info_data(0xFFFFFFFFu), TP_DIGIT32, "4294967295"},
      {info_data(uint64_t{18446744073709551615u}), TP_DIGIT64,
       "18446744073709551615"},
      {info_data(std::string("a b\n")), TP_STR, "a b\n"},
      {info_data(std::string()), TP_STR, ""},
      {info_data(kPtr), TP_PTR, hex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value.type(), c.type);
    EXPECT_EQ(c.value.is_unknown(), c.type == TP_UNKNOWN);
    EXPECT_EQ(c.value.to_string(), c.text);
  }
}

TEST(InfoData, EqualityAcrossTypes) {
  // TP_UNKNOWN is left out because comparing two such values stops the process.
  const int32_t typed[] = {TP_DIGIT32, TP_DIGIT64, TP_STR, TP_PTR};
  for (int32_t a : typed) {
    for (int32_t b : typed) {
      SCOPED_TRACE(std::to_string(a) + " vs " + std::to_string(b));
      // 5 as TP_DIGIT32 and 5 as TP_DIGIT64 must be unequal: the type decides before the number
      // does.
      EXPECT_EQ(make(a) == make(b), a == b);
      EXPECT_EQ(make(a) != make(b), a != b);
      EXPECT_FALSE(make(a) == make(b, 1)) << "different values";
    }
    EXPECT_FALSE(make(a) == info_data()) << "typed vs unknown";
    EXPECT_FALSE(info_data() == make(a)) << "unknown vs typed";
  }
}

TEST(InfoData, CompatibilityIsOneSided) {
  EXPECT_TRUE(info_data().is_compatible_type(make(TP_STR)));
  EXPECT_TRUE(make(TP_STR).is_compatible_type(make(TP_STR, 1)));
  // The reverse of the first check: a typed value does not accept an untyped one.
  EXPECT_FALSE(make(TP_STR).is_compatible_type(info_data()));
  EXPECT_FALSE(make(TP_STR).is_compatible_type(make(TP_DIGIT32)));
}

TEST(InfoData, SettersReturnThePreviousValueAndFixTheType) {
  info_data v;
  EXPECT_EQ(v.set_digit32(9), 0u);
  EXPECT_EQ(v.type(), TP_DIGIT32);
  EXPECT_EQ(v.set_digit32(10), 9u);
  uint32_t n = 0;
  EXPECT_EQ(v.get_digit32(n), 10u);
  EXPECT_EQ(n, 10u);

  info_data w;
  // 1 << 40 has no bits in its low half, so a cut to 32 bits would come back as 0 below.
  EXPECT_EQ(w.set_digit64(uint64_t{1} << 40), 0u);
  EXPECT_EQ(w.set_digit64(7), uint64_t{1} << 40);
  uint64_t big = 0;
  w.get_digit64(big);
  EXPECT_EQ(big, 7u);

  info_data s;
  EXPECT_EQ(s.set_str("abc"), "");
  EXPECT_EQ(s.set_str("de"), "abc");
  std::string text;
  s.get_str(text);
  EXPECT_EQ(text, "de");

  info_data p;
  EXPECT_EQ(p.set_ptr(kPtr), nullptr);
  void* out = nullptr;
  EXPECT_EQ(p.get_ptr(out), kPtr);
  EXPECT_EQ(out, kPtr);
}

TEST(InfoData, CopiesAreIndependentAndAssignmentTakesTheType) {
  info_data original(std::string("one"));
  info_data copy(original);
  // If the two shared one record, the original would now read "two".
  copy.set_str("two");
  std::string text;
  original.get_str(text);
  EXPECT_EQ(text, "one");

  info_data unknown;
  unknown = info_data(7u);
  EXPECT_EQ(unknown.type(), TP_DIGIT32);
  EXPECT_EQ(unknown.to_string(), "7");
  unknown = info_data(8u);
  EXPECT_EQ(unknown.to_string(), "8");
  // Going through a reference keeps compilers from warning about the self-assignment, which must
  // leave 8 in place.
  info_data& self = unknown;
  unknown = self;
  EXPECT_EQ(unknown.to_string(), "8");
}

TEST(InfoDataDeathTest, BrokenTypeRulesStopTheProcess) {
  // Each text is a regular expression matched against the child's error output, hence the escaped
  // bars, stars and parentheses.
  struct misuse {
    const char* text;
    std::function<void()> act;
  } cases[] = {
      {"TP_DIGIT32 == m_data_type \\|\\| TP_UNKNOWN == m_data_type",
       [] { make(TP_STR).set_digit32(1); }},
      {"TP_DIGIT64 == m_data_type \\|\\| TP_UNKNOWN == m_data_type",
       [] { make(TP_DIGIT32).set_digit64(1); }},
      {"TP_STR == m_data_type \\|\\| TP_UNKNOWN == m_data_type",
       [] { make(TP_PTR).set_str("x"); }},
      {"TP_PTR == m_data_type \\|\\| TP_UNKNOWN == m_data_type",
       [] { make(TP_DIGIT64).set_ptr(nullptr); }},
      {"TP_DIGIT32 == m_data_type",
       [] {
         uint32_t n;
         info_data().get_digit32(n);
       }},
      {"TP_DIGIT64 == m_data_type",
       [] {
         uint64_t n;
         make(TP_DIGIT32).get_digit64(n);
       }},
      {"TP_STR == m_data_type",
       [] {
         std::string s;
         make(TP_DIGIT32).get_str(s);
       }},
      {"TP_PTR == m_data_type",
       [] {
         void* p;
         make(TP_STR).get_ptr(p);
       }},
      {"m_imp_ptr->is_compatible_type\\( \\*rhs.m_imp_ptr \\)",
       [] {
         info_data v = make(TP_DIGIT32);
         v = info_data();
       }},
      {"m_imp_ptr->is_compatible_type\\( \\*rhs.m_imp_ptr \\)",
       [] {
         info_data v = make(TP_DIGIT32);
         v = make(TP_DIGIT64);
       }},
      {"NULL not true", [] { (void)(info_data() == info_data()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DEATH(c.act(), std::string(c.text) + ".*file: info_data");
  }
}

}  // namespace

}  // namespace engine
