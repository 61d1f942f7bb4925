// The folder data provider over a real folder and a recording engine: the
// engine's row as written by hand, the listing's order and merging, the
// entries it hides or drops, the requests to its workers, and its making at
// sign-in.
#include "client/finder/data/folder_data_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/common/shell_trace.h"
#include "client/common/zembra_paths.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_info.h"
#include "client/finder/data/file_name_rules.h"
#include "client/finder/finder_test_util.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;
using client_test::Row;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// Bytes of a little-endian field.
void Put(std::vector<uint8_t>* row, size_t at, uint64_t value, int width) {
  // The low byte goes first: the size 0x0102030405 in eight bytes becomes 05 04 03 02 01 00 00 00.
  // The row is indexed without growing, so the caller keeps at + width inside it.
  for (int i = 0; i < width; ++i)
    (*row)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void PutText(std::vector<uint8_t>* row, size_t at, const std::u16string& t) {
  // Two bytes for each UTF-16 unit and no terminator; the text ends because the row starts out
  // zero-filled.
  for (size_t i = 0; i < t.size(); ++i)
    Put(row, at + 2 * i, t[i], 2);
}

// Fixture with user 42 signed in and a real sync folder under the test's home. The provider is
// made lazily by the first call that needs it, so a test can lay out files and engine listings
// beforehand.
class Provider : public client_test::AccountTest {
 protected:
  Provider() {
    root_ = home_.root + "/Sync";
    fs::create_directories(root_);
    User* u = UserMgr::CreateUser(u"ann", false);
    u->info.user_id = 42;
    // Stored without a trailing slash, while the provider reports folders with one; expectations
    // therefore add it, as in Root("/docs/").
    u->info.sync_dir = utf8_to_utf16(root_);
    u->info.signed_in = true;
    SetLastUsedProfile("42");
  }
  // The destructor body runs before browser_ and the base are torn down, so the provider and its
  // threads stop while the engine they use still exists. It also gives the next test a new
  // singleton.
  ~Provider() override { FolderDataProvider::DestroyInstance(); }

  FolderDataProvider* provider() { return FolderDataProvider::GetInstance(); }
  client_test::BrowserEngine& browser_engine() { return *browser_.engine; }
  // `rest` is empty or begins with "/", since it is appended to the root as it stands.
  std::u16string Root(const std::string& rest = "") {
    return utf8_to_utf16(root_ + rest);
  }
  void MakeFile(const std::string& rel) {
    // Parents are made as well, so "/docs/z/inner.txt" is also how a test gets the local folder z.
    fs::create_directories(fs::path(root_ + rel).parent_path());
    // One byte of content; tests tell a local record from a cloud one by this size.
    std::ofstream(root_ + rel) << "x";
  }
  // The names of a listing, folders marked with "/".
  static std::vector<std::string> Names(
      const std::vector<FileItemInfo>& items) {
    std::vector<std::string> out;
    // The folder mark comes before the cloud mark, so a cloud folder m reads "m/@".
    for (const auto& i : items)
      out.push_back(utf16_to_utf8(i.sFileName) + (i.IsFolder() ? "/" : "") +
                    (i.bCloud ? "@" : ""));
    return out;
  }

  std::string root_;
  client_test::BrowserService browser_;
};

TEST_F(Provider, AnEngineRowWrittenByHandBecomesARecord) {
  std::vector<uint8_t> bytes(1592, 0);
  Put(&bytes, 0, 1, 4);                      // state
  Put(&bytes, 4, 0, 4);                      // kind: a file
  // Wider than 32 bits on purpose: the record must split it into a high part 0x01 and a low part
  // 0x02030405.
  Put(&bytes, 8, 0x0102030405ULL, 8);        // size
  Put(&bytes, 16, 13000000000000000ULL, 8);  // time, microseconds
  Put(&bytes, 24, 0, 8);                     // share id
  // The name field runs from 32 to the digest at 544, which is 512 bytes or 256 UTF-16 units.
  PutText(&bytes, 32, u"photo.JPG");         // name
  for (int i = 0; i < 20; ++i)
    bytes[544 + i] = static_cast<uint8_t>(0xA0 + i);  // content digest
  PutText(&bytes, 564, u"info");                      // second text
  PutText(&bytes, 1076, u"/pics");                    // parent
  // The copy below takes sizeof row bytes from a 1592-byte buffer; a struct of another size would
  // read past it or leave fields out, so it must not compile.
  static_assert(sizeof(cloud_item) == 1592);
  cloud_item row;
  std::memcpy(&row, bytes.data(), sizeof row);

  FileItemInfo item;
  ASSERT_TRUE(provider()->FillCloudItem(row, &item));
  EXPECT_TRUE(item.bCloud);
  EXPECT_EQ(item.dwState, 1u);
  EXPECT_EQ(item.sFileName, u"photo.JPG");
  // The local folder is the sync folder plus the engine's parent plus "/", while sCloudParent
  // keeps the engine's own text.
  EXPECT_EQ(item.sFolderPath, Root("/pics/"));
  EXPECT_EQ(item.sCloudParent, u"/pics");
  EXPECT_EQ(item.sCloudInfo, u"info");
  // Twenty digest bytes, 0xA0 to 0xB3, become forty upper-case hex digits.
  EXPECT_EQ(item.sContentHash, u"A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3");
  EXPECT_EQ(item.fileData.nFileSizeHigh, 0x01u);
  EXPECT_EQ(item.fileData.nFileSizeLow, 0x02030405u);
  // Microseconds become 100-nanosecond units, a factor of ten: 13000000000000000 gives
  // 130000000000000000.
  EXPECT_EQ(item.fileData.ftLastWriteTime, 130000000000000000ULL);
  EXPECT_EQ(item.nTypeImageId, 38084);  // by name only
  EXPECT_FALSE(item.IsFolder());

  // Folders: shared (a share id) and not.
  struct Case {
    uint64_t share;
    int image;
  } cases[] = {{0, 38060}, {9, 38062}};
  for (const Case& c : cases) {
    FileItemInfo folder;
    ASSERT_TRUE(
        provider()->FillCloudItem(Row(u"/", u"d", true, 0, c.share), &folder));
    EXPECT_EQ(folder.nTypeImageId, c.image);
    EXPECT_TRUE(folder.IsFolder());
    // The parent "/" must not produce a doubled slash.
    EXPECT_EQ(folder.sFolderPath, Root("/"));
    EXPECT_EQ(folder.nShareId, c.share);
  }
  // An executable gets the system's icon, no image.
  FileItemInfo exe;
  ASSERT_TRUE(provider()->FillCloudItem(Row(u"/", u"setup.exe"), &exe));
  EXPECT_EQ(exe.nTypeImageId, 0);
  EXPECT_GT(exe.nIconIndex, 0);
}

TEST_F(Provider, ListingOrderTwinsHiddenNamesAndEqualNames) {
  MakeFile("/docs/b.txt");
  MakeFile("/docs/a.txt");  // also a cloud entry: listed once
  MakeFile("/docs/Thumbs.db");
  MakeFile("/docs/desktop.ini");
  MakeFile("/docs/~$x.docx");
  MakeFile("/docs/z/inner.txt");
  MakeFile("/docs/c/inner.txt");
  MakeFile("/docs/\xC3\xA9.txt");   // é, composed
  MakeFile("/docs/e\xCC\x81.txt");  // é, decomposed: compares equal
  // Deliberately unsorted, so sorting the cloud part by name would fail the test. The 7 bytes of
  // a.txt differ from the single byte on disk.
  browser_engine().listings[Root("/docs")] = {Row(u"/docs", u"zz.bin"),
                                              Row(u"/docs", u"a.txt", false, 7),
                                              Row(u"/docs", u"m", true)};

  ASSERT_TRUE(provider()->IsCloudItemsVisible());  // read at sign-in
  std::vector<FileItemInfo> items;
  ASSERT_TRUE(provider()->ListFolder(Root("/docs"), &items));
  std::vector<std::string> names = Names(items);
  // Two local folders, three cloud entries and three local files; a.txt counts once and the three
  // skipped names not at all. Asserted, because the iterators below reach six items in.
  ASSERT_EQ(names.size(), 8u) << testing::PrintToString(names);
  // Local folders by name, the engine's entries in its order, local files
  // by name; the two names that compare equal are both there, in either
  // order.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"c/", "z/", "zz.bin@", "a.txt@", "m/@",
                                      "b.txt"}));
  EXPECT_EQ(std::set<std::string>(names.begin() + 6, names.end()),
            (std::set<std::string>{"\xC3\xA9.txt", "e\xCC\x81.txt"}));
  EXPECT_EQ(items[3].Size(), 7u);  // the twin is the cloud record
  EXPECT_EQ(provider()->current_folder(), Root("/docs/"));
  const std::set<std::u16string> hidden = provider()->hidden_paths();
  EXPECT_EQ(hidden, (std::set<std::u16string>{Root("/docs/Thumbs.db"),
                                              Root("/docs/desktop.ini"),
                                              Root("/docs/~$x.docx")}));

  // Cloud items hidden: the middle part goes, the twin with it; the map is
  // filled all the same.
  provider()->SetCloudItemsVisible(false);
  ASSERT_TRUE(provider()->ListFolder(Root("/docs/"), &items));
  names = Names(items);
  // The two folders, b.txt and the two accented names. The local a.txt does not come back in place
  // of its hidden cloud record.
  ASSERT_EQ(names.size(), 5u) << testing::PrintToString(names);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"c/", "z/", "b.txt"}));
  EXPECT_EQ(provider()->cloud_entry_paths().size(), 3u);
  PrefService* prefs = GetDefaultProfilePrefs();
  ASSERT_NE(prefs, nullptr);
  EXPECT_FALSE(prefs->GetBoolean(prefs::kFinderIsVisible));

  // An empty path lists nothing and keeps the shown folder.
  ASSERT_TRUE(provider()->ListFolder(u"", &items));
  // The vector still held five records from the listing before, so this also shows that it is
  // emptied first.
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(provider()->current_folder(), Root("/docs/"));
}

