// Checking and unpacking update packages on temporary folders, with zip
// archives the tests make: the digest must match exactly before anything is
// unpacked, and no entry may write outside the destination.
#include "update/package_install.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"
#include "update/test/zip_fixture.h"

namespace zembra_update {

namespace {

namespace fs = std::filesystem;
using update_test::make_zip;
using update_test::md5_hex;
using update_test::zip_entry;

// Every path under `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The listed package size the tests unpack under: ample for their archives.
constexpr uint64_t kListedSize = 1 << 20;
// The ceiling the install step takes from the settings by default.
constexpr uint64_t kCeiling = kDefaultUnpackCeilingMib << 20;

class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_test_folder();
    dest_ = root_ / "base" / "2.1.9";
    fs::create_directories(dest_);
    package_ = dest_ / "zembra_upgrade.zip";
  }
  void put(const std::string& bytes) {
    ASSERT_TRUE(platform::write_file_atomic(package_.string(), bytes));
  }
  // Verifies against `md5` and, when that passes, unpacks.
  bool install(const std::string& md5, std::vector<std::string>* paths) {
    package_file file(package_.string());
    return verify_package(file, md5) &&
           unzip_package(file, dest_.string(), kListedSize, kCeiling, paths);
  }
  bool unzip(std::vector<std::string>* paths) {
    package_file file(package_.string());
    return unzip_package(file, dest_.string(), kListedSize, kCeiling, paths);
  }

  fs::path root_, dest_, package_;
};

