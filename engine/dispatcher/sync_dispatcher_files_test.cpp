// Conflict and unique names, the removal of disposable folders and the
// version text, on real files in a fresh folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "engine/dispatcher/dispatcher_test_util.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "platform/base/at_exit.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

std::u16string u16(const fs::path& p) {
  return platform::utf8_to_utf16(p.string());
}

std::tm march_first_2012() {
  std::tm t{};
  t.tm_year = 2012 - 1900;
  // Months count from 0, so this is March; the single digits below let the expected names show the
  // zero padding.
  t.tm_mon = 2;
  t.tm_mday = 1;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  return t;
}

// Host, label and time are fixed, so whole names can be compared and only what lies at the path
// varies.
TEST(ConflictName, ParenthesesGoBetweenStemAndExtensionOfAnExistingFile) {
  const fs::path dir = fresh_test_folder();
  std::ofstream(dir / "report.doc") << "x";
  fs::create_directories(dir / "s.d");
  std::ofstream(dir / "s.d" / "README") << "x";
  // A folder with a dot in its own name: the dot starts no extension here, so the parentheses go
  // at the very end.
  fs::create_directories(dir / "album.v2");
  const struct {
    fs::path path;
    std::string expected;
  } cases[] = {
      {dir / "report.doc",
       (dir / "report(PC1L2012-03-01-09-05-07).doc").string()},
      // The last dot lies in a folder's name.
      {dir / "s.d" / "README",
       (dir / "s.d" / "README(PC1L2012-03-01-09-05-07)").string()},
      // Missing: treated like a folder.
      {dir / "gone.txt", (dir / "gone.txt(PC1L2012-03-01-09-05-07)").string()},
      {dir / "album.v2", (dir / "album.v2(PC1L2012-03-01-09-05-07)").string()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::utf16_to_utf8(sync_dispatcher::compose_timestamped_name(
                  u16(c.path), u"PC1", u"L", march_first_2012())),
              c.expected);
}

// The time comes from the current clock, so the test checks the shape of the stamp and not its
// digits.
TEST(ConflictName, HostAndLabelComeFromTheLinksAndLocale) {
  platform::at_exit_list exits;
  dispatcher_test::recording_links links;
  sync_dispatcher* d = sync_dispatcher::GetInstance();
  d->set_links(&links);
  const fs::path dir = fresh_test_folder();
  std::ofstream(dir / "a.txt") << "x";
  const std::string name = platform::utf16_to_utf8(
      d->make_timestamped_name(u16(dir / "a.txt"), 10092));
  // The links are a local of this test, so the dispatcher lets go of them before the assertions,
  // which may return early.
  d->set_links(nullptr);
  // No locale pack: the label is empty and a blank keeps the computer's
  // name apart from the time.
  const std::string head = (dir / "a(host-1 ").string();
  // rfind with position 0 can match at the start alone, which makes this a prefix test. It is an
  // ASSERT because the substr below counts on that prefix.
  ASSERT_EQ(name.rfind(head, 0), 0u) << name;
  // "YYYY-MM-DD-hh-mm-ss" then ").txt".
  const std::string tail = name.substr(head.size());
  ASSERT_EQ(tail.size(), 19u + 5u) << tail;
  EXPECT_EQ(tail.substr(19), ").txt");
  // The dashes of the stamp: 4 and 7 within the date, 10 between date and time, 13 and 16 within
  // the time.
  for (size_t i : {4u, 7u, 10u, 13u, 16u})
    EXPECT_EQ(tail[i], '-') << tail;
}

TEST(UniquePath, FirstFreeNumberKeepsTheWholeExtension) {
  const fs::path dir = fresh_test_folder();
  // Number 1 is taken in three ways: by a file for a.txt, by a file where folder f would go and by
  // a folder for g. Only the first and the last push the number to 2.
  std::ofstream(dir / "a (1).txt") << "x";
  std::ofstream(dir / "f (1)") << "a file, not a folder";
  fs::create_directories(dir / "g (1)");
  const struct {
    std::string path;
    bool folder;
    std::string expected;
  } cases[] = {
      {"a.txt", false, "a (2).txt"},
      {"a.tar.gz", false, "a (1).tar.gz"},
      {"b.TAR.BZ2", false, "b (1).TAR.BZ2"},
      {"c.longer.gz", false, "c.longer (1).gz"},  // too far back
      {"d..gz", false, "d. (1).gz"},              // dots side by side
      {"noext", false, "noext (1)"},
      {".hidden", false, " (1).hidden"},  // all extension
      // A folder wants a free folder name; a file in the way does not count.
      {"f", true, "f (1)"},
      {"g", true, "g (2)"},
      {"v1.2", true, "v1.2 (1)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::utf16_to_utf8(sync_dispatcher::make_unique_path(
                  u16(dir / c.path), c.folder)),
              (dir / c.expected).string())
        << c.path;
  // An empty path stays empty and does not become a bare number in parentheses.
  EXPECT_TRUE(sync_dispatcher::make_unique_path(u"", false).empty());
}

