/*
 * Runs the path provider through PathService inside a scoped home folder and checks both the
 * answers and their effects on disk. The fixture rebuilds the provider table for each test,
 * because that table is shared by the whole process. A table of keys covers the user folders, a
 * second test covers the module and developer folders, and the last one covers an empty table.
 */
#include "client/common/zembra_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "client/app/client_test_util.h"
#include "platform/fs/folders.h"

namespace {

class ZembraPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = scoped_home_.root;
    config_ = scoped_home_.config;
    // Cleared first, so that the table holds exactly one registration whatever ran before.
    PathService::ResetForTesting();
    RegisterPathProvider();
  }
  void TearDown() override { PathService::ResetForTesting(); }

  static unsigned Mode(const std::string& path) {
    struct stat st;
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits. A failed
    // stat gives 0, which cannot pass for 0700.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  client_test::ScopedHome scoped_home_;
  std::string home_;
  std::string config_;
};

TEST_F(ZembraPaths, AnswersEachKeyCreatingOnlyWhatItShould) {
  const std::string user_data = config_ + "/Zembra Network/Zembra/User Data";
  struct Case {
    int key;
    std::string expected;  // empty: no answer
    bool created;          // the folder exists (0700) after the answer
  };
  // Rows run in order, and the order matters: the keys that create nothing come before
  // USER_DATA_FOLDER, so their answers cannot depend on a folder made by an earlier row.
  const Case cases[] = {
      {zembra::LOG_FOLDER, "d:\\", false},
      {zembra::USER_DATA_TEMP_FOLDER, user_data + "/Temp", false},
      {zembra::LOCAL_STATE_FILE, user_data + "/Local State", false},
      {zembra::DESKTOP_FOLDER, home_ + "/Desktop", false},
      {zembra::DOWNLOADS_FALLBACK_FOLDER, home_ + "/Documents/Downloads",
       false},
      {zembra::DOWNLOADS_FOLDER, home_ + "/Downloads", false},
      {zembra::USER_DATA_FOLDER, user_data, true},
      {zembra::CRASH_REPORTS_FOLDER, user_data + "/Crash Reports", true},
      {zembra::DOCUMENTS_FOLDER, home_ + "/Documents", true},
      {zembra::UPDATE_FOLDER, config_ + "/Zembra Network/Update", true},
      {zembra::DEV_TEST_DATA_FOLDER, "", false},
      {zembra::DEV_TEST_TOOLS_FOLDER, "", false},
      {zembra::PATH_END, "", false},
      {999, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Keys 1009 and 1012 are answered before anything exists.
    std::string got = "untouched";
    const bool answered = PathService::Get(c.key, &got);
    EXPECT_EQ(answered, !c.expected.empty());
    // On a refused key the marker text must survive, which checks that Get leaves the caller's
    // string alone when it fails.
    EXPECT_EQ(got, c.expected.empty() ? "untouched" : c.expected);
    if (c.created) {
      EXPECT_TRUE(platform::is_directory(c.expected));
      EXPECT_EQ(Mode(c.expected), 0700u);
    } else if (!c.expected.empty() && c.key != zembra::LOG_FOLDER) {
      // Answering must not have created the path. LOG_FOLDER is left out because its answer is a
      // fixed text, not a path under the test's home.
      EXPECT_FALSE(platform::path_exists(c.expected));
    }
  }
}

TEST_F(ZembraPaths, ModuleKeysAndDeveloperFolders) {
  std::string app, alias, file, resources;
  ASSERT_TRUE(PathService::Get(zembra::APP_FOLDER, &app));
  ASSERT_TRUE(PathService::Get(zembra::APP_FOLDER_ALIAS, &alias));
  ASSERT_TRUE(PathService::Get(zembra::CLIENT_LIBRARY_FILE, &file));
  ASSERT_TRUE(PathService::Get(zembra::RESOURCES_FOLDER, &resources));
  EXPECT_EQ(app, alias);
  // The library must sit directly in the answered folder: the first app.size() + 1 characters of
  // its path are that folder and a slash.
  EXPECT_EQ(file.substr(0, app.size() + 1), app + "/");
  EXPECT_TRUE(platform::path_exists(file));
  EXPECT_EQ(resources, app + "/resources");

  // The developer folders are answered only when they exist.
  const std::string root = home_ + "/src";
  // Only the data folder is made, so the tools key must still be refused below: each key checks
  // its own folder, not just the root.
  ASSERT_TRUE(platform::make_dir_chain(root + "/zembra/test/data"));
  const char* old = std::getenv("ZEMBRA_SOURCE_DIR");
  // Copied before the variable is changed, because setenv may invalidate the pointer getenv
  // returned.
  const std::string saved = old ? old : "";
  ::setenv("ZEMBRA_SOURCE_DIR", root.c_str(), 1);
  std::string data, tools;
  EXPECT_TRUE(PathService::Get(zembra::DEV_TEST_DATA_FOLDER, &data));
  EXPECT_EQ(data, root + "/zembra/test/data");
  EXPECT_FALSE(PathService::Get(zembra::DEV_TEST_TOOLS_FOLDER, &tools));
  ::setenv("ZEMBRA_SOURCE_DIR", saved.c_str(), 1);
}

TEST_F(ZembraPaths, NoProviderNoAnswer) {
  // Undoes the registration made in SetUp. LOCAL_STATE_FILE suits this check because it needs no
  // existing folder, so only the empty table can explain the refusal.
  PathService::ResetForTesting();
  std::string got;
  EXPECT_FALSE(PathService::Get(zembra::LOCAL_STATE_FILE, &got));
}

}  // namespace