TEST_F(Provider, AFolderKeptOffTheDiskListsOnlyItsCloudEntries) {
  // A file really on disk, so its absence from the listing comes from the exclusion and not from
  // an empty folder.
  MakeFile("/photos/left_over.jpg");
  browser_engine().excluded = {Root("/photos")};
  browser_engine().listings[Root("/photos")] = {Row(u"/photos", u"p1.jpg")};
  std::vector<FileItemInfo> items;
  // The flag starts out false and this call reads the preference, so it comes before the listing;
  // its result is not needed.
  provider()->IsCloudItemsVisible();
  provider()->ListFolder(Root("/photos"), &items);
  EXPECT_TRUE(provider()->IsCloudOnlyFolder());
  EXPECT_EQ(Names(items), (std::vector<std::string>{"p1.jpg@"}));
  // p1.jpg is not on disk either, but a path under an excluded folder does not count as missing;
  // gone.txt, outside it, does.
  EXPECT_FALSE(provider()->IsMissingSyncedPath(Root("/photos/p1.jpg")));
  EXPECT_TRUE(provider()->IsMissingSyncedPath(Root("/gone.txt")));
  EXPECT_FALSE(provider()->IsMissingSyncedPath(Root("/photos")));
}

TEST_F(Provider, CloudEntriesThatCannotBePlacedAreDropped) {
  cloud_item unterminated = Row(u"/", u"x");
  // Every unit of the name is filled, leaving no zero to end it.
  std::fill(std::begin(unterminated.name), std::end(unterminated.name), u'n');
  // Seven of the ten rows are dropped. The parent "\.." is among them, so a backslash separates
  // components there just as "/" does.
  browser_engine().listings[Root("")] = {
      Row(u"/", u""),         Row(u"/", u"."),      Row(u"/", u".."),
      Row(u"/", u"a/b"),      Row(u"/../x", u"y"),  Row(u"\\..", u"y"),
      unterminated,           Row(u"/", u"ok.txt"), Row(u"/", u"con"),
      Row(u"/", u"what?.txt")};
  std::vector<FileItemInfo> items;
  provider()->IsCloudItemsVisible();
  provider()->ListFolder(Root(""), &items);
  // Names unsafe on every file system go; the skip rule is not applied to
  // cloud entries.
  EXPECT_EQ(Names(items),
            (std::vector<std::string>{"ok.txt@", "con@", "what?.txt@"}));
}

