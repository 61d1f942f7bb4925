// The client's cloud-file operations and selection changes end to end,
// through IPlexa2 against the test cloud: a folder taken out of the
// selection leaves the sync folder while the cloud keeps it, the cloud
// browser lists its files, and once the folder is included again its files
// come back byte for byte; cloud files downloaded into a folder of the
// user's choice arrive there; a download ended for good by the exclusion
// or by a sign-out leaves no side file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text/utf.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::u16string w(const fs::path& p) {
  return platform::utf8_to_utf16(p.string());
}

// A text list over `texts`, valid while they live.
struct text_list {
  explicit text_list(const std::vector<std::u16string>& texts) {
    for (const std::u16string& t : texts)
      pointers.push_back(t.c_str());
    view.count = static_cast<uint32_t>(pointers.size());
    view.texts = pointers.data();
  }
  std::vector<const char16_t*> pointers;
  plexa_text_list view{};
};

class PlexaCloudOpsTest : public e2e::plexa_fixture {
 protected:
  // The selection window takes /photos out; stored at once, the local copy
  // goes as the sync databases open again.
  void exclude_photos() {
    const size_t mark = events().count();
    {
      const std::vector<std::u16string> folders{u"/photos"};
      text_list list(folders);
      ASSERT_EQ(engine()->SetSelSync(&list.view, 1), S_OK);
    }
    ASSERT_FALSE(wait_for("OnSetSelSync(0)", mark).empty()) << event_dump();
    ASSERT_EQ(engine()->CloseDB(1), S_OK);
    ASSERT_EQ(engine()->SetSyncDBPath(w(config_dir()).c_str()), S_OK);
  }
  // /keep/a.bin holding `kept` and /photos/p1.bin holding `p1` synced, then
  // /photos taken out.
  void synced_then_photos_excluded(const std::string& kept,
                                   const std::string& p1) {
    ASSERT_TRUE(cloud_ctl_.put_file("/keep/a.bin", kept));
    ASSERT_TRUE(cloud_ctl_.put_file("/photos/p1.bin", p1));
    ASSERT_NO_FATAL_FAILURE(start_engine());
    const size_t mark = events().count();
    ASSERT_NO_FATAL_FAILURE(start_sync());
    ASSERT_TRUE(test_kit::eventually(
        [&] {
          return read(root() / "photos" / "p1.bin") == p1 &&
                 read(root() / "keep" / "a.bin") == kept;
        },
        kWaitMs))
        << event_dump() << "\n"
        << request_dump();
    ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 0, ", mark).empty())
        << event_dump();
    ASSERT_NO_FATAL_FAILURE(exclude_photos());
    ASSERT_FALSE(fs::exists(root() / "photos")) << event_dump();
  }
};

// A download ended for good keeps nothing to continue from: its folder
// taken out of the selection, or the account signed out (UnlinkEx, which
// the client's sign-out calls before it quits), while its transfer hangs
// half-way. The block cache holds its side files until then.
class PlexaEndedDownloadTest : public PlexaCloudOpsTest {
 protected:
  std::string names() const {
    std::string all;
    for (const std::string& n : side_files())
      all += " " + n;
    return all;
  }
  std::vector<std::string> side_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e :
         fs::directory_iterator(root() / ".zembra.cache" / "l", ec))
      names.push_back(e.path().filename().string());
    return names;
  }
  // /photos/big.bin starts downloading and hangs (each answer stops after
  // 64 KiB).
  void start_hanging_download() {
    ASSERT_TRUE(
        cloud_ctl_.put_file("/photos/big.bin", random_bytes(8 << 20, 4)));
    ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/1.0/file"},)"
                              R"("action":"stall","after_bytes":65536,"times":0})"),
              0);
    ASSERT_NO_FATAL_FAILURE(start_engine());
    ASSERT_NO_FATAL_FAILURE(start_sync());
    ASSERT_TRUE(test_kit::eventually(
        [&] { return !side_files().empty(); }, kWaitMs))
        << event_dump() << "\n"
        << request_dump();
  }
};

TEST_F(PlexaEndedDownloadTest,
       AnExcludedFolderKeepsNoSideFilesOfItsDownload) {
  ASSERT_NO_FATAL_FAILURE(start_hanging_download());
  ASSERT_NO_FATAL_FAILURE(exclude_photos());
  EXPECT_TRUE(test_kit::eventually([&] { return side_files().empty(); },
                                   kWaitMs))
      << "left:" << names() << "\n"
      << event_dump();
  EXPECT_FALSE(fs::exists(root() / "photos" / "big.bin"));
}

