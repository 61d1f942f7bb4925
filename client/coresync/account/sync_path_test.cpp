// The sync-path database's choices, the recovery records, the record
// layouts and the VIP texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "client/common/check.h"
#include "client/coresync/account/account_test_util.h"
#include "client/coresync/account/engine_settings.h"
#include "client/coresync/account/user_vip.h"
#include "client/coresync/system_utils.h"
#include "platform/config/profile_file.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
using client_test::AccountTest;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// Gives each test an account with id 7 and two folders that the recovery scan takes for drive
// roots, so that records can be planted on either one. The manager under test is the member of
// user_, so its choices show up in user_->info and user_->strategy.
class SyncPath : public AccountTest {
 protected:
  SyncPath() {
    user_ = UserMgr::CreateUser(u"ann", false);
    user_->info.user_id = 7;
    // Two volumes stand in for two drives.
    a_ = home_.root + "/volA/";
    b_ = home_.root + "/volB/";
    fs::create_directories(a_);
    fs::create_directories(b_);
    // The list is set through a static function and so is not tied to this fixture; every SyncPath
    // test sets it anew to its own roots. They end in '/', the form in which a record's "drive" is
    // written.
    SyncPathDBMgr::SetCandidateDrivesForTesting(
        {utf8_to_utf16(a_), utf8_to_utf16(b_)});
    // Tests that call ScanRecovery, ChooseSyncDir or SetLinkAndRecovery without Init need the
    // folder name set here. It must match the 7 in RecordPath, or planted records lie where the
    // scan does not look.
    mgr().set_folder_name(u"7");
  }
  SyncPathDBMgr& mgr() { return user_->path_mgr; }
  // The record, hidden by its leading dot; the visible name earlier
  // clients wrote.
  std::string RecordPath(const std::string& volume, bool visible = false) {
    return volume + (visible ? "" : ".") + "$Zembra.Recovery/7/config.data";
  }
  void WriteRecord(const std::string& volume,
                   const std::string& syncpath,
                   const std::string& drive,
                   const std::string& time = "100",
                   bool visible = false) {
    // The stream below creates the file but not its folders, so they have to exist first.
    fs::create_directories(fs::path(RecordPath(volume, visible)).parent_path());
    // The temporary stream is closed at the end of the statement, so the whole record is on disk
    // before a scan reads it.
    std::ofstream(RecordPath(volume, visible))
        << "[config]\nsyncpath=" << syncpath << "\nupdatetime=" << time
        << "\ndrive=" << drive << "\n";
  }

  User* user_;
  std::string a_;
  std::string b_;
};

TEST_F(SyncPath, OneRecordOnTwoVolumesIsOneCandidateFromTheRecordedVolume) {
  fs::create_directories(a_ + "Mine");
  // The same record (all three values) found on both volumes: one
  // candidate, built from the recorded volume.
  WriteRecord(a_, "Mine", a_);
  // The copy on b_ still names a_ as its drive. Joining "Mine" to the volume where the copy was
  // found would give a path under b_ that the test never creates.
  WriteRecord(b_, "Mine", a_);
  mgr().ScanRecovery();
  ASSERT_EQ(mgr().candidates().size(), 1u);
  EXPECT_EQ(utf16_to_utf8(mgr().candidates()[0]), a_ + "Mine");
  ASSERT_EQ(mgr().recovery_configs().size(), 1u);
  EXPECT_EQ(utf16_to_utf8(mgr().recovery_configs()[0]), RecordPath(a_));
  EXPECT_TRUE(mgr().ChooseSyncDir());
  EXPECT_EQ(utf16_to_utf8(user_->info.sync_dir), a_ + "Mine");
  // Choosing the only candidate leaves its record in place, whereas the ambiguous case in the next
  // test removes both.
  EXPECT_TRUE(fs::exists(RecordPath(a_)));
}

TEST_F(SyncPath, TwoDifferentRecordsGiveANewDefaultFolderAndBothGo) {
  fs::create_directories(a_ + "One");
  fs::create_directories(b_ + "Two");
  WriteRecord(a_, "One", a_);
  WriteRecord(b_, "Two", b_);
  // Both folders exist, so neither record can be preferred: Init returns false and falls back to
  // the default folder. The candidates stay listed even after the records are deleted.
  EXPECT_FALSE(mgr().Init(7));
  EXPECT_EQ(mgr().candidates().size(), 2u);
  EXPECT_EQ(user_->info.sync_dir, GetDefaultSyncFolder());
  EXPECT_FALSE(fs::exists(RecordPath(a_)));
  EXPECT_FALSE(fs::exists(RecordPath(b_)));
}