TEST_F(Provider, LocalRecordsFromTheDisk) {
  MakeFile("/docs/a.txt");
  fs::create_directories(root_ + "/docs/.hidden_dir");
  FileItemInfo item;
  EXPECT_EQ(provider()->FillLocalItem(Root("/docs/a.txt"), &item, false), 0);
  EXPECT_EQ(item.sFileName, u"a.txt");
  EXPECT_EQ(item.sFolderPath, Root("/docs/"));
  EXPECT_EQ(item.Size(), 1u);
  EXPECT_EQ(item.nTypeImageId, 38045);
  EXPECT_GT(item.fileData.ftLastWriteTime, 116444736000000000ULL);  // >1970
  FileItemInfo folder;
  EXPECT_EQ(
      provider()->FillLocalItem(Root("/docs/.hidden_dir"), &folder, false), 0);
  EXPECT_TRUE(folder.IsFolder());
  // The leading dot alone gives the hidden attribute; the record is still filled.
  EXPECT_TRUE(folder.fileData.dwFileAttributes & kFileAttributeHidden);
  EXPECT_EQ(folder.nTypeImageId, 38060);
  FileItemInfo gone;
  EXPECT_EQ(provider()->FillLocalItem(Root("/docs/gone"), &gone, false), -1);
  // The name comes from the path, so it is set even when reading the attributes fails.
  EXPECT_EQ(gone.sFileName, u"gone");
}

TEST_F(Provider, SavingTheInterfaceSettingsMakesTheProviderAndAnEmptyStore) {
  // Makes sure that the save below is what creates the provider.
  FolderDataProvider::DestroyInstance();
  ASSERT_FALSE(FolderDataProvider::HasInstance());
  std::string user_data;
  PathService::Get(zembra::USER_DATA_FOLDER, &user_data);
  const std::string store = user_data + "/42/Thumb/thumb_cache";
  fs::create_directories(store);
  // A leftover planted in the store: its disappearance, together with the new CURRENT, shows that
  // the store was rebuilt and not just opened.
  std::ofstream(store + "/000005.log") << "old";
  ASSERT_TRUE(UserInfo::Save(g_current_user->info, 0x101));
  EXPECT_TRUE(FolderDataProvider::HasInstance());
  EXPECT_TRUE(fs::exists(store + "/CURRENT"));
  EXPECT_FALSE(fs::exists(store + "/000005.log"));
  EXPECT_TRUE(GetDefaultProfilePrefs()->GetBoolean(prefs::kFinderIsVisible));
}

}  // namespace