TEST_F(PlexaEndedDownloadTest, ASignOutKeepsNoSideFilesOfADownload) {
  ASSERT_NO_FATAL_FAILURE(start_hanging_download());
  ASSERT_EQ(engine()->UnlinkEx(), S_OK);
  ASSERT_NO_FATAL_FAILURE(stop_engine());
  EXPECT_TRUE(side_files().empty()) << "left:" << names();
  EXPECT_FALSE(fs::exists(root() / "photos" / "big.bin"));
}

TEST_F(PlexaCloudOpsTest, ExcludedFolderLeavesAndComesBackByteForByte) {
  const std::string kept = random_bytes(3000, 1);
  const std::string p1 = random_bytes(5000, 2);
  const std::string p2 = random_bytes(70000, 3);
  ASSERT_TRUE(cloud_ctl_.put_file("/keep/a.bin", kept));
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/p1.bin", p1));
  ASSERT_TRUE(cloud_ctl_.put_file("/photos/sub/p2.bin", p2));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_FALSE(wait_for("OnIsSelSync(1)", mark).empty()) << event_dump();
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        return read(root() / "photos" / "sub" / "p2.bin") == p2 &&
               read(root() / "photos" / "p1.bin") == p1 &&
               read(root() / "keep" / "a.bin") == kept;
      },
      kWaitMs))
      << event_dump() << "\n"
      << request_dump();
  ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 0, ", mark).empty())
      << event_dump();

  ASSERT_NO_FATAL_FAILURE(exclude_photos());
  EXPECT_FALSE(fs::exists(root() / "photos")) << event_dump();
  EXPECT_EQ(read(root() / "keep" / "a.bin"), kept);
  EXPECT_EQ(engine()->IsSelSyncIgnored(w(root() / "photos").c_str(), 1),
            S_OK);

  // The cloud browser lists the excluded folder's content from the
  // journal, in two calls.
  const std::u16string photos = w(root() / "photos");
  uint32_t count = 0;
  ASSERT_EQ(engine()->GetCloudFileList(photos.c_str(), nullptr, 0, &count),
            S_OK);
  ASSERT_EQ(count, 2u);
  std::vector<cloud_item> rows(count);
  uint32_t copied = 0;
  ASSERT_EQ(engine()->GetCloudFileList(photos.c_str(), rows.data(), count,
                                       &copied),
            S_OK);
  ASSERT_EQ(copied, 2u);
  std::vector<std::u16string> names;
  for (const cloud_item& r : rows) {
    EXPECT_EQ(r.valid, 1u);
    EXPECT_EQ(std::u16string(r.parent_folder), u"/photos");
    names.push_back(r.name);
    if (std::u16string(r.name) == u"p1.bin") {
      EXPECT_EQ(r.is_directory, 0u);
      EXPECT_EQ(r.size, 5000);
    }
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"p1.bin", u"sub"}));

  // Its files downloaded into a folder of the user's choice.
  const fs::path target = root().parent_path() / "chosen";
  fs::create_directories(target);
  {
    const std::vector<std::u16string> paths{w(root() / "photos" / "p1.bin")};
    text_list list(paths);
    ASSERT_EQ(engine()->CacheCloudFiles(&list.view, w(target).c_str()), S_OK);
  }
  EXPECT_TRUE(test_kit::eventually(
      [&] { return read(target / "p1.bin") == p1; }, kWaitMs))
      << event_dump() << "\n"
      << request_dump();

  // Kept off this computer is not deleted: the cloud still holds it.
  EXPECT_EQ(cloud_ctl_.content("/photos/p1.bin"), p1);
  EXPECT_EQ(cloud_ctl_.content("/photos/sub/p2.bin"), p2);

  // Included again at once: the folder's tree is asked for and its files
  // come back.
  mark = events().count();
  {
    const std::vector<std::u16string> none;
    text_list list(none);
    ASSERT_EQ(engine()->SetSelSync(&list.view, 2), S_OK);
  }
  EXPECT_TRUE(test_kit::eventually(
      [&] {
        return read(root() / "photos" / "p1.bin") == p1 &&
               read(root() / "photos" / "sub" / "p2.bin") == p2;
      },
      kWaitMs))
      << event_dump() << "\n"
      << request_dump();
  EXPECT_EQ(engine()->IsSelSyncIgnored(w(root() / "photos").c_str(), 1),
            E_FAIL);
  EXPECT_EQ(cloud_ctl_.content("/photos/p1.bin"), p1);
  ASSERT_NO_FATAL_FAILURE(stop_engine());
}

