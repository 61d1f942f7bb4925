/*
 * Tests the folder functions against real files and a controlled environment. The fixture builds a
 * new folder below HOME before each test body runs, so tests that later change HOME still have a
 * valid root_. Variables are changed through env_, which puts the old values back when the fixture
 * is destroyed. The lookup tests compare path strings and need no such folders to exist, while the
 * tests of modes, listing and links create objects under root_ and check what the calls report or
 * leave behind.
 */
#include "platform/fs/folders.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Sets or clears environment variables for one test and restores them.
class env_override {
 public:
  // A null value clears the variable. Only the first call for a name saves the old value, so a
  // loop that sets the same name for each case does not overwrite the original with its own.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = ::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Runs also when a failed ASSERT leaves the test early, so later tests in the same process see
  // the original environment.
  ~env_override() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // nullopt marks a variable that was unset, which differs from one set to an empty string.
  std::map<std::string, std::optional<std::string>> saved_;
};

class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test runner gives each program a private HOME.
    const char* home = ::getenv("HOME");
    // A failed ASSERT here leaves SetUp before the rm command is built, and the test body is then
    // skipped.
    ASSERT_TRUE(home && home[0] == '/');
    // One folder per test, so that tests may run side by side.
    root_ = std::string(home) + "/folders_test/" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The single quotes keep a HOME with spaces together as one argument of the shell command.
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(0, ::system(cmd.c_str()));
    ASSERT_TRUE(make_dir_chain(root_));
  }
  // Uses lstat, so a link would report its own mode and not its target's. The mask 07777 drops the
  // file type and keeps the permission, set-id and sticky bits.
  mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
  }
  std::string root_;
  // GoogleTest makes a new fixture object for each test, so overrides last for one test only.
  env_override env_;
};

TEST_F(Folders, XdgBaseFolders) {
  env_.set("HOME", "/home/u");
  struct Case {
    const char* config;  // XDG_CONFIG_HOME (null: unset)
    const char* data;    // XDG_DATA_HOME
    const char* tmp;     // TMPDIR
    const char* app_data;
    const char* local_app_data;
    const char* temp;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "/home/u/.config", "/home/u/.local/share",
       "/tmp"},
      {"/x/conf/", "/x/data", "/x/tmp", "/x/conf", "/x/data", "/x/tmp"},
      // Relative and empty values are not valid and count as unset.
      {"conf", "", "tmp", "/home/u/.config", "/home/u/.local/share", "/tmp"},
  };
  for (const auto& c : cases) {
    // All three variables are set or cleared for each case, so nothing carries over from the case
    // before. "/x/conf/" also shows the trailing slash being cut.
    env_.set("XDG_CONFIG_HOME", c.config);
    env_.set("XDG_DATA_HOME", c.data);
    env_.set("TMPDIR", c.tmp);
    EXPECT_EQ(c.app_data, known_folder_path(known_folder::app_data));
    EXPECT_EQ(c.local_app_data,
              known_folder_path(known_folder::local_app_data));
    EXPECT_EQ(c.temp, known_folder_path(known_folder::temp));
    EXPECT_EQ("/home/u", known_folder_path(known_folder::home));
  }
}