class DisposableFolder : public ::testing::Test {
 protected:
  // Passed as keep_out: true marks a file that may go with its folder.
  static bool ignored(const std::u16string& name) {
    return name == u"thumbs.db" || name == u"desktop.ini";
  }
  bool remove(const fs::path& p, int32_t* code) {
    return sync_dispatcher::delete_folder_if_disposable(u16(p), code, ignored);
  }
  // gtest builds a new fixture object for each test, so each one starts in its own call of
  // fresh_test_folder.
  fs::path dir_ = fresh_test_folder();
};

TEST_F(DisposableFolder, OnlyIgnoredFilesGoWithTheFolder) {
  fs::create_directories(dir_ / "a");
  std::ofstream(dir_ / "a" / "thumbs.db") << "cache";
  std::ofstream(dir_ / "a" / "desktop.ini") << "x";
  // Starts at a value other than 0, so the check below proves that the call wrote it.
  int32_t code = -1;
  EXPECT_TRUE(remove(dir_ / "a", &code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(dir_ / "a"));
}

// The folder sub is refused for its empty subfolder, doc for notes.txt. Listing order is up to the
// file system, so thumbs.db may well be met first; that it survives in both shows that nothing is
// unlinked until all entries have passed.
TEST_F(DisposableFolder, AnythingOfValueKeepsItWhole) {
  fs::create_directories(dir_ / "sub" / "empty");
  std::ofstream(dir_ / "sub" / "thumbs.db") << "cache";
  fs::create_directories(dir_ / "doc");
  std::ofstream(dir_ / "doc" / "thumbs.db") << "cache";
  std::ofstream(dir_ / "doc" / "notes.txt") << "keep";
  for (const char* name : {"sub", "doc"}) {
    int32_t code = 0;
    EXPECT_FALSE(remove(dir_ / name, &code)) << name;
    EXPECT_EQ(code, -3008) << name;
    EXPECT_TRUE(fs::exists(dir_ / name / "thumbs.db")) << name;
  }
  EXPECT_TRUE(fs::exists(dir_ / "sub" / "empty"));
  EXPECT_TRUE(fs::exists(dir_ / "doc" / "notes.txt"));
}

// The result is true as for a real removal; the code alone tells the caller that there was nothing
// to remove.
TEST_F(DisposableFolder, VanishedFolderCountsAsDone) {
  int32_t code = 0;
  EXPECT_TRUE(remove(dir_ / "never-there", &code));
  EXPECT_EQ(code, 1026);
}

// Uses the callback as a hook into the gap between the listing and the removal.
TEST_F(DisposableFolder, FileCreatedAfterTheCheckSurvives) {
  fs::create_directories(dir_ / "a");
  std::ofstream(dir_ / "a" / "thumbs.db") << "cache";
  int32_t code = 0;
  // The check of the last name is the last moment before the removal: a
  // file that lands then must not be lost.
  const bool gone = sync_dispatcher::delete_folder_if_disposable(
      u16(dir_ / "a"), &code, [this](const std::u16string& name) {
        // The listing is complete by now, so new.txt is neither judged nor unlinked; it is rmdir
        // that fails on it and yields -3008.
        std::ofstream(dir_ / "a" / "new.txt") << "fresh";
        return ignored(name);
      });
  EXPECT_FALSE(gone);
  EXPECT_EQ(code, -3008);
  // Here, unlike a refusal during the check, the listed file is gone although the folder stays,
  // because the unlinks had already run.
  EXPECT_FALSE(fs::exists(dir_ / "a" / "thumbs.db"));
  std::ifstream in(dir_ / "a" / "new.txt");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "fresh");
}

TEST(VersionText, SourcesInOrderCachedOnceFound) {
  platform::at_exit_list exits;
  sync_dispatcher* d = sync_dispatcher::GetInstance();
  int program_calls = 0;
  std::string installation, program = "2.0.0.1";
  d->set_version_sources({[&] { return installation; },
                          [&] {
                            ++program_calls;
                            return program;
                          },
                          [] { return std::string("3.0.0.0"); }});
  std::u16string out;
  // No locale pack: the label is empty, then two blanks.
  EXPECT_EQ(d->get_client_version_text(&out, true), u"  2.0.0.1\r\n");
  EXPECT_EQ(out, u"  2.0.0.1\r\n");
  // The lambda captures by reference, so the first source would now answer 9.9; the cached text
  // must win and the program source must not be called again.
  installation = "9.9";
  EXPECT_EQ(d->get_client_version_text(&out, false), u"2.0.0.1") << "cached";
  EXPECT_EQ(program_calls, 1);

  // Setting sources drops the cache, and the 9.9 assigned above comes through at last.
  d->set_version_sources(
      {[&] { return installation; }, [] { return ""; }, [] { return ""; }});
  EXPECT_EQ(d->get_client_version_text(&out, false), u"9.9");

  int tries = 0;
  // Only the last source can answer, and only from its second call on. The first request finds
  // nothing and returns the blanks and line end alone; the second runs through all three again and
  // gets 3.0.0.0.
  d->set_version_sources({[] { return ""; }, [] { return ""; },
                          [&] {
                            ++tries;
                            return std::string(tries < 2 ? "" : "3.0.0.0");
                          }});
  EXPECT_EQ(d->get_client_version_text(&out, true), u"  \r\n");
  EXPECT_EQ(d->get_client_version_text(&out, false), u"3.0.0.0")
      << "an empty version is tried again";
}

}  // namespace

}  // namespace engine
