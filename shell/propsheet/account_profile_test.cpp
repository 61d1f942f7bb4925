// The property page's values from fixture account files.
#include "shell/propsheet/account_profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/common/client_presence.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Types 1 and 2 must return their own field even when it is empty; the other types walk the
// fallback chain, which the three "3" rows shorten one step at a time.
TEST(AccountProfileTest, AccountNameByType) {
  struct row {
    const char* acctype;
    const char* acc;
    const char* email;
    const char* phone;
    const char* want;
  };
  const row rows[] = {
      {"1", "name", "a@b.c", "138", "a@b.c"},
      {"1", "name", "", "138", ""},  // no fallback for type 1
      {"2", "name", "a@b.c", "138", "138"},
      {"2", "name", "a@b.c", "", ""},
      {"3", "name", "a@b.c", "138", "name"},
      {"3", "", "a@b.c", "138", "a@b.c"},
      {"3", "", "", "138", "138"},
      {"", "", "", "", ""},
  };
  for (const row& c : rows)
    EXPECT_EQ(AccountName(c.acctype, c.acc, c.email, c.phone), c.want)
        << c.acctype << " " << c.acc << " " << c.email << " " << c.phone;
}

// Parsing stops at the first character that is no digit, so "12.9" gives 12 and "55%" gives 55.
// The row of twenty nines leaves the loop at its third digit, with 999, and is clamped to 100.
TEST(AccountProfileTest, PercentIsReadAndClamped) {
  const std::pair<const char*, int> rows[] = {
      {"37", 37},  {"0", 0},    {"100", 100}, {"", 0},
      {"abc", 0},  {" 42", 42}, {"+7", 7},    {"12.9", 12},
      {"55%", 55}, {"-5", 0},   {"101", 100}, {"99999999999999999999", 100},
  };
  for (const auto& [text, want] : rows)
    EXPECT_EQ(ParsePercent(text), want) << text;
}

// Gives each test its own temporary folder and a fixed text language, since the not-started text
// that several tests compare depends on the locale.
class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/shell_profile_XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array
    // and not a pointer to a literal.
    dir_ = ::mkdtemp(tmpl);
    path_ = (dir_ / "user.db").string();
    SetTextLocaleForTesting("zh-CN");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    SetTextLocaleForTesting("");
  }
  // Replaces the whole file on each call. The stream is a temporary that closes at the end of the
  // statement, so the text is written out before the caller reads it back.
  void WriteProfile(const std::string& body) {
    std::ofstream(path_) << "[property]\n" << body;
  }

  fs::path dir_;
  std::string path_;
};

// With type 3 the name comes from "acc" although an e-mail is present. The space figures must come
// back exactly as stored, without the blank that SpaceText would add.
TEST_F(ProfileFileTest, SignedInShowsTheStoredValues) {
  WriteProfile(
      "acc=someone\nacctype=3\naccemail=a@b.c\nflag=Y\nust=1.2GB\n"
      "lst=8.8GB\nmst=10GB\npe=12\nsyncdir=/home/u/Zembra\n");
  const PropertyPageValues v = ReadAccountProfile(path_, true);
  EXPECT_TRUE(v.signed_in);
  EXPECT_EQ(v.account, "someone");
  EXPECT_EQ(v.used, "1.2GB");
  EXPECT_EQ(v.free, "8.8GB");
  EXPECT_EQ(v.total, "10GB");
  EXPECT_EQ(v.percent, 12);
  EXPECT_EQ(v.sync_folder, "/home/u/Zembra");
  EXPECT_EQ(ReadProfileSyncFolder(path_), "/home/u/Zembra");
}

// Each row breaks one condition for being signed in while other values are filled in, so a stored
// value that leaked through would show. "flag=y" pins the comparison as case-sensitive.
TEST_F(ProfileFileTest, NotSignedInShowsThePlaceholders) {
  struct row {
    const char* what;
    const char* body;
    bool running;
  };
  const row rows[] = {
      {"flag y", "acc=someone\nflag=y\nust=1GB\npe=50\n", true},
      {"flag N", "acc=someone\nflag=N\nust=1GB\npe=50\n", true},
      {"no flag", "acc=someone\nust=1GB\n", true},
      {"client not running", "acc=someone\nflag=Y\nust=1GB\npe=50\n", false},
  };
  for (const row& c : rows) {
    WriteProfile(c.body);
    const PropertyPageValues v = ReadAccountProfile(path_, c.running);
    EXPECT_FALSE(v.signed_in) << c.what;
    EXPECT_EQ(v.account, "Zembra未启动") << c.what;
    EXPECT_EQ(v.used, "......") << c.what;
    EXPECT_EQ(v.free, "......") << c.what;
    EXPECT_EQ(v.total, "......") << c.what;
    EXPECT_EQ(v.percent, 0) << c.what;
    EXPECT_EQ(v.sync_folder, "") << c.what;
  }
  // No file at all.
  fs::remove(path_);
  // A missing file reads as empty values, so "flag" is not "Y" and the result is the same as for a
  // signed-out user.
  EXPECT_FALSE(ReadAccountProfile(path_, true).signed_in);
  EXPECT_EQ(ReadProfileSyncFolder(path_), "");
}