TEST_F(Folders, UserDirs) {
  env_.set("HOME", "/home/u");
  // Points the lookup at root_, so it reads the user-dirs.dirs written below and not the user's
  // own.
  env_.set("XDG_CONFIG_HOME", root_.c_str());
  struct Case {
    const char* file;  // content of user-dirs.dirs (null: no file)
    const char* documents;
    const char* pictures;
    const char* desktop;
    const char* downloads;
  };
  const Case cases[] = {
      {nullptr, "/home/u/Documents", "/home/u/Pictures", "/home/u/Desktop",
       "/home/u/Downloads"},
      {"# written by xdg-user-dirs-update\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
       "XDG_PICTURES_DIR=\"/media/photos/\"\n"
       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
       "XDG_DOWNLOAD_DIR=\"/data/dl\"\n",
       "/home/u/Docs", "/media/photos", "/home/u/Schreibtisch", "/data/dl"},
      // Forms the format does not allow are ignored.
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n"
       "XDG_PICTURES_DIR=\"$HOMEX/p\"\n",
       "/home/u/Documents", "/home/u/Pictures", "/home/u/Desktop",
       "/home/u/Downloads"},
  };
  for (const auto& c : cases) {
    // The file of the previous case is removed first, so a case with null content really runs
    // without one. The temporary stream that writes the new file closes at the end of its
    // statement, before the lookups read it.
    std::string file = root_ + "/user-dirs.dirs";
    ::unlink(file.c_str());
    if (c.file)
      std::ofstream(file) << c.file;
    EXPECT_EQ(c.documents, known_folder_path(known_folder::documents));
    EXPECT_EQ(c.pictures, known_folder_path(known_folder::pictures));
    EXPECT_EQ(c.desktop, known_folder_path(known_folder::desktop));
    EXPECT_EQ(c.downloads, known_folder_path(known_folder::downloads));
  }
}

TEST_F(Folders, CreatesOwnerOnlyChains) {
  const std::string deep = root_ + "/a/b/c";
  EXPECT_TRUE(make_dir_chain(deep));
  EXPECT_TRUE(is_directory(deep));
  // The parents made on the way must be as private as the last folder.
  for (auto p : {root_ + "/a", root_ + "/a/b", deep})
    EXPECT_EQ(0700u, mode_of(p)) << p;
  EXPECT_EQ(mkdir_result::already_exists, make_dir(deep));
  // make_dir makes a single level, so a missing parent is a failure and not something it fills in.
  EXPECT_EQ(mkdir_result::failed, make_dir(root_ + "/none/x"));
  // A file in the way breaks a chain.
  std::ofstream(root_ + "/file") << "x";
  // "file" itself reports already_exists and the loop goes on; making "sub" below it then fails,
  // and is_directory gives the answer. In the next check the path is the file, which is_directory
  // rejects too.
  EXPECT_FALSE(make_dir_chain(root_ + "/file/sub"));
  EXPECT_FALSE(make_dir_chain(root_ + "/file"));
}

TEST_F(Folders, RestrictToOwner) {
  const std::string dir = root_ + "/open", file = root_ + "/open.txt",
                    script = root_ + "/run.sh";
  // mkdir takes the umask off the mode it is given, so the chmod after it sets exactly 0777.
  ASSERT_EQ(0, ::mkdir(dir.c_str(), 0777));
  ::chmod(dir.c_str(), 0777);
  std::ofstream(file) << "x";
  std::ofstream(script) << "x";
  ::chmod(file.c_str(), 0666);
  ::chmod(script.c_str(), 0755);
  EXPECT_TRUE(restrict_to_owner(dir));
  EXPECT_TRUE(restrict_to_owner(file));
  EXPECT_TRUE(restrict_to_owner(script));
  EXPECT_EQ(0700u, mode_of(dir));
  EXPECT_EQ(0600u, mode_of(file));
  // The script keeps its owner's execute bit: 0755 gives 0600 | 0100 = 0700.
  EXPECT_EQ(0700u, mode_of(script));
  // A link is not followed: the target keeps its mode.
  const std::string link = root_ + "/link";
  ::chmod(file.c_str(), 0644);
  ASSERT_EQ(0, ::symlink(file.c_str(), link.c_str()));
  EXPECT_FALSE(restrict_to_owner(link));
  EXPECT_EQ(0644u, mode_of(file));
  EXPECT_FALSE(restrict_to_owner(root_ + "/missing"));
}

