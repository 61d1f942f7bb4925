#include "common/utils/app_path.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/module/module.h"

namespace {

mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return 0;
  return st.st_mode & 07777;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Each test works below a fresh folder inside the private HOME the test runner
// gives the program; XDG_CONFIG_HOME and XDG_DATA_HOME are the runner's
// private folders too.
class AppPath : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = ::getenv("HOME");
    ASSERT_TRUE(home && home[0] == '/');
    // One folder per test, so that tests may run side by side.
    root_ = std::string(home) + "/app_path_test/" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    wipe(root_);
    ASSERT_TRUE(create_dir_tree(root_ + "/", false));
  }
  static void wipe(const std::string& path) {
    // Read-only files left by a test must not stop the next one.
    std::string cmd =
        "chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    ASSERT_EQ(0, ::system(cmd.c_str()));
  }
  std::string root_;
};

TEST_F(AppPath, ProgramAndModulePaths) {
  const std::string exe = get_exe_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.substr(0, exe.rfind('/') + 1), get_exe_dir());
  EXPECT_EQ('/', get_exe_dir().back());
  // Linked into the program itself, the shared code finds the program.
  EXPECT_EQ(exe, get_module_path());
  EXPECT_EQ("common_app_path_test", get_module_file_name());
  EXPECT_EQ(get_exe_dir(), get_module_dir());
}

TEST_F(AppPath, ModulePathInsideASharedObject) {
  // The probe is built beside this test; the build gives its path.
  const std::string path = ZEMBRA_APP_PATH_PROBE;
  platform::module_handle m = platform::load_module(path);
  ASSERT_NE(nullptr, m) << platform::last_module_error();
  auto probe = reinterpret_cast<bool (*)(char*, size_t)>(
      platform::module_symbol(m, "app_path_probe_module_path"));
  ASSERT_NE(nullptr, probe);
  char found[4096];
  ASSERT_TRUE(probe(found, sizeof(found)));
  char real[PATH_MAX];
  ASSERT_NE(nullptr, ::realpath(path.c_str(), real));
  char real_found[PATH_MAX];
  ASSERT_NE(nullptr, ::realpath(found, real_found));
  EXPECT_STREQ(real, real_found);
  // The module carries the build's version like every binary using the
  // shared code.
  EXPECT_EQ(ZEMBRA_VERSION_TEXT, make_version_string(path));
  platform::free_module(m);
}

