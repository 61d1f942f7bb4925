/*
 * Tests the number conversions and the settings store. Each store test gets a fresh folder, writes
 * a settings file there if it needs one, and builds its own store directly, so nothing passes
 * through the process-wide instance. The lookups then show which key form sees a value and how one
 * text reads as different types.
 */
#include "host/setting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/text_number.h"
#include "platform/fs/test_folder_test_util.h"

namespace host {

namespace {

namespace fs = std::filesystem;

class SettingStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_test_folder(); }
  void write_ini(const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed before the store reads it.
    std::ofstream(dir_ / kSettingFileName, std::ios::binary) << text;
  }
  std::string folder() const { return dir_.string() + "/"; }
  fs::path dir_;
};

TEST(TextNumber, ReadsLikeTheOldRuntime) {
  struct {
    const char* text;
    int32_t as32;
    // Values wrap rather than clamp: 18446744073709551615 is 2^64 - 1 and reads as -1, while
    // 4294967301 is 2^32 + 5 and keeps 5 in its low 32 bits.
    int64_t as64;
  } cases[] = {
      {"5", 5, 5},
      {"  -5xyz", -5, -5},
      {"+12", 12, 12},
      {"abc", 0, 0},
      {"", 0, 0},
      {"18446744073709551615", -1, -1},
      {"4294967296", 0, 4294967296LL},
      {"4294967301", 5, 4294967301LL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_to_int32(c.text), c.as32) << c.text;
    EXPECT_EQ(text_to_int64(c.text), c.as64) << c.text;
  }
  EXPECT_EQ(int64_to_text(-1), "18446744073709551615");
  EXPECT_EQ(int32_to_text(-1), "-1");
}

TEST_F(SettingStoreTest, FileFormAndInterfaceFormNeverMeet) {
  write_ini(
      "[com_plugin]\ncount=3\ndll_1=a.dll\n"
      "[env_i]\nuser_name_o=abc\n"
      "[env]\nuser_forbid_p2p_service=1\n"
      "[dup]\nk=first\nk=second\nnoequals\n");
  // The file must be written first, since the constructor reads it once.
  setting s(folder());
  EXPECT_EQ(s.IntOr("com_plugin", "count", 0), 3);
  EXPECT_EQ(s.TextOr("com_plugin", "dll_1", ""), "a.dll");
  EXPECT_EQ(s.TextOr("com_plugin", "dll_2", "none"), "none");
  // The file entry lies under "com_plugincount", but this call asks for "com_plugin_icount_o".
  EXPECT_FALSE(s.find_int64("com_plugin", "count"));
  // Section "env_i" and key "user_name_o" join to "env_iuser_name_o", exactly the interface key.
  EXPECT_EQ(s.find_text("env", "user_name").value_or("?"), "abc");
  EXPECT_EQ(s.FlagOr("env", "user_forbid_p2p_service", 0), 1);
  EXPECT_EQ(s.TextOr("dup", "k", ""), "first");
  EXPECT_EQ(s.TextOr("dup", "noequals", ""), "noequals");
  // Store-written values are in interface form.
  EXPECT_EQ(s.find_text("env", "setting_file_name").value_or(""),
            kSettingFileName);
  EXPECT_TRUE(s.find_text("env", "vexal_version"));
  EXPECT_TRUE(s.find_int64("env", "product_release_id"));
  // ab + c and a + bc are distinct keys through the interface form.
  s.store_text("ab", "c", "1");
  // The keys are "ab_ic_o" and "a_ibc_o", so the second store leaves the first alone.
  s.store_text("a", "bc", "2");
  EXPECT_EQ(*s.find_text("ab", "c"), "1");
  EXPECT_EQ(*s.find_text("a", "bc"), "2");
}

TEST_F(SettingStoreTest, OneValueReadAsFlag32And64Bits) {
  setting s(folder());  // no file: version facts only
  s.store_int("s", "k", 5);
  EXPECT_EQ(*s.find_flag("s", "k"), 1);
  EXPECT_EQ(*s.find_int64("s", "k"), 5);
  EXPECT_EQ(*s.find_text("s", "k"), "5");
  s.store_int64("s", "k", -1);
  EXPECT_EQ(*s.find_text("s", "k"), "18446744073709551615");
  EXPECT_EQ(*s.find_int64("s", "k"), -1);
  s.store_int64("s", "k", 4294967296LL);
  EXPECT_EQ(*s.find_flag("s", "k"), 0);  // its 32-bit reading is 0
  s.store_text("s", "k", "abc");
  EXPECT_EQ(*s.find_int64("s", "k"), 0);
  EXPECT_EQ(*s.find_flag("s", "k"), 0);
  EXPECT_FALSE(s.find_text("s", "absent"));
}

TEST_F(SettingStoreTest, SectionLinesBeyondTheReadersBufferAreNotRead) {
  // 40 lines of 100 bytes: only the first 20 fit in 2048 bytes.
  std::string ini = "[big]\n";
  for (int i = 0; i < 40; ++i) {
    std::string key = "key" + std::to_string(100 + i) + "=";
    // "key100=" takes 7 bytes and 93 fill bytes bring the line to 100; three-digit numbers keep
    // every line equally long.
    ini += key + std::string(100 - key.size(), 'v') + "\n";
  }
  write_ini(ini);
  setting s(folder());
  EXPECT_NE(s.TextOr("big", "key100", ""), "");
  EXPECT_NE(s.TextOr("big", "key119", ""), "");
  EXPECT_EQ(s.TextOr("big", "key120", ""), "");
  EXPECT_EQ(s.TextOr("big", "key139", ""), "");
}

}  // namespace

}  // namespace host