TEST_F(PackageInstall, FolderThenFileGivesTheFolderFirst) {
  const std::string zip =
      make_zip({{"app/", ""}, {"app/setup.exe", "MZ installer"}});
  put(zip);
  std::vector<std::string> paths;
  ASSERT_TRUE(install(md5_hex(zip), &paths));
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], (dest_ / "app").string());
  EXPECT_EQ(paths[1], (dest_ / "app" / "setup.exe").string());
  std::string bytes;
  ASSERT_TRUE(platform::read_whole_file(paths[1], &bytes));
  EXPECT_EQ(bytes, "MZ installer");
  struct stat st;
  ASSERT_EQ(::stat(paths[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(paths[1].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PackageInstall, DigestRefusalsUnpackNothing) {
  const std::string zip = make_zip({{"setup.exe", "installer bytes"}});
  std::string upper = md5_hex(zip);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct row {
    const char* name;
    std::string bytes;  // the package; none written when "-"
    std::string md5;
  } rows[] = {
      {"another digest", zip, md5_hex("other")},
      {"upper-case digest", zip, upper},
      {"digest with a blank", zip, md5_hex(zip) + " "},
      {"empty package", "", md5_hex("")},
      {"no package", "-", md5_hex(zip)},
  };
  for (const row& r : rows) {
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    if (r.bytes != "-")
      put(r.bytes);
    std::vector<std::string> paths;
    EXPECT_FALSE(install(r.md5, &paths)) << r.name;
    EXPECT_TRUE(paths.empty()) << r.name;
    EXPECT_FALSE(fs::exists(dest_ / "setup.exe")) << r.name;
  }
}

TEST_F(PackageInstall, HostileNamesWriteNothingOutside) {
  const std::string long_name(300, 'n');
  struct row {
    const char* name;
    std::string entry;
    std::string patch_from, patch_to;  // a patch of the archive's bytes
  } rows[] = {
      {"parent", "../x", "", ""},
      {"absolute", "/etc/x", "", ""},
      {"parent later", "a/../../x", "", ""},
      {"parent with blanks", "a/ .. /x", "", ""},
      {"backslash", "a\\x", "", ""},
      {"backslash parent", "..\\x", "", ""},
      {"NUL", "okNUL_HEREx", "NUL_HERE", std::string("\0UL_HERE", 8)},
      {"over-long", long_name, "", ""},
      {"only blanks", "  /  ", "", ""},
  };
  for (const row& r : rows) {
    fs::remove_all(root_ / "base");
    fs::create_directories(dest_);
    std::string zip = make_zip({{"first.txt", "fine"}, {r.entry, "escaped"}});
    if (!r.patch_from.empty()) {
      ASSERT_EQ(update_test::replace_bytes(&zip, r.patch_from, r.patch_to), 2u)
          << r.name;
    }
    put(zip);
    std::vector<std::string> paths;
    EXPECT_FALSE(unzip(&paths)) << r.name;
    // The entry before the bad one stays, nothing else exists anywhere.
    EXPECT_EQ(tree(root_), (std::vector<std::string>{
                               "base", "base/2.1.9", "base/2.1.9/first.txt",
                               "base/2.1.9/zembra_upgrade.zip"}))
        << r.name;
    EXPECT_FALSE(fs::exists("/etc/x"));
  }
}

TEST_F(PackageInstall, LinksInTheDestinationAreNotFollowed) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, dest_ / "app");
  fs::create_symlink(outside / "file", dest_ / "setup.exe");
  for (const char* entry : {"app/x", "app/sub/", "setup.exe"}) {
    put(make_zip({{entry, "data"}}));
    std::vector<std::string> paths;
    EXPECT_FALSE(unzip(&paths)) << entry;
    EXPECT_TRUE(fs::is_empty(outside)) << entry;
  }
}

// A hard link planted in the destination under an entry's name: the entry
// replaces the name, and the file the link shares stays as it was.
TEST_F(PackageInstall, AHardLinkInTheDestinationIsReplacedNotWrittenThrough) {
  const fs::path outside = root_ / "outside";
  ASSERT_TRUE(platform::write_file_atomic(outside.string(), "precious", 0644));
  fs::create_hard_link(outside, dest_ / "setup.exe");
  put(make_zip({{"setup.exe", "new"}}));
  std::vector<std::string> paths;
  ASSERT_TRUE(unzip(&paths));
  std::string bytes;
  ASSERT_TRUE(platform::read_whole_file(outside.string(), &bytes));
  EXPECT_EQ(bytes, "precious");
  struct stat st;
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_TRUE(platform::read_whole_file((dest_ / "setup.exe").string(), &bytes));
  EXPECT_EQ(bytes, "new");
  // No temporary name is left beside the entry.
  EXPECT_EQ(tree(dest_),
            (std::vector<std::string>{"setup.exe", "zembra_upgrade.zip"}));
}

// Names of the longest a folder holds (255 bytes) unpack: the temporary
// name the data is written under fits beside them. (An entry's whole name
// is at most 255 bytes too, so the one in a folder is shorter.)
TEST_F(PackageInstall, EntriesWithTheLongestNamesUnpack) {
  const std::string name(255, 'n');
  const std::string inner(253, 'm');
  put(make_zip({{name, "a"}, {"s/" + inner, "b"}}));
  std::vector<std::string> paths;
  ASSERT_TRUE(unzip(&paths));
  std::string bytes;
  ASSERT_TRUE(platform::read_whole_file((dest_ / name).string(), &bytes));
  EXPECT_EQ(bytes, "a");
  ASSERT_TRUE(
      platform::read_whole_file((dest_ / "s" / inner).string(), &bytes));
  EXPECT_EQ(bytes, "b");
  EXPECT_EQ(tree(dest_), (std::vector<std::string>{
                             name, "s", "s/" + inner, "zembra_upgrade.zip"}));
}

// An entry named as the package (in any spelling the names allow) fails
// and leaves the package as it was, whatever the entries before it did.
TEST_F(PackageInstall, AnEntryNeverReplacesThePackage) {
  for (const char* entry :
       {"zembra_upgrade.zip", "./zembra_upgrade.zip", " zembra_upgrade.zip "}) {
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    const std::string zip =
        make_zip({{"setup.exe", "x"}, {entry, "not the package"}});
    put(zip);
    std::vector<std::string> paths;
    EXPECT_FALSE(unzip(&paths)) << entry;
    std::string bytes;
    ASSERT_TRUE(platform::read_whole_file(package_.string(), &bytes));
    EXPECT_EQ(bytes, zip) << entry;
    EXPECT_EQ(tree(dest_),
              (std::vector<std::string>{"setup.exe", "zembra_upgrade.zip"}))
        << entry;
  }
}

// What the entries declare is bounded before anything is written: by a
// multiple of the package's listed size, by the ceiling whatever the list
// says, and by the free space of the destination's file system.
TEST_F(PackageInstall, UnpackedBytesAreBoundedBeforeWriting) {
  const std::string zeros(1 << 20, '\0');  // deflates to about a kilobyte
  const std::string bomb = make_zip({{"a.bin", "small"}, {"b.bin", zeros}});
  // 256 stored entries each declaring 4 GiB - 1 (near the most a zip32
  // header holds): a terabyte in all, more than any disk of the test's; the
  // free space check refuses it before any data is read.
  std::vector<zip_entry> many;
  for (int i = 0; i < 256; ++i)
    many.push_back({std::string("f").append(std::to_string(i)).append(".bin"),
                    "0123456789", true});
  std::string huge = make_zip(many);
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(update_test::set_declared_size(
        &huge, std::string("f").append(std::to_string(i)).append(".bin"),
        0xFFFFFFFEu));
  // One entry declaring the default ceiling and a byte more, under a list
  // whose size would allow 16 times that: refused before the free space is
  // asked (the test's disk may well hold it).
  std::string over_ceiling = make_zip({{"a.bin", "0123456789", true}});
  ASSERT_TRUE(update_test::set_declared_size(&over_ceiling, "a.bin",
                                             uint32_t{kCeiling + 1}));
  struct row {
    const char* name;
    std::string zip;
    uint64_t listed_size;
    uint64_t ceiling;
    bool ok;
  } rows[] = {
      {"within its listed size's multiple", bomb,
       (uint64_t{1} << 20) / kMaxUnpackFactor + 6, kCeiling, true},
      {"past its listed size's multiple", bomb, bomb.size(), kCeiling, false},
      {"past the ceiling", bomb, uint64_t{1} << 30, (uint64_t{1} << 20) + 4,
       false},
      {"within the ceiling", bomb, uint64_t{1} << 30, (uint64_t{1} << 20) + 5,
       true},
      {"past the default ceiling, a list allowing it", over_ceiling,
       kCeiling, kCeiling, false},
      {"more than the disk holds", huge, uint64_t{1} << 40, kCeiling, false},
  };
  for (const row& r : rows) {
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    put(r.zip);
    package_file file(package_.string());
    std::vector<std::string> paths;
    EXPECT_EQ(
        unzip_package(file, dest_.string(), r.listed_size, r.ceiling, &paths),
        r.ok)
        << r.name;
    if (!r.ok) {
      EXPECT_TRUE(paths.empty()) << r.name;
      EXPECT_EQ(tree(dest_), std::vector<std::string>{"zembra_upgrade.zip"})
          << r.name;  // nothing written
    }
  }
}

TEST_F(PackageInstall, BrokenArchivesFail) {
  // Stored entries keep their data as it is, so a byte of it can be changed.
  std::string crc = make_zip({{"a.bin", "payload-data", true}});
  ASSERT_EQ(update_test::replace_bytes(&crc, "payload-data", "payload-dbta"),
            1u);
  std::string longer = make_zip({{"a.bin", "0123456789", true}});
  ASSERT_TRUE(update_test::set_declared_size(&longer, "a.bin", 5));
  std::string deflated_longer = make_zip({{"a.bin", std::string(20000, 'z')}});
  ASSERT_TRUE(update_test::set_declared_size(&deflated_longer, "a.bin", 100));
  struct row {
    const char* name;
    std::string zip;
    bool ok;
    size_t paths;
  } rows[] = {
      {"CRC mismatch", crc, false, 0},
      {"stored entry longer than declared", longer, false, 0},
      {"deflated entry longer than declared", deflated_longer, false, 0},
      {"not a zip", "PK but not a zip at all", false, 0},
      // minizip opens no archive made of its end record alone; after a
      // prefix (as a self-extracting archive has) it finds no entry.
      {"no entries", make_zip({}), false, 0},
      {"no entries after a prefix", "MZ.." + make_zip({}), true, 0},
      {"truncated", make_zip({{"a.bin", std::string(5000, 'q')}}).substr(0, 40),
       false, 0},
  };
  for (const row& r : rows) {
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    put(r.zip);
    std::vector<std::string> paths;
    EXPECT_EQ(unzip(&paths), r.ok) << r.name;
    EXPECT_EQ(paths.size(), r.paths) << r.name;
    std::string written;
    if (platform::read_whole_file((dest_ / "a.bin").string(), &written)) {
      EXPECT_LE(written.size(), 100u) << r.name;  // never past the size
    }
  }
}

TEST_F(PackageInstall, OverwritesAnEarlierUnpacking) {
  put(make_zip({{"setup.exe", "old and longer"}}));
  std::vector<std::string> paths;
  ASSERT_TRUE(unzip(&paths));
  put(make_zip({{"setup.exe", "new"}}));
  paths.clear();
  ASSERT_TRUE(unzip(&paths));
  std::string bytes;
  ASSERT_TRUE(
      platform::read_whole_file((dest_ / "setup.exe").string(), &bytes));
  EXPECT_EQ(bytes, "new");
}

TEST(EntryNames, SplitTable) {
  struct row {
    const char* name;
    bool ok;
    bool folder;
    std::vector<std::string> parts;
  } rows[] = {
      {"app/", true, true, {"app"}},
      {"app/setup.exe", true, false, {"app", "setup.exe"}},
      {" app / setup.exe ", true, false, {"app", "setup.exe"}},
      {"a//b", true, false, {"a", "b"}},
      {"./a", true, false, {"a"}},
      {"a/..b", true, false, {"a", "..b"}},
      {"..", false, false, {}},
      {"a/..", false, false, {}},
      {"/a", false, false, {}},
      {"a\\b", false, false, {}},
      {"", false, false, {}},
      {"./", false, true, {}},
  };
  for (const row& r : rows) {
    std::vector<std::string> parts;
    bool folder = false;
    EXPECT_EQ(split_entry_name(r.name, &parts, &folder), r.ok) << r.name;
    if (r.ok) {
      EXPECT_EQ(parts, r.parts) << r.name;
      EXPECT_EQ(folder, r.folder) << r.name;
    }
  }
}

}  // namespace

}  // namespace zembra_update
