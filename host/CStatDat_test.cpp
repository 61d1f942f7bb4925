/*
 * Exercises the plain and the enciphering statistics service over the one store both hold a use
 * of, so what one object writes the other can look up. Calls go through the setting_view helpers,
 * which the tests use in place of spelling out the section and key lengths. The first test covers
 * number, string and interface behaviour, the second removal and refused keys.
 */
#include "host/CStatDat.h"

#include <gtest/gtest.h>

#include <string>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "host/stat_data.h"

namespace host {

namespace {

std::string get_string(IStatDat* s,
                       const char* sec,
                       const char* key,
                       HRESULT* hr) {
  // The marker stays in place when the setter is not called, so a missing value can be told from
  // one that is present but empty.
  std::string out = "<unset>";
  CStringSetter setter(out);
  *hr = setting_view::get_string(s, sec, key, &setter);
  return out;
}

TEST(CStatDatTest, NumbersReadWholeAndEncryptedTwinsStaySeparate) {
  auto plain = platform::make_com_object<CStatDat>();
  auto secret = platform::make_com_object<CStatDatEncrypt>();
  HRESULT hr;
  ASSERT_EQ(setting_view::set_int(plain.get(), "s", "k", 7), S_OK);
  int32_t v32 = 0;
  int64_t v64 = 0;
  EXPECT_EQ(setting_view::get_int(plain.get(), "s", "k", &v32), S_OK);
  EXPECT_EQ(v32, 7);  // the whole value, not a flag
  // The store keeps only the text "7", so a value set as 32 bits also reads as 64 bits or as a
  // string.
  EXPECT_EQ(setting_view::get_int64(plain.get(), "s", "k", &v64), S_OK);
  EXPECT_EQ(v64, 7);
  EXPECT_EQ(get_string(plain.get(), "s", "k", &hr), "7");

  ASSERT_EQ(setting_view::set_string(secret.get(), "e", "k", "hidden"), S_OK);
  EXPECT_EQ(get_string(secret.get(), "e", "k", &hr), "hidden");
  // The enciphering object wrote to section "e_encrypt", so plain "e" has no such key; likewise
  // its own read of "s" looks in "s_encrypt".
  EXPECT_EQ(get_string(plain.get(), "e", "k", &hr), "<unset>");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(get_string(secret.get(), "s", "k", &hr), "<unset>");
  EXPECT_EQ(hr, E_FAIL);
  // The twin section holds the enciphered text, not the value.
  std::string stored = get_string(plain.get(), "e_encrypt", "k", &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_NE(stored, "hidden");
  EXPECT_FALSE(stored.empty());
  // A negative 64-bit number travels as unsigned decimal text, here 18446744073709551611, and
  // wraps back to -5 when read.
  ASSERT_EQ(setting_view::set_int64(secret.get(), "e", "n", -5), S_OK);
  EXPECT_EQ(setting_view::get_int64(secret.get(), "e", "n", &v64), S_OK);
  EXPECT_EQ(v64, -5);
  // An empty value stays empty and reads back as S_OK with "".
  ASSERT_EQ(setting_view::set_string(secret.get(), "e", "z", ""), S_OK);
  EXPECT_EQ(get_string(secret.get(), "e", "z", &hr), "");
  EXPECT_EQ(hr, S_OK);
  // Both objects answer IStatDat; only CStatDat answers IStatDat2.
  platform::com_ptr<IStatDat> as_plain;
  EXPECT_EQ(secret->QueryInterface(IStatDat::iid, as_plain.put_void()), S_OK);
  platform::com_ptr<IStatDat2> two;
  EXPECT_EQ(secret->QueryInterface(IStatDat2::iid, two.put_void()),
            E_NOINTERFACE);
  EXPECT_EQ(plain->QueryInterface(IStatDat2::iid, two.put_void()), S_OK);
}

TEST(CStatDatTest, RemoveAndRefusedKeys) {
  auto plain = platform::make_com_object<CStatDat>();
  ASSERT_EQ(setting_view::set_string(plain.get(), "r", "k", "v"), S_OK);
  EXPECT_EQ(setting_view::remove(plain.get(), "r", "k"), S_OK);
  // The first removal took the entry away, so a second one reports failure just as an unknown
  // section does.
  EXPECT_EQ(setting_view::remove(plain.get(), "r", "k"), E_FAIL);
  EXPECT_EQ(setting_view::remove(plain.get(), "nothere", "k"), E_FAIL);
  EXPECT_EQ(setting_view::set_string(plain.get(), "r", "", "v"), E_INVALIDARG);
  EXPECT_EQ(setting_view::set_int(plain.get(), "r", "[x]", 1), E_INVALIDARG);
}

}  // namespace

}  // namespace host