TEST_F(AppPath, ProductFoldersUnderTheUsersFolders) {
  const char* config = ::getenv("XDG_CONFIG_HOME");
  const char* data = ::getenv("XDG_DATA_HOME");
  const std::string old_config = config ? config : "",
                    old_data = data ? data : "";
  // Fresh bases, missing at first, so that the base itself is created too.
  const std::string cbase = root_ + "/config", dbase = root_ + "/data";
  ::setenv("XDG_CONFIG_HOME", cbase.c_str(), 1);
  ::setenv("XDG_DATA_HOME", dbase.c_str(), 1);

  struct Case {
    std::string path;
    std::string expected;
    std::vector<std::string> created;
  };
  // Asking without the create flag names the folder and creates nothing.
  EXPECT_EQ(cbase + "/Zembra Network/Zembra/", get_app_data_dir(false, false));
  EXPECT_FALSE(exists(cbase));
  const Case cases[] = {
      {get_app_data_dir(true, false),
       cbase + "/Zembra Network/Zembra/",
       {cbase, cbase + "/Zembra Network", cbase + "/Zembra Network/Zembra"}},
      {get_marvost_app_data_dir(true, false),
       cbase + "/Marvost Network/Marvost/",
       {cbase + "/Marvost Network", cbase + "/Marvost Network/Marvost"}},
      {get_app_data_dir(true, true),
       dbase + "/Zembra Network/Zembra/",
       {dbase, dbase + "/Zembra Network", dbase + "/Zembra Network/Zembra"}},
      {get_marvost_app_data_dir(true, true),
       dbase + "/Marvost Network/Marvost/",
       {dbase + "/Marvost Network/Marvost"}},
      {get_profile_dir(true), dbase + "/Profile/", {dbase + "/Profile"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, c.path);
    for (const auto& dir : c.created) {
      EXPECT_TRUE(is_dir(dir)) << dir;
      EXPECT_EQ(0700u, mode_of(dir)) << dir;
    }
  }
  auto restore = [](const char* name, bool was_set, const std::string& v) {
    if (was_set)
      ::setenv(name, v.c_str(), 1);
    else
      ::unsetenv(name);
  };
  restore("XDG_CONFIG_HOME", config != nullptr, old_config);
  restore("XDG_DATA_HOME", data != nullptr, old_data);
}

TEST_F(AppPath, CreateDirTree) {
  std::ofstream(root_ + "/file") << "x";
  struct Case {
    std::string path;
    bool grant;
    bool ok;
    std::vector<std::string> dirs;     // folders there afterwards
    std::vector<std::string> missing;  // names not created
  };
  const std::string r = root_;
  const Case cases[] = {
      {r + "/a/b/", true, true, {r + "/a", r + "/a/b"}, {}},
      {r + "/a/b/", false, true, {r + "/a/b"}, {}},  // already there
      {r + "/c/d/", false, true, {r + "/c", r + "/c/d"}, {}},
      {r + "/e/f", false, true, {r + "/e", r + "/e/f"}, {}},
      // With the grant, a path not ending in '/' leaves its last folder
      // uncreated, so the grant fails.
      {r + "/g/h", true, false, {r + "/g"}, {r + "/g/h"}},
      // A file in the way is no folder.
      {r + "/file/sub/", false, false, {}, {r + "/file/sub"}},
      {r + "/file/", true, false, {}, {}},
      {"nofolder", true, false, {}, {r + "/nofolder"}},
  };
  ASSERT_EQ(0, ::chdir(r.c_str()));
  for (const auto& c : cases) {
    EXPECT_EQ(c.ok, create_dir_tree(c.path, c.grant))
        << c.path << " grant " << c.grant;
    for (const auto& d : c.dirs) {
      EXPECT_TRUE(is_dir(d)) << d;
      EXPECT_EQ(0700u, mode_of(d)) << d;
    }
    for (const auto& m : c.missing)
      EXPECT_FALSE(exists(m)) << m;
  }
  // Without the grant, a text without '/' is one folder in the current one.
  EXPECT_TRUE(create_dir_tree("plain", false));
  EXPECT_TRUE(is_dir(r + "/plain"));
  EXPECT_TRUE(create_dir_tree_w(
      u"" + std::u16string(r.begin(), r.end()) + u"/\u00fc/", true));
  EXPECT_TRUE(is_dir(r + "/\xC3\xBC"));
  ASSERT_EQ(0, ::chdir("/"));
}

TEST_F(AppPath, RemovesTreesWithoutFollowingLinks) {
  const std::string tree = root_ + "/tree", outside = root_ + "/outside";
  ASSERT_TRUE(create_dir_tree(tree + "/x/y/", false));
  ASSERT_TRUE(create_dir_tree(outside + "/", false));
  std::ofstream(tree + "/top.txt") << "1";
  std::ofstream(tree + "/x/y/deep.txt") << "2";
  std::ofstream(outside + "/keep.txt") << "3";
  ASSERT_EQ(0, ::symlink(outside.c_str(), (tree + "/x/link").c_str()));

  EXPECT_TRUE(delete_dir_contents(tree));
  EXPECT_TRUE(is_dir(tree));
  EXPECT_FALSE(exists(tree + "/x"));
  EXPECT_FALSE(exists(tree + "/top.txt"));
  // The link went, what it pointed at stayed.
  EXPECT_TRUE(exists(outside + "/keep.txt"));

  EXPECT_TRUE(remove_dir_tree_w(std::u16string(tree.begin(), tree.end())));
  EXPECT_FALSE(exists(tree));
  // Nothing to list: emptying succeeds, removing the folder does not.
  EXPECT_TRUE(delete_dir_contents(tree));
  EXPECT_FALSE(remove_dir_tree(tree));
}

// A path that is itself a link to a folder: emptying is refused, removing
// takes the link alone; what it points to is left whole either way.
TEST_F(AppPath, LinkGivenAsTheTreeLeavesItsTargetAlone) {
  const std::string target = root_ + "/target", link = root_ + "/link";
  ASSERT_TRUE(create_dir_tree(target + "/sub/", false));
  std::ofstream(target + "/keep.txt") << "1";
  std::ofstream(target + "/sub/keep.txt") << "2";
  struct {
    const char* given;  // the link's path as the caller writes it
    bool remove;        // remove_dir_tree, else delete_dir_contents
    bool result;
    bool link_stays;
  } cases[] = {
      {"", false, false, true},
      {"/", false, false, true},
      {"", true, true, false},
      {"/", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remove ? "remove " : "empty ") + "link" +
                 c.given);
    if (!exists(link)) {
      ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    }
    const std::string path = link + c.given;
    EXPECT_EQ(c.result,
              c.remove ? remove_dir_tree(path) : delete_dir_contents(path));
    EXPECT_EQ(c.link_stays, exists(link));
    EXPECT_TRUE(exists(target + "/keep.txt"));
    EXPECT_TRUE(exists(target + "/sub/keep.txt"));
  }
}

