/*
 * Checks the machine facts readers in two ways. One test points the platform layer at folders of
 * canned system files through set_sysinfo_root and compares each record read back with a table
 * row. The rest pass table values straight to the mapping functions; the language test also
 * switches LANG for a moment. The root and the environment outlive a single test, so both are put
 * back afterwards.
 */
#include "common/utils/machine_facts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string fixture(const char* name) {
  // Without the variable the path is relative, so the test then has to run from the source root.
  const char* src = std::getenv("ZEMBRA_SOURCE_DIR");
  return std::string(src ? src : ".") + "/common/utils/testdata/machine_facts/" +
         name;
}

class MachineFactsTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has left the test body early, so a failing case cannot leave its
  // folder behind as the root.
  void TearDown() override { platform::set_sysinfo_root("/"); }
};

TEST_F(MachineFactsTest, TextsFromFixtureFolders) {
  struct {
    const char* root;
    bool version_ok;
    int32_t code;
    const char* version_text;
    const char* service_pack;
    uint32_t mib;
    const char* memory_text;
    const char* screen;
    const char* host;  // null: no host name
  } cases[] = {
      {"desktop", true, 8, "M6m1B0P2",
       "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)", 15936,
       "Mp16710123520", "2560*1600", "laptop-01"},
      {"server", true, 5, "M5m1B2600P2", "", 65536000, "Mp68719476736000",
       "1024*768", "db-7.example.net"},
      {"absent", false, 0, "", "", 0, "Mp0", "0*0", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    platform::set_sysinfo_root(fixture(c.root));

    windows_info w;
    ASSERT_EQ(get_windows_info(&w), c.version_ok);
    if (c.version_ok) {
      EXPECT_EQ(w.version_code, c.code);
      EXPECT_EQ(w.version_text, c.version_text);
      EXPECT_EQ(w.service_pack, c.service_pack);
    }

    memory_info m;
    // Memory reading succeeds even in the "absent" row, with zeros. total_mib is rounded down:
    // 16710123520 bytes are 15936 MiB and 16384 bytes over, and the text keeps the exact count.
    EXPECT_TRUE(get_memory_info(&m));
    EXPECT_EQ(m.total_mib, c.mib);
    EXPECT_EQ(m.text, c.memory_text);

    EXPECT_EQ(get_screen_size_text(), c.screen);

    machine_info mi;
    // Filled beforehand so that the check below proves the call itself clears the field.
    mi.reserved = "x";
    EXPECT_TRUE(get_machine_info(&mi));
    EXPECT_EQ(mi.screen_size, c.screen);
    EXPECT_EQ(mi.reserved, "");
    EXPECT_EQ(mi.language, get_system_language_tag());

    // The user name is always the live one: without an entry in the user
    // database there is no record at all.
    std::string live_user;
    bool have_user = platform::current_user_name(&live_user);
    user_info u;
    u.reserved = "x";
    // Success needs both names: the user from the running system, the host from the fixture. The
    // null host of "absent" makes false the expected answer whoever runs the test.
    ASSERT_EQ(get_user_and_computer_name(&u), have_user && c.host);
    if (have_user && c.host) {
      EXPECT_EQ(u.user_name, live_user);
      EXPECT_EQ(u.reserved, "");
      EXPECT_EQ(u.computer_name, c.host);
    }
  }
}

TEST(MachineFacts, VersionCodes) {
  struct {
    uint32_t major, minor, platform_id;
    uint8_t product;
    int32_t code;
  } cases[] = {
      {4, 0, 1, 1, 0},  {4, 10, 1, 1, 1}, {4, 90, 1, 1, 2},  {4, 0, 2, 1, 3},
      {4, 1, 2, 1, -1}, {5, 0, 2, 1, 4},  {5, 1, 2, 1, 5},   {5, 2, 2, 1, 6},
      {6, 0, 2, 1, 7},  {6, 1, 2, 1, 8},  {6, 3, 2, 1, 8},   {6, 0, 2, 3, 9},
      {6, 1, 2, 2, 9},  {7, 0, 2, 1, 10}, {10, 0, 2, 3, 10}, {3, 51, 2, 1, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows_version_code(c.major, c.minor, c.platform_id, c.product),
              c.code)
        << c.major << "." << c.minor << " p" << c.platform_id << " t"
        << int(c.product);
}

TEST(MachineFacts, LanguageTags) {
  // An id without a name of its own becomes "LANG" and its lower-case hex digits without leading
  // zeros, as 0x0C04 gives "LANGc04".
  struct {
    uint16_t id;
    const char* tag;
  } tags[] = {{2052, "CHN_PRC"},
              {1033, "EN_US"},
              {0x411, "LANG411"},
              {0x0C04, "LANGc04"},
              {0, "LANG0"}};
  for (const auto& t : tags)
    EXPECT_EQ(language_tag_for_id(t.id), t.tag);

  // Encoding and modifier suffixes do not affect the id. The unlisted region in "en_ZW" falls back
  // to 1033, while the unknown language "xx" gives 0.
  struct {
    const char* locale;
    uint16_t id;
  } locales[] = {
      {"zh_CN.UTF-8", 2052},
      {"zh_TW.Big5", 0x0404},
      {"en_US.UTF-8", 1033},
      {"en_GB", 0x0809},
      {"en_ZW.UTF-8", 1033},
      {"ja_JP.eucJP", 0x411},
      {"de_DE@euro", 0x407},
      {"C", 1033},
      {"C.UTF-8", 1033},
      {"POSIX", 1033},
      {"", 1033},
      {"xx_YY", 0},
  };
  for (const auto& l : locales)
    EXPECT_EQ(language_id_for_locale(l.locale), l.id) << l.locale;

  const char* old = std::getenv("LANG");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(get_system_language_tag(), "CHN_PRC");
  setenv("LANG", "ko_KR.UTF-8", 1);
  EXPECT_EQ(get_system_language_tag(), "LANG412");
  if (old)
    setenv("LANG", saved.c_str(), 1);
  else
    unsetenv("LANG");
}

TEST(MachineFacts, NetworkStates) {
  typedef platform::network_interface nic;
  const nic lo{"lo", true, false}, eth{"eth0", false, false},
      ppp{"ppp0", false, true}, lo_ppp{"x", true, true};
  // An entry with the first flag set does not count, even with the second set too, as lo_ppp
  // shows. Of the others, none with the second flag gives 0, a mixture 1, and only such entries 2.
  struct {
    std::vector<nic> list;
    int32_t state;
  } cases[] = {
      {{}, -1},       {{lo}, -1},          {{lo, lo_ppp}, -1},
      {{lo, eth}, 0}, {{eth, eth}, 0},     {{lo, ppp, eth}, 1},
      {{ppp}, 2},     {{lo, ppp, ppp}, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(network_state_of(cases[i].list), cases[i].state) << "case " << i;
}

}  // namespace