TEST_F(SyncPath, RecordsThatLeaveTheirVolumeAreIgnored) {
  fs::create_directories(home_.root + "/outside");
  // One case for each way to break the rule: a leading "..", a ".." that climbs out after a plain
  // component, an absolute path, an empty inner component and a control character. From a_,
  // "../outside" does reach the folder created above, so it is the rule that rejects it and not a
  // missing folder.
  const std::string bad[] = {"../outside", "Mine/../../outside", "/etc", "a//b",
                             "x\x01y"};
  for (const std::string& syncpath : bad) {
    // Each pass truncates and rewrites the same file, so a scan sees just the current case.
    WriteRecord(a_, syncpath, a_);
    mgr().ScanRecovery();
    EXPECT_TRUE(mgr().candidates().empty()) << syncpath;
    EXPECT_TRUE(mgr().recovery_configs().empty()) << syncpath;
  }
  // A stored folder stays the sync folder when no record names one.
  const std::string stored = home_.root + "/stored";
  fs::create_directories(stored);
  user_->info.sync_dir = utf8_to_utf16(stored);
  EXPECT_TRUE(mgr().ChooseSyncDir());
  EXPECT_EQ(utf16_to_utf8(user_->info.sync_dir), stored);
}

TEST_F(SyncPath, WrittenRecordReadsBackAndLinkHandsTheRootToTheEngine) {
  user_->info.sync_dir = utf8_to_utf16(a_ + "Docs/Sync");
  ASSERT_TRUE(mgr().SetLinkAndRecovery());
  EXPECT_TRUE(user_->info.link_set);
  EXPECT_EQ(engine().calls.back(), "SetLinkPath(" + a_ + "Docs/Sync)");
  // The values come in the order syncpath, updatetime, drive. The sync folder is cut behind the
  // volume root, so a_ + "Docs/Sync" is stored as "Docs/Sync" and a_.
  const auto values = mgr().ReadRecoveryConfig(utf8_to_utf16(RecordPath(a_)));
  EXPECT_EQ(utf16_to_utf8(values[0]), "Docs/Sync");
  EXPECT_FALSE(values[1].empty());
  EXPECT_EQ(utf16_to_utf8(values[2]), a_);
  // A refused root writes nothing.
  fs::remove_all(a_ + ".$Zembra.Recovery");
  // With the first link's record deleted above, a record found below could only come from the
  // refused call.
  engine().link_result = 1;
  EXPECT_FALSE(mgr().SetLinkAndRecovery());
  EXPECT_FALSE(fs::exists(RecordPath(a_)));
}

// Records an earlier client wrote under the visible name are found as
// before; the hidden record written at the link replaces the one of its
// volume, and a cleanup takes the others with their folder.
TEST_F(SyncPath, RecordsUnderTheVisibleNameAreFoundAndCleaned) {
  fs::create_directories(a_ + "Mine");
  WriteRecord(a_, "Mine", a_, "100", /*visible=*/true);
  mgr().ScanRecovery();
  ASSERT_EQ(mgr().candidates().size(), 1u);
  EXPECT_EQ(utf16_to_utf8(mgr().candidates()[0]), a_ + "Mine");
  ASSERT_EQ(mgr().recovery_configs().size(), 1u);
  EXPECT_EQ(utf16_to_utf8(mgr().recovery_configs()[0]), RecordPath(a_, true));
  EXPECT_TRUE(mgr().ChooseSyncDir());
  EXPECT_EQ(utf16_to_utf8(user_->info.sync_dir), a_ + "Mine");
  ASSERT_TRUE(mgr().SetLinkAndRecovery());
  EXPECT_EQ(utf16_to_utf8(mgr().ReadRecoveryConfig(
                utf8_to_utf16(RecordPath(a_)))[0]),
            "Mine");
  EXPECT_FALSE(fs::exists(a_ + "$Zembra.Recovery")) << "the visible folder";

  // Two volumes' different records, one under each name: both go.
  fs::create_directories(b_ + "Two");
  // a_ now holds the hidden record written by the link and b_ a visible one for another folder, so
  // Init meets two different candidates.
  WriteRecord(b_, "Two", b_, "100", /*visible=*/true);
  // The first half left a_ + "Mine" here; it is cleared so that Init has no stored folder to fall
  // back on.
  user_->info.sync_dir.clear();
  EXPECT_FALSE(mgr().Init(7));
  EXPECT_FALSE(fs::exists(RecordPath(a_)));
  EXPECT_FALSE(fs::exists(b_ + "$Zembra.Recovery"));
}

