/*
 * Checks the setters together with the string views, string arrays and GUID texts that cross the
 * same component interfaces. The setter tests fill a target first and then call Set, so that old
 * content left behind would show. The array tests turn a vector into a STRING_ARRAY_EX and back,
 * once with copied texts and once with borrowed ones. The remaining tests cover empty views and
 * the text form of interface ids.
 */
#include "common/com_utility/setter.h"

#include <cstring>

#include <gtest/gtest.h>

#include "common/com_utility/com_string.h"
#include "platform/com/module_lock.h"

namespace {

TEST(SetterTest, StringSetterWritesExactlyLengthBytes) {
  struct {
    uint32_t length;
    const char* text;
    // A std::string rather than a char pointer, so that an expected text can hold zeros: the last
    // case compares all 5 bytes of a, 0, b, 0, c.
    std::string expected;
  } cases[] = {
      {0, nullptr, ""},  // length 0 empties, the text is not read
      {0, "ignored", ""},
      {3, "abcdef", "abc"},
      {5, "a\0b\0c", std::string("a\0b\0c", 5)},
  };
  for (const auto& c : cases) {
    std::string target = "held before";
    {
      // The setter lives in an inner scope, as in a real call, and the target is read after it is
      // gone.
      CStringSetter setter(target);
      EXPECT_EQ(setter.Set(c.length, c.text), S_OK);
    }
    EXPECT_EQ(target, c.expected) << c.length;
  }

  std::u16string wide = u"held before";
  {
    CWStringSetter setter(&wide);
    // Length 2 of "xyz" must give "xy". The same setter is then used again, which shows that a
    // later Set replaces the earlier result.
    EXPECT_EQ(setter.Set(2, u"xyz"), S_OK);
    EXPECT_EQ(wide, u"xy");
    EXPECT_EQ(setter.Set(0, nullptr), S_OK);
    EXPECT_EQ(wide, u"");
  }
}

TEST(SetterTest, ArraySetterReplacesTheVector) {
  std::vector<std::string> target = {"old", "items"};
  CStringArraySetter setter(target);
  // A count of 0 comes with a null item pointer, and the two old strings must go.
  EXPECT_EQ(setter.Set(tagSTRING_ARRAY{0, nullptr}), S_OK);
  EXPECT_TRUE(target.empty());

  // Each item is cut to its own length, so {2, "abc"} gives "ab". Items of length 0 give empty
  // strings but keep their places, whether their text is null or not, so four items make four
  // strings.
  STRING_ITEM items[] = {{2, "abc"}, {0, nullptr}, {0, "x"}, {1, "z"}};
  EXPECT_EQ(setter.Set(tagSTRING_ARRAY{4, items}), S_OK);
  EXPECT_EQ(target, (std::vector<std::string>{"ab", "", "", "z"}));
}

TEST(SetterTest, AnswersItsOwnInterfaceAndIUnknownOnly) {
  // The count must start at 0, or the 3 expected below would not be the setters' own locks.
  ASSERT_EQ(platform::module_lock_count(), 0);
  std::string s;
  std::u16string w;
  std::vector<std::string> v;
  CStringSetter narrow(s);
  CWStringSetter wide(w);
  CStringArraySetter list(v);
  // Each setter holds a lock on the module while it lives.
  EXPECT_EQ(platform::module_lock_count(), 3);
  struct {
    IUnknown* setter;
    GUID own;
  } cases[] = {{&narrow, IStringSetter::iid},
               {&wide, IWStringSetter::iid},
               {&list, IStringArraySetter::iid}};
  const GUID others[] = {IStringSetter::iid, IWStringSetter::iid,
                         IStringArraySetter::iid, IClassFactory::iid};
  for (const auto& c : cases) {
    for (const GUID& iid : {c.own, IUnknown::iid}) {
      void* out = nullptr;
      ASSERT_EQ(c.setter->QueryInterface(iid, &out), S_OK);
      // Compares addresses: the pointer handed out must equal the setter's IUnknown pointer, for
      // its own interface and for IUnknown alike.
      EXPECT_EQ(out, c.setter);
      // QueryInterface added a reference: two releases bring it back to 1.
      EXPECT_EQ(c.setter->Release(), 1u);
    }
    for (const GUID& iid : others) {
      // Its own id is skipped, which leaves three to refuse: those of the other two setters and
      // IClassFactory.
      if (iid == c.own)
        continue;
      // Starts as a non-null value, so that a null afterwards proves QueryInterface cleared it on
      // refusal.
      void* out = reinterpret_cast<void*>(1);
      EXPECT_EQ(c.setter->QueryInterface(iid, &out), E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
    }
  }
}

// Whatever a view is made from, its data pointer must be readable. A null text with a claimed
// length of 5 becomes length 0 over an empty text.
TEST(ComStrTest, EmptyViewsPointAtAnEmptyText) {
  std::string empty;
  std::string xy = "xy";
  const char* null_text = nullptr;
  struct {
    com_str view;
    uint32_t length;
    const char* text;
  } cases[] = {
      {com_str(empty), 0, ""},         {com_str(), 0, ""},
      {com_str(null_text), 0, ""},     {com_str("abc", 0), 0, ""},
      {com_str(null_text, 5), 0, ""},  {com_str("abc"), 3, "abc"},
      {com_str("abcdef", 2), 2, "ab"}, {com_str(xy), 2, "xy"},
  };
  for (const auto& c : cases) {
    // An ASSERT, because the checks that follow read through this pointer.
    ASSERT_NE(c.view.data, nullptr);
    EXPECT_EQ(c.view.length, c.length);
    EXPECT_EQ(std::string(c.view.data, c.view.length), c.text);
    if (c.length == 0) {
      EXPECT_EQ(c.view.data[0], '\0');
    }
  }

  std::u16string wide_empty;
  const char16_t* null_wide = nullptr;
  for (const com_wstr& w : {com_wstr(wide_empty), com_wstr(null_wide),
                            com_wstr(u"abc", 0), com_wstr()}) {
    ASSERT_NE(w.data, nullptr);
    EXPECT_EQ(w.length, 0u);
    EXPECT_EQ(w.data[0], u'\0');
  }
  EXPECT_EQ(com_wstr(u"abc").length, 3u);
  // Built with an explicit count of 4, so the view must take the string's size and not stop at the
  // zero after "ab".
  std::u16string with_zero(u"ab\0c", 4);
  EXPECT_EQ(com_wstr(with_zero).length, 4u);
}

TEST(StringArrayTest, EmptyVectorGivesNoItemsWithOrWithoutCopying) {
  std::vector<std::string> none;
  for (bool copy : {false, true}) {
    STRING_ARRAY_EX a(none, copy);
    EXPECT_EQ(a.array().count, 0u);
    EXPECT_EQ(a.array().items, nullptr);
    // Holds an item beforehand, so that an empty result shows the conversion cleared it.
    std::vector<std::string> back = {"stale"};
    string_array_to_vector(a, back);
    EXPECT_TRUE(back.empty());
  }
}

TEST(StringArrayTest, CopiesAreTerminatedAndViewsBorrow) {
  std::vector<std::string> strings = {"ab", "", std::string("c\0d", 3)};
  {
    STRING_ARRAY_EX copied(strings, true);
    const tagSTRING_ARRAY& a = copied;
    ASSERT_EQ(a.count, 3u);
    EXPECT_EQ(a.items[0].length, 2u);
    EXPECT_NE(a.items[0].text, strings[0].data());
    // Comparing 3 bytes takes in the terminator after the 2 counted ones.
    EXPECT_EQ(std::memcmp(a.items[0].text, "ab", 3), 0);  // with its zero
    EXPECT_EQ(a.items[1].length, 0u);
    // A copied empty string has a null text, while a borrowed one below keeps the source string's
    // own pointer.
    EXPECT_EQ(a.items[1].text, nullptr);
    EXPECT_EQ(std::memcmp(a.items[2].text, "c\0d\0", 4), 0);
    std::vector<std::string> back;
    string_array_to_vector(a, back);
    EXPECT_EQ(back, strings);
  }
  {
    STRING_ARRAY_EX borrowed(strings, false);
    const tagSTRING_ARRAY& a = borrowed;
    ASSERT_EQ(a.count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(a.items[i].text, strings[i].data());
      EXPECT_EQ(a.items[i].length, strings[i].size());
    }
  }
}

// Lower-case digits are accepted and written back in upper case. A text without braces, one with a
// G among its digits and the empty text all read as GUID_NULL.
TEST(IidTextTest, RoundTripsInRegistryForm) {
  struct {
    const char* text;
    const char* canonical;  // null: not a GUID, reads as GUID_NULL
  } cases[] = {
      {"{83A323B1-3B99-496F-91BE-5786FC213443}",
       "{83A323B1-3B99-496F-91BE-5786FC213443}"},
      {"{93526dd3-b4db-4b1b-aaf9-41028e847426}",
       "{93526DD3-B4DB-4B1B-AAF9-41028E847426}"},
      {"{00000000-0000-0000-C000-000000000046}",
       "{00000000-0000-0000-C000-000000000046}"},
      {"83A323B1-3B99-496F-91BE-5786FC213443", nullptr},
      {"{83A323B1-3B99-496F-91BE-5786FC21344G}", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    GUID g = string_to_iid(c.text);
    if (!c.canonical) {
      EXPECT_EQ(g, GUID_NULL) << c.text;
      continue;
    }
    EXPECT_EQ(iid_to_string(g), c.canonical);
    EXPECT_EQ(string_to_iid(iid_to_string(g)), g);
  }
  // The run-time parser must agree with platform::guid, which built the constant at compile time.
  EXPECT_EQ(string_to_iid("{83A323B1-3B99-496F-91BE-5786FC213443}"),
            IStringSetter::iid);
}

}  // namespace
