// Install facts read from a machine-wide hive written as the installer
// writes it, and the running version from the launcher's version note.
#include "client/common/install_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "client/app/client_test_util.h"
#include "client/coresync/system_utils.h"
#include "platform/fs/file_version.h"
#include "platform/fs/folders.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\Zembra Network\\Zembra";
constexpr char kWow64Key[] = "SOFTWARE\\Wow6432Node\\Zembra Network\\Zembra";

// A failed write ends only this helper, since ASSERT_TRUE returns from the function it stands in.
// The test is marked failed but its body goes on.
void Set(const char* key, const char* name, const char* value) {
  ASSERT_TRUE(platform::registry_set_string(
      platform::registry_hive::local_machine, key, name, value));
}

// The channel is "10001" only when no key opens: a key that exists without values gives an empty
// channel. The last case records 32 characters, one more than the reader takes, and gets an empty
// text, not the first 31.
TEST(InstallInfo, ChannelAndVersionFromTheInstallKey) {
  const struct {
    const char* name;
    void (*prepare)();
    const char16_t* channel;
    const char16_t* version;
  } cases[] = {
      {"no key", [] {}, u"10001", u""},
      {"key without values",
       [] {
         ASSERT_TRUE(platform::registry_create_key(
             platform::registry_hive::local_machine, kKey));
       },
       u"", u""},
      {"both recorded",
       [] {
         Set(kKey, "Channel", "20002");
         Set(kKey, "Version", "3.0.0.17");
       },
       u"20002", u"3.0.0.17"},
      {"only the WOW64 key",
       [] {
         Set(kWow64Key, "Channel", "30003");
         Set(kWow64Key, "Version", "2.1.0.123");
       },
       u"30003", u"2.1.0.123"},
      {"too long for the buffer",
       [] { Set(kKey, "Channel", "12345678901234567890123456789012"); }, u"",
       u""},
  };
  for (const auto& c : cases) {
    // Made inside the loop so that the keys of one case are gone before the next; otherwise "only
    // the WOW64 key" would still find the plain key written by the case before it.
    client_test::ScopedHome home;  // a hive of its own
    c.prepare();
    EXPECT_EQ(c.channel, GetInstallChannel()) << c.name;
    // No launcher here: the version is the recorded one or none.
    EXPECT_EQ(c.version, GetProductVersionIn(home.root)) << c.name;
  }
  client_test::ScopedHome home;
  Set(kKey, "Channel", "20002");
  EXPECT_EQ(u"20002", ReadInstallChannel());
  EXPECT_EQ(u"", ReadInstallValue(u""));
}

// "1,2.3,4" has two parts at '.' and three at ',', so neither split gives four. "1.2.3.4.5" is
// refused as a whole rather than cut to its first four numbers.
TEST(InstallInfo, ProductVersionTextsNeedFourParts) {
  const struct {
    const char16_t* text;
    const char16_t* version;
  } cases[] = {
      {u"2,1,0,123", u"2.1.0.123"}, {u"3.0.0.17", u"3.0.0.17"}, {u"1.2.3", u""},
      {u"1.2.3.4.5", u""},          {u"1,2.3,4", u""},          {u"", u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.version, NormalizeProductVersion(c.text));
}

ZEMBRA_FILE_VERSION_NOTE(2, 1, 0, 123);

TEST(InstallInfo, WithoutARecordTheLauncherVersionNoteCounts) {
  client_test::ScopedHome home;
  // This test program stands in for the launcher; it carries a version
  // note (below) even when nothing pulls in the build's own.
  ASSERT_EQ(0, ::symlink(platform::executable_path().c_str(),
                         (home.root + "/zembra").c_str()));
  // The expected numbers are read from this program, not written as 2, 1, 0, 123, because the
  // build may link in a version note of its own.
  platform::file_version v;
  ASSERT_TRUE(platform::read_file_version(platform::executable_path(), &v));
  const std::string n[] = {std::to_string(v.major), std::to_string(v.minor),
                           std::to_string(v.build), std::to_string(v.revision)};
  EXPECT_EQ(
      platform::utf8_to_utf16(n[0] + "." + n[1] + "." + n[2] + "." + n[3]),
      GetProductVersionIn(home.root));
  EXPECT_EQ(
      platform::utf8_to_utf16(n[0] + "," + n[1] + "," + n[2] + "," + n[3]),
      GetLauncherVersionTextIn(home.root));
  EXPECT_EQ(u"", GetLauncherVersionTextIn(home.root + "/missing"));
  // The link to the launcher is still in place here, so this shows the recorded version going
  // before the note.
  Set(kKey, "Version", "5.0.0.1");
  EXPECT_EQ(u"5.0.0.1", GetProductVersionIn(home.root));
}

}  // namespace