TEST_F(AppPath, ReadOnlyFileStopsRemoval) {
  const std::string tree = root_ + "/ro";
  ASSERT_TRUE(create_dir_tree(tree + "/", false));
  std::ofstream(tree + "/locked") << "x";
  ASSERT_EQ(0, ::chmod((tree + "/locked").c_str(), 0400));
  EXPECT_FALSE(delete_dir_contents(tree));
  EXPECT_TRUE(exists(tree + "/locked"));
  EXPECT_FALSE(remove_dir_tree(tree));
  EXPECT_TRUE(is_dir(tree));
}

TEST_F(AppPath, GrantKeepsToTheOwner) {
  const std::string dir = root_ + "/shared", file = root_ + "/db";
  ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
  ASSERT_EQ(0, ::chmod(dir.c_str(), 0777));
  std::ofstream(file) << "x";
  ASSERT_EQ(0, ::chmod(file.c_str(), 0666));
  for (int round = 0; round < 2; ++round) {  // twice gives the same result
    EXPECT_TRUE(grant_users_full_access(dir));
    EXPECT_TRUE(
        grant_users_full_access_w(std::u16string(file.begin(), file.end())));
    EXPECT_EQ(0700u, mode_of(dir));
    EXPECT_EQ(0600u, mode_of(file));
  }
  EXPECT_FALSE(grant_users_full_access(root_ + "/missing"));
}

TEST_F(AppPath, ParentPath) {
  struct Case {
    const char* path;
    const char* parent;
  };
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b"}, {"/a/b/", "/a/b"}, {"/a", ""},
      {"name", "name"},       {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.parent, get_parent_path(c.path)) << c.path;
    std::string p(c.path);
    std::string parent(c.parent);
    EXPECT_EQ(std::u16string(parent.begin(), parent.end()),
              get_parent_path_w(std::u16string(p.begin(), p.end())));
  }
}

TEST_F(AppPath, FileVersions) {
  uint16_t parts[4] = {9, 9, 9, 9};
  // This program uses the path functions, so it carries the version.
  const std::string exe = get_exe_path();
  ASSERT_TRUE(
      get_file_version(exe, &parts[0], &parts[1], &parts[2], &parts[3]));
  EXPECT_EQ(ZEMBRA_VERSION_TEXT,
            std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                std::to_string(parts[2]) + "." + std::to_string(parts[3]));
  EXPECT_EQ(ZEMBRA_VERSION_TEXT, make_version_string(exe));
  // The host library is not loaded here: the program's version stands in.
  EXPECT_EQ(ZEMBRA_VERSION_TEXT, get_surfload_version());

  const std::string text = root_ + "/plain.txt";
  std::ofstream(text) << "no version here";
  uint16_t untouched[4] = {1, 2, 3, 4};
  EXPECT_FALSE(get_file_version(text, &untouched[0], &untouched[1],
                                &untouched[2], &untouched[3]));
  EXPECT_EQ(1, untouched[0]);
  EXPECT_EQ("", make_version_string(text));
  EXPECT_EQ("", make_version_string(root_ + "/missing"));
}

}  // namespace
