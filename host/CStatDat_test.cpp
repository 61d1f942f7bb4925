#include "host/CStatDat.h"

#include <gtest/gtest.h>

#include <string>

#include "common/com_utility/setter.h"
#include "host/stat_data.h"

namespace {

std::string get_string(IStatDat* s,
                       const char* sec,
                       const char* key,
                       HRESULT* hr) {
  std::string out = "<unset>";
  CStringSetter setter(out);
  *hr = s->GetString(static_cast<uint32_t>(strlen(sec)), sec,
                     static_cast<uint32_t>(strlen(key)), key, &setter);
  return out;
}

TEST(CStatDatTest, NumbersReadWholeAndEncryptedTwinsStaySeparate) {
  auto plain = platform::make_com_object<CStatDat>();
  auto secret = platform::make_com_object<CStatDatEncrypt>();
  HRESULT hr;
  ASSERT_EQ(plain->SetInt(1, "s", 1, "k", 7), S_OK);
  int32_t v32 = 0;
  int64_t v64 = 0;
  EXPECT_EQ(plain->GetInt(1, "s", 1, "k", &v32), S_OK);
  EXPECT_EQ(v32, 7);  // the whole value, not a flag
  EXPECT_EQ(plain->GetInt64(1, "s", 1, "k", &v64), S_OK);
  EXPECT_EQ(v64, 7);
  EXPECT_EQ(get_string(plain.get(), "s", "k", &hr), "7");

  ASSERT_EQ(secret->SetString(1, "e", 1, "k", 6, "hidden"), S_OK);
  EXPECT_EQ(get_string(secret.get(), "e", "k", &hr), "hidden");
  EXPECT_EQ(get_string(plain.get(), "e", "k", &hr), "<unset>");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(get_string(secret.get(), "s", "k", &hr), "<unset>");
  EXPECT_EQ(hr, E_FAIL);
  // The twin section holds the enciphered text, not the value.
  std::string stored = get_string(plain.get(), "e_encrypt", "k", &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_NE(stored, "hidden");
  EXPECT_FALSE(stored.empty());
  ASSERT_EQ(secret->SetInt64(1, "e", 1, "n", -5), S_OK);
  EXPECT_EQ(secret->GetInt64(1, "e", 1, "n", &v64), S_OK);
  EXPECT_EQ(v64, -5);
  // An empty value stays empty and reads back as S_OK with "".
  ASSERT_EQ(secret->SetString(1, "e", 1, "z", 0, ""), S_OK);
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
  ASSERT_EQ(plain->SetString(1, "r", 1, "k", 1, "v"), S_OK);
  EXPECT_EQ(plain->Remove(1, "r", 1, "k"), S_OK);
  EXPECT_EQ(plain->Remove(1, "r", 1, "k"), E_FAIL);
  EXPECT_EQ(plain->Remove(7, "nothere", 1, "k"), E_FAIL);
  EXPECT_EQ(plain->SetString(1, "r", 0, "", 1, "v"), E_INVALIDARG);
  EXPECT_EQ(plain->SetInt(1, "r", 3, "[x]", 1), E_INVALIDARG);
}

}  // namespace