// "Keep in the cloud only" of a synced folder (ConvertToCloudFile, the
// browser's command): its local copy leaves the disk at once while the
// cloud keeps every file (the removals are the exclusion's, not deletions);
// the browser lists it from the engine; the next start renames nothing
// aside and uploads no copy; "keep on this computer" (ConvertToSyncFile)
// brings its files back byte for byte.
TEST_F(PlexaCloudOpsTest, AFolderKeptInTheCloudOnlyLeavesTheDiskAndComesBack) {
  const std::string a = random_bytes(3000, 11);
  const std::string b = random_bytes(9000, 12);
  const std::string up = random_bytes(2500, 13);
  const std::string keep = random_bytes(1200, 14);
  ASSERT_TRUE(cloud_ctl_.put_file("/album/a.bin", a));
  ASSERT_TRUE(cloud_ctl_.put_file("/album/sub/b.bin", b));
  ASSERT_TRUE(cloud_ctl_.put_file("/keep.bin", keep));
  // One file of the folder comes from this computer (the journal took its
  // times from the disk, not from a download).
  fs::create_directories(root() / "album");
  std::ofstream(root() / "album" / "up.bin", std::ios::binary) << up;
  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        return read(root() / "album" / "sub" / "b.bin") == b &&
               read(root() / "album" / "a.bin") == a &&
               cloud_ctl_.content("/album/up.bin") == up;
      },
      kWaitMs))
      << event_dump() << "\n"
      << request_dump();
  ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 0, ", mark).empty())
      << event_dump();
  const auto before = cloud_ctl_.tree();

  {
    const std::vector<std::u16string> paths{w(root() / "album")};
    text_list list(paths);
    ASSERT_EQ(engine()->ConvertToCloudFile(&list.view, 0), S_OK);
  }
  ASSERT_TRUE(test_kit::eventually(
      [&] { return !fs::exists(root() / "album"); }, kWaitMs))
      << event_dump();
  EXPECT_EQ(read(root() / "keep.bin"), keep);
  EXPECT_EQ(engine()->IsSelSyncIgnored(w(root() / "album").c_str(), 1), S_OK);
  // The browser's listing of the sync folder holds it as a cloud folder.
  {
    const std::u16string top = w(root());
    uint32_t count = 0;
    ASSERT_EQ(engine()->GetCloudFileList(top.c_str(), nullptr, 0, &count),
              S_OK);
    std::vector<cloud_item> rows(count);
    uint32_t copied = 0;
    ASSERT_EQ(engine()->GetCloudFileList(top.c_str(), rows.data(), count,
                                         &copied),
              S_OK);
    int album = 0;
    for (uint32_t i = 0; i < copied; ++i)
      album += std::u16string(rows[i].name) == u"album" && rows[i].is_directory;
    EXPECT_EQ(album, 1);
  }
  // The engine settles (its watcher has seen the removals) and the cloud
  // keeps every file.
  mark = events().count();
  ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 0, ", mark).empty())
      << event_dump();
  EXPECT_EQ(cloud_ctl_.tree(), before) << request_dump();

  // The next start: nothing renamed aside, nothing uploaded beside it.
  ASSERT_NO_FATAL_FAILURE(stop_engine());
  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 0, ", mark).empty())
      << event_dump();
  std::vector<std::string> local_names;
  for (const auto& e : fs::directory_iterator(root()))
    local_names.push_back(e.path().filename().string());
  std::sort(local_names.begin(), local_names.end());
  EXPECT_EQ(local_names,
            (std::vector<std::string>{".zembra.cache", "keep.bin"}));
  EXPECT_EQ(cloud_ctl_.tree(), before) << request_dump();
  EXPECT_EQ(engine()->IsSelSyncIgnored(w(root() / "album").c_str(), 1), S_OK);

  // Kept on this computer again: every file comes back.
  {
    const std::vector<std::u16string> paths{w(root() / "album")};
    text_list list(paths);
    ASSERT_EQ(engine()->ConvertToSyncFile(&list.view, 0), S_OK);
  }
  EXPECT_TRUE(test_kit::eventually(
      [&] {
        return read(root() / "album" / "a.bin") == a &&
               read(root() / "album" / "sub" / "b.bin") == b &&
               read(root() / "album" / "up.bin") == up;
      },
      kWaitMs))
      << event_dump() << "\n"
      << request_dump();
  EXPECT_EQ(engine()->IsSelSyncIgnored(w(root() / "album").c_str(), 1),
            E_FAIL);
  EXPECT_EQ(cloud_ctl_.tree(), before) << request_dump();
  ASSERT_NO_FATAL_FAILURE(stop_engine());
}