TEST_F(Folders, GiveUserModeFollowsTheUmask) {
  // The mask belongs to the whole process; umask returns the old one, which the last line of the
  // test puts back.
  const mode_t old = ::umask(027);
  EXPECT_EQ(process_umask(), 027u);
  const std::string dir = root_ + "/placed", file = root_ + "/placed.txt";
  ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
  std::ofstream(file) << "x";
  ::chmod(file.c_str(), 0600);
  EXPECT_TRUE(give_user_mode(dir));
  EXPECT_TRUE(give_user_mode(file));
  // 0777 less 027 is 0750, and 0666 less 027 is 0640.
  EXPECT_EQ(0750u, mode_of(dir));
  EXPECT_EQ(0640u, mode_of(file));
  ::umask(002);
  EXPECT_TRUE(give_user_mode(file));
  // 0666 less 002 is 0664, which shows that the mask is read anew at each call and not remembered.
  EXPECT_EQ(0664u, mode_of(file));
  // A link is not followed.
  const std::string link = root_ + "/to-placed";
  ASSERT_EQ(0, ::symlink(file.c_str(), link.c_str()));
  ::chmod(file.c_str(), 0600);
  EXPECT_FALSE(give_user_mode(link));
  EXPECT_EQ(0600u, mode_of(file));
  EXPECT_FALSE(give_user_mode(root_ + "/missing"));
  ::umask(old);
}

TEST_F(Folders, ListsEntriesWithoutFollowingLinks) {
  ASSERT_TRUE(make_dir_chain(root_ + "/d"));
  std::ofstream(root_ + "/f") << "x";
  ::chmod((root_ + "/f").c_str(), 0400);
  ASSERT_EQ(0, ::symlink((root_ + "/d").c_str(), (root_ + "/l").c_str()));
  std::vector<dir_entry> entries;
  ASSERT_TRUE(list_dir(root_, &entries));
  // readdir gives no fixed order, so the entries are looked up by name.
  std::map<std::string, std::pair<bool, bool>> seen;
  for (const auto& e : entries)
    seen[e.name] = {e.is_dir, e.owner_writable};
  EXPECT_EQ(3u, seen.size());
  EXPECT_EQ(std::make_pair(true, true), seen["d"]);
  EXPECT_EQ(std::make_pair(false, false), seen["f"]);  // read-only file
  EXPECT_FALSE(seen["l"].first);                       // a link, not a folder
  EXPECT_FALSE(list_dir(root_ + "/missing", &entries));
}

TEST_F(Folders, SameFileAndRealPathResolveLinksAndDots) {
  ASSERT_TRUE(make_dir_chain(root_ + "/d/e"));
  std::ofstream(root_ + "/d/f") << "x";
  ASSERT_EQ(0, ::symlink((root_ + "/d").c_str(), (root_ + "/l").c_str()));
  // "l" leads to root_/d, so "l/.." is root_ and the rest leads back to d/f.
  EXPECT_TRUE(same_file(root_ + "/d/f", root_ + "/l/../d/./f"));
  EXPECT_TRUE(same_file(root_ + "/d/f", root_ + "/l/f"));
  EXPECT_FALSE(same_file(root_ + "/d/f", root_ + "/d/e"));
  EXPECT_FALSE(same_file(root_ + "/d/f", root_ + "/missing"));
  // HOME may itself lie behind a link, so expected paths are built on the resolved root and not on
  // root_.
  const std::string real_root = real_path(root_);
  ASSERT_FALSE(real_root.empty());
  // The link resolves first: l/e is d/e, its ".." is d, and the result is d/f.
  EXPECT_EQ(real_root + "/d/f", real_path(root_ + "/l/e/../f"));
  EXPECT_EQ(real_root + "/d", real_path(root_ + "/l/"));
  EXPECT_EQ("", real_path(root_ + "/d/missing"));
}

TEST_F(Folders, ExecutableAndLoadedModules) {
  std::string exe = executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ('/', exe[0]);
  // Tied to the name of the test program, so renaming that program means changing this line.
  EXPECT_EQ("platform_fs_test", exe.substr(exe.rfind('/') + 1));
  // The C library is loaded in every process.
  std::string libc = loaded_module_path("libc.so.6");
  // An empty result compares as 0, which fails the check without reading a character that is not
  // there.
  EXPECT_EQ('/', libc.empty() ? 0 : libc[0]);
  EXPECT_EQ("", loaded_module_path("surely-not-loaded.so"));
}

}  // namespace
}  // namespace platform