TEST_F(SyncPath, UniqueDefaultFolderAndDatabaseFiles) {
  const std::string base = utf16_to_utf8(GetDefaultSyncFolder());
  fs::create_directories(base);
  fs::create_directories(base + "2");
  // The number is appended without a separator: the plain name and the one ending in 2 are taken,
  // so 3 is the first free one.
  EXPECT_EQ(utf16_to_utf8(mgr().UniqueDefaultFolder()), base + "3");

  const std::string db = home_.root + "/db";
  fs::create_directories(db);
  // With false the folder itself is enough. With true all three databases must be present, which
  // is why two of them still fail below.
  EXPECT_TRUE(SyncPathDBMgr::DbFilesExist(utf8_to_utf16(db), false));
  std::ofstream(db + "/filecache.db") << "x";
  std::ofstream(db + "/usbimport.db") << "x";
  EXPECT_FALSE(SyncPathDBMgr::DbFilesExist(utf8_to_utf16(db), true));
  std::ofstream(db + "/sigstore.db") << "x";
  EXPECT_TRUE(SyncPathDBMgr::DbFilesExist(utf8_to_utf16(db), true));
  EXPECT_FALSE(SyncPathDBMgr::DbFilesExist(utf8_to_utf16(db + "/no"), false));

  // Moved into the sync folder when they were in the profile folder.
  const std::string to = home_.root + "/to";
  ASSERT_TRUE(SyncPathDBMgr::MoveDb(utf8_to_utf16(db), utf8_to_utf16(to)));
  EXPECT_TRUE(SyncPathDBMgr::DbFilesExist(utf8_to_utf16(to), true));
  EXPECT_FALSE(fs::exists(db + "/sigstore.db"));
}

TEST_F(SyncPath, EngineFoldersAreHandedOverOnce) {
  EXPECT_EQ(mgr().SetEnginePath(0, u"/c"), 0);
  // The repeated folder is answered with 0 without reaching the engine: the list below holds a
  // single close and set, in that order.
  EXPECT_EQ(mgr().SetEnginePath(0, u"/c"), 0);
  EXPECT_EQ(engine().calls,
            (std::vector<std::string>{"CloseDB(0)", "SetConfigPath(/c)"}));
  engine().db_result = 5;
  // The engine's error code is passed through unchanged.
  EXPECT_EQ(mgr().SetEnginePath(1, u"/d"), 5);
  // An empty folder closes the database and sets nothing, so the close is the last call and the
  // remembered folder becomes empty.
  EXPECT_EQ(mgr().SetEnginePath(0, u""), 0);
  EXPECT_EQ(g_engine_config_dir, u"");
  EXPECT_EQ(engine().calls.back(), "CloseDB(0)");
  // A refused database folder: sign out and restart.
  user_->info.sync_dir = utf8_to_utf16(a_ + "S");
  // db_result is still 5 from above, so the engine refuses this folder as well. The flag raised
  // here makes step 4 of a manual login that is not signed in issue command 27.
  EXPECT_FALSE(mgr().SetDBPath2SB());
  EXPECT_TRUE(user_->strategy.db_path_failed);
}

// ---- Record layouts ----

