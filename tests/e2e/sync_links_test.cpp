// What the engine must never do to a user's data, end to end: write,
// rename or delete anything outside the sync folder through a link in it,
// upload what a link points to or what a FIFO or a device gives, or turn a
// file that already holds the cloud's content into a conflict copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "tests/e2e/sync_fixture.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

// Every file under `folder` with its bytes, links and all.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = fs::relative(it->path(), folder).generic_string();
    if (it->is_symlink(ec)) {
      out[name] = "-> " + fs::read_symlink(it->path(), ec).string();
    } else if (it->is_directory(ec)) {
      out[name + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[name] = std::string((std::istreambuf_iterator<char>(in)), {});
    }
  }
  return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SyncSafetyTest : public sync_fixture {
 protected:
  fs::path outside() const { return root().parent_path() / "outside"; }

  // Waits until the status reports items the engine holds back ("cannot
  // sync"), after event `from`.
  bool wait_held(size_t from) {
    return !host_->events()
                .wait_for("OnSyncStatusChanged(0, 2, ", from, kWaitMs)
                .empty();
  }
};

// A folder of the sync folder that is a link to a folder outside it: the
// cloud's files under it are held, never written there, and nothing there is
// renamed, replaced or uploaded. Links to files, a link to /dev/zero, a FIFO
// and a device node are not synced either, while a plain file beside them
// is.
TEST_F(SyncSafetyTest, LinksAndSpecialFilesAreNeitherFollowedNorSynced) {
  write_file(outside() / "user.txt", "the user's own text");
  write_file(outside() / "b.bin", "an outside file");
  write_file(outside() / "secret.txt", "never uploaded");
  fs::create_directory_symlink(outside(), root() / "a");
  fs::create_symlink(outside() / "secret.txt", root() / "l.txt");
  fs::create_symlink("/dev/zero", root() / "zero");
  ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0644), 0);
  // Only root may make a device node; the rest of the test stands without.
  const bool device = ::mknod((root() / "null-dev").c_str(), S_IFCHR | 0644,
                              makedev(1, 3)) == 0;
  const auto before = snapshot(outside());

  // Small files (fetched in batches), a larger one fetched alone, and one in
  // a folder below the link.
  std::map<std::string, std::string> held;
  for (int i = 0; i < 8; ++i)
    held["/a/f" + std::to_string(i) + ".bin"] = random_bytes(100 + i);
  held["/a/user.txt"] = random_bytes(50);
  held["/a/b.bin"] = random_bytes(60);
  held["/a/big.bin"] = random_bytes(300000);
  held["/a/sub/c.bin"] = random_bytes(70);
  held["/a/empty.bin"] = "";
  for (const auto& [path, bytes] : held)
    ASSERT_TRUE(put_cloud_file(path, bytes)) << path;
  const std::string plain = random_bytes(2000);
  ASSERT_TRUE(put_cloud_file("/plain.bin", plain));
  write_local("/up.txt", "uploaded");

  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        return read_local("/plain.bin") == plain &&
               cloud_content("/up.txt") == "uploaded";
      },
      "the plain files synced"));
  EXPECT_TRUE(wait_held(mark)) << event_dump();

  EXPECT_EQ(snapshot(outside()), before)
      << "nothing outside the sync folder changed";
  const tree_map cloud = cloud_tree();
  for (const char* name : {"/l.txt", "/zero", "/fifo", "/null-dev"})
    EXPECT_EQ(cloud.count(name), 0u) << name << " is not synced";
  for (const auto& [path, bytes] : held)
    EXPECT_EQ(cloud_content(path), bytes) << path << " kept in the cloud";
  EXPECT_TRUE(fs::is_symlink(root() / "a"));
  EXPECT_TRUE(fs::is_symlink(root() / "l.txt"));
  EXPECT_TRUE(fs::is_fifo(root() / "fifo"));
  if (device) {
    EXPECT_TRUE(fs::is_character_file(root() / "null-dev"));
  }

  // A restart scans again: still nothing of them goes up or out. (The items
  // held before the restart are recorded as failed downloads and need not
  // be queued again, so the status may settle either way.)
  stop_engine();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t again = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  EXPECT_FALSE(
      host_->events()
          .wait_for_line(
              [](const std::string& line) {
                return line.rfind("OnSyncStatusChanged(0, 0, ", 0) == 0 ||
                       line.rfind("OnSyncStatusChanged(0, 2, ", 0) == 0;
              },
              again, kWaitMs)
          .empty())
      << event_dump();
  EXPECT_EQ(snapshot(outside()), before);
  for (const char* name : {"/l.txt", "/zero", "/fifo", "/null-dev"})
    EXPECT_EQ(cloud_tree().count(name), 0u) << name << " is not synced";
}

// A synced folder the user replaced by a link to another folder holding a
// file of the same name: the cloud's new version of that file neither
// replaces nor deletes the outside one.
TEST_F(SyncSafetyTest, ACloudChangeBehindALinkLeavesTheOutsideFileAlone) {
  write_local("/a/x.txt", "first version");
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(
      wait_until([&] { return cloud_content("/a/x.txt") == "first version"; },
                 "the first sync"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  stop_engine();

  fs::remove_all(root() / "a");
  write_file(outside() / "x.txt", "first version");
  fs::create_directory_symlink(outside(), root() / "a");
  const auto before = snapshot(outside());
  const std::string theirs = random_bytes(3000);
  ASSERT_TRUE(put_cloud_file("/a/x.txt", theirs));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  EXPECT_TRUE(wait_held(mark)) << event_dump();
  EXPECT_EQ(snapshot(outside()), before);
  EXPECT_EQ(cloud_content("/a/x.txt"), theirs);
}

// Files that are in the folder with the cloud's content before the engine
// ever recorded them (a download cut off by a crash before its record, or
// the same files copied in by hand) are taken as synced: no conflict copy,
// nothing uploaded twice.
TEST_F(SyncSafetyTest, AnUnrecordedFileWithTheCloudsContentIsAdopted) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 30; ++i)
    files["/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin"] =
        random_bytes(20 + 97 * i);
  files["/big/a.bin"] = random_bytes(400000);
  files["/big/b.bin"] = random_bytes(20000);
  for (const auto& [path, bytes] : files) {
    ASSERT_TRUE(put_cloud_file(path, bytes)) << path;
    write_local(path, bytes);
  }
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  // Whichever comes first, the scan's upload or the cloud's listing, the
  // status settles: a file adopted while its upload waited for the commit
  // ends that upload too.
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  const tree_map folder = local_tree(), cloud = cloud_tree();
  std::map<std::string, size_t> folder_files, cloud_files;
  for (const auto& [path, item] : folder)
    if (!item.is_dir)
      folder_files[path] = item.size;
  for (const auto& [path, item] : cloud)
    if (!item.is_dir)
      cloud_files[path] = item.size;
  EXPECT_EQ(folder_files.size(), files.size()) << "no conflict copies";
  EXPECT_EQ(cloud_files.size(), files.size()) << "no conflict copies";
  for (const auto& [path, bytes] : files) {
    EXPECT_EQ(read_local(path), bytes) << path;
    EXPECT_EQ(cloud_content(path), bytes) << path;
  }
}

}  // namespace

}  // namespace e2e