// Being signed in does not guarantee a name or figures: "ust=" is present but empty and "lst" is
// absent, and both count as no value. "pe=250" is clamped to 100.
TEST_F(ProfileFileTest, EmptyValuesKeepThePlaceholders) {
  WriteProfile("acctype=1\naccemail=\nacc=someone\nflag=Y\nust=\npe=250\n");
  const PropertyPageValues v = ReadAccountProfile(path_, true);
  EXPECT_TRUE(v.signed_in);
  EXPECT_EQ(v.account, "Zembra未启动");  // type 1 and no e-mail
  EXPECT_EQ(v.used, "......");
  EXPECT_EQ(v.percent, 100);
}

TEST_F(ProfileFileTest, TheNameOfNobodyInEachLanguage) {
  WriteProfile("flag=N\n");
  const struct {
    const char* locale;
    const char* text;
  } kCases[] = {{"zh-CN", "Zembra未启动"},
                {"zh-TW", "Zembra未啟動"},
                {"en-US", "Zembra is not running"}};
  // The file is written once; only the locale changes. The default initializer of `account` runs
  // for each new PropertyPageValues, so every call picks up the language set just before it.
  for (const auto& c : kCases) {
    SetTextLocaleForTesting(c.locale);
    EXPECT_EQ(ReadAccountProfile(path_, true).account, c.text) << c.locale;
  }
}

// Texts that match only the start of the pattern must come back unchanged, not half formatted:
// "1GB 5" stays as it is although its number and unit were recognised.
TEST(PropertyPageTexts, SpaceFiguresAreSpacedAsReadersExpect) {
  const struct {
    const char* stored;
    const char* shown;
  } kCases[] = {
      {"0B  0%", "0 B (0 %)"},
      {"512.00MB  25.0%", "512.00 MB (25.0 %)"},
      {"9.99GB  99.9%", "9.99 GB (99.9 %)"},
      {"1B  0.1%", "1 B (0.1 %)"},
      {"2.00GB", "2.00 GB"},
      {"......", "......"},
      {"", ""},
      {"12", "12"},                // no unit: as it is
      {"1GB 5", "1GB 5"},          // no percent sign: as it is
      {"1GB  5%x", "1GB  5%x"},    // anything after it: as it is
  };
  for (const auto& c : kCases)
    EXPECT_EQ(SpaceText(c.stored), c.shown) << c.stored;
  EXPECT_EQ(PercentText(25), "25 %");
  EXPECT_EQ(PercentText(0), "0 %");
}

TEST_F(ProfileFileTest, TheClientsLockFileTellsItRuns) {
  const std::string lock = (dir_ / "lock").string();
  EXPECT_FALSE(IsFileLockHeld(lock));  // no file
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(IsFileLockHeld(lock));  // a file, unlocked
  // An flock lock belongs to the open file description, not to the process, so this one process
  // can play the client through `fd` while other opens of the file still meet a conflict.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(IsFileLockHeld(lock));
  // The test never takes the lock: the holder keeps it.
  const int other = ::open(lock.c_str(), O_RDWR);
  // A second open of the file must be refused the lock, which shows that the probe above did not
  // disturb the holder.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  ::close(fd);
  // Closing the only descriptor of the holder's open file releases its lock. The file itself still
  // exists, so the answer follows the lock and not the file's presence.
  EXPECT_FALSE(IsFileLockHeld(lock));
  EXPECT_EQ(ClientLockFilePath(),
            ClientUserDataFolder() +
                "/GlintSyncMutex{F2144F49-1DC8-46c2-ABA5-2B860D22449B}");
  EXPECT_EQ(ClientAccountFilePath(), ClientUserDataFolder() + "/user.db");
}

}  // namespace
}  // namespace shell