TEST(RecordLayouts, VipInfoAndProxyRecordOffsets) {
  // Each text has 256 bytes of room behind its 4-byte length: 8 + 256 = 264, 272 + 256 = 528 and
  // 532 + 256 = 788. A change that shifts a field fails to compile.
  static_assert(offsetof(proxy_record, type) == 0);
  static_assert(offsetof(proxy_record, host_length) == 4);
  static_assert(offsetof(proxy_record, host) == 8);
  static_assert(offsetof(proxy_record, port) == 264);
  static_assert(offsetof(proxy_record, user_length) == 268);
  static_assert(offsetof(proxy_record, user) == 272);
  static_assert(offsetof(proxy_record, password_length) == 528);
  static_assert(offsetof(proxy_record, password) == 532);
  static_assert(sizeof(ProxyRecord) == 788);

  ProxyConfig c(3, "px", 1080, "u", "pw", true);
  ASSERT_FALSE(c.invalid);
  // The comparison covers all 788 bytes, so the unused room behind each text has to be zero too.
  std::string expected(788, '\0');
  // Writes the low byte first whatever the host's byte order; 1080 is 0x438 and becomes 38 04 00
  // 00.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      expected[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The type 3 passed to the constructor is stored as 1. The lengths count the characters without
  // a terminating zero, so "px" gives 2.
  put32(0, 1);  // SOCKS
  put32(4, 2);
  expected.replace(8, 2, "px");
  put32(264, 1080);
  put32(268, 1);
  expected.replace(272, 1, "u");
  put32(528, 2);
  expected.replace(532, 2, "pw");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c.record), 788),
            expected);

  // The VIP record: the fields at their offsets, little-endian.
  uint8_t bytes[100] = {};
  bytes[4] = 1;                                          // member
  bytes[12] = 0xE8, bytes[13] = 0x03;                    // 1000 points
  bytes[20] = 15;                                        // points per day
  bytes[24] = 2;                                         // level
  bytes[84] = 0x00, bytes[85] = 0x00, bytes[86] = 0x10;  // total 0x100000
  bytes[92] = 0x00, bytes[93] = 0x04;                    // used 0x400
  VipInfo vip;
  std::memcpy(vip.bytes, bytes, 100);
  EXPECT_EQ(vip.Int32At(VipInfo::kMember), 1);
  EXPECT_EQ(vip.Int64At(VipInfo::kPoints), 1000);
  EXPECT_EQ(vip.Int32At(VipInfo::kLevel), 2);
  EXPECT_EQ(vip.Int64At(VipInfo::kTotalBytes), 0x100000);
  EXPECT_EQ(vip.Int64At(VipInfo::kUsedBytes), 0x400);
  // Level 2 ends at 1800 points, so 1000 points leave 800 to go.
  EXPECT_EQ(UserVip::UpgradeTextOf(vip), u"还要800点就可以升级到VIP3");
  EXPECT_EQ(UserVip::DailyPointsTextOf(vip), u"15点/天");
  EXPECT_EQ(UserVip::GrowthStateOf(vip), 2);
}

TEST(VipTexts, Table) {
  // The rows imply limits of 600 points for level 1 (100 + 500), 1800 for level 2 and 3600 for
  // level 3 (3000 + 600); level 4 is the top. Levels 0 and 5 give empty upgrade and growth texts.
  // A daily value of 100001 gives a bare "0", while -3 is printed as it is.
  struct Case {
    int32_t member, level, annual, daily;
    int64_t points;
    const char16_t* upgrade;
    const char16_t* growth;
    const char16_t* daily_text;
  } cases[] = {
      {1, 1, 0, 5, 100, u"还要500点就可以升级到VIP2",
       u"成为年费会员独享15点/天成长加速。", u"5点/天"},
      {1, 3, 1, 15, 3000, u"还要600点就可以升级到VIP4", u"加速成长中",
       u"15点/天"},
      {1, 4, 1, 0, 0, u"已达最高级别VIP4", u"加速成长中", u"0点/天"},
      {0, 2, 0, -3, 0, u"还要1800点就可以升级到VIP3", u"成长下降中",
       u"-3点/天"},
      {0, 0, 0, 100001, 0, u"", u"", u"0"},
      {0, 5, 0, 0, 0, u"", u"", u"0点/天"},
  };
  client_check::ScopedCheckCapture checks;
  for (const Case& c : cases) {
    VipInfo v;
    v.SetInt32At(VipInfo::kMember, c.member);
    v.SetInt32At(VipInfo::kLevel, c.level);
    v.SetInt32At(VipInfo::kAnnual, c.annual);
    v.SetInt32At(VipInfo::kDailyPoints, c.daily);
    v.SetInt64At(VipInfo::kPoints, c.points);
    EXPECT_EQ(UserVip::UpgradeTextOf(v), c.upgrade) << c.level;
    EXPECT_EQ(UserVip::GrowthTextOf(UserVip::GrowthStateOf(v)), c.growth)
        << c.level;
    EXPECT_EQ(UserVip::DailyPointsTextOf(v), c.daily_text) << c.daily;
  }
  VipInfo expired;
  // Setting the level without the member field is enough to get the expired text.
  expired.SetInt32At(VipInfo::kLevel, 2);
  EXPECT_EQ(UserVip::ExpiryTextOf(expired), u"已到期");
}

}  // namespace