// A folder kept off this computer, renamed from the cloud browser: the
// rename is reported once the cloud's change is applied, the folder stays
// kept off under its new name (the selection window shows it unselected),
// and a new cloud folder made from the browser is reported the same way.
TEST_F(PlexaCloudOpsTest, RenamedExcludedFolderStaysInTheCloud) {
  const std::string kept = random_bytes(3000, 4);
  const std::string p1 = random_bytes(5000, 5);
  ASSERT_NO_FATAL_FAILURE(synced_then_photos_excluded(kept, p1));

  size_t mark = events().count();
  ASSERT_EQ(engine()->RenameCloudFile(w(root() / "photos").c_str(), u"pics"),
            S_OK);
  EXPECT_FALSE(wait_for("OnRenameCloudFile(0)", mark).empty())
      << event_dump() << "\n"
      << request_dump();
  EXPECT_EQ(cloud_ctl_.content("/pics/p1.bin"), p1);
  EXPECT_EQ(engine()->IsSelSyncIgnored(w(root() / "pics").c_str(), 1), S_OK);

  // Later cloud changes arrive (a file another client put, a folder made
  // from the browser), the renamed folder does not.
  const std::string later = random_bytes(2000, 6);
  ASSERT_TRUE(cloud_ctl_.put_file("/keep/b.bin", later));
  mark = events().count();
  ASSERT_EQ(engine()->AddCloudDir(w(root() / "made").c_str()), S_OK);
  const std::string added = wait_for("OnAddCloudDir(", mark);
  EXPECT_EQ(added.substr(added.size() < 4 ? 0 : added.size() - 4), ", 0)")
      << added << "\n"
      << event_dump() << "\n"
      << request_dump();
  EXPECT_TRUE(cloud_ctl_.tree().count("/made"));
  EXPECT_TRUE(test_kit::eventually(
      [&] {
        return read(root() / "keep" / "b.bin") == later &&
               fs::is_directory(root() / "made");
      },
      kWaitMs))
      << event_dump() << "\n"
      << request_dump();
  EXPECT_FALSE(fs::exists(root() / "pics"));
  EXPECT_FALSE(fs::exists(root() / "photos"));

  // The selection window's tree from the journal: the renamed folder is
  // there, not selected.
  mark = events().count();
  ASSERT_EQ(engine()->GetSelSyncList(2), S_OK);
  const std::string tree = wait_for("OnGetSelSyncList(", mark);
  EXPECT_NE(tree.find(" keep 1"), std::string::npos) << tree;
  EXPECT_NE(tree.find(" pics 0"), std::string::npos) << tree;
  ASSERT_NO_FATAL_FAILURE(stop_engine());
}

// A new cloud file made from the cloud browser in a folder kept off this
// computer reaches the cloud by its content id alone (nothing is written
// locally). Paths outside the sync folder, or naming an item the engine
// knows, add nothing.
TEST_F(PlexaCloudOpsTest, NewCloudFileInAnExcludedFolderReachesTheCloud) {
  const std::string kept = random_bytes(3000, 7);
  const std::string p1 = random_bytes(5000, 8);
  ASSERT_NO_FATAL_FAILURE(synced_then_photos_excluded(kept, p1));

  // Refused on the sync thread in turn, before the good one below.
  const std::u16string refused[] = {
      w(root().parent_path() / "outside.txt"),
      w(root()) + u"/../escape.txt",
      w(root()) + u"/photos/../../escape2.txt",
      w(root() / "photos" / "p1.bin"),
  };
  for (const std::u16string& path : refused)
    EXPECT_EQ(engine()->AddCloudFile(path.c_str(), 0), S_OK);
  ASSERT_EQ(
      engine()->AddCloudFile(w(root() / "photos" / "new.txt").c_str(), 0),
      S_OK);
  EXPECT_TRUE(test_kit::eventually(
      [&] { return cloud_ctl_.content("/photos/new.txt") == std::string(); },
      kWaitMs))
      << event_dump() << "\n"
      << request_dump();

  EXPECT_EQ(cloud_ctl_.content("/photos/p1.bin"), p1);
  for (const auto& [path, item] : cloud_ctl_.tree())
    EXPECT_EQ(path.find("escape"), std::string::npos) << path;
  EXPECT_FALSE(cloud_ctl_.content("/outside.txt").has_value());
  EXPECT_FALSE(fs::exists(root() / "photos"));
  EXPECT_FALSE(fs::exists(root().parent_path() / "escape.txt"));
  ASSERT_NO_FATAL_FAILURE(stop_engine());
}

}  // namespace

}  // namespace engine
