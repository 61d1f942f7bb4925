/*
 * Pins down the name rules with tables of names and expected answers, then runs the folder walker
 * over a real directory tree. The extension set and the sync folder are state outside the tests,
 * so the order inside a test matters: the behaviour before the set is filled or the folder is set
 * has to be checked first. The path tests work on text alone and need no such folders on disk;
 * only the FileEnumFilterTest fixture creates files.
 */
#include "engine/database/file_name_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/database/engine_constants.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

struct name_case {
  const char16_t* name;
  bool expected;
};

// Takes the tested function as a pointer, so one loop serves all the name tests. The name is
// printed on failure because every case fails at the same source line.
void check(bool (*test)(std::u16string_view),
           std::initializer_list<name_case> cases) {
  for (const name_case& c : cases) {
    EXPECT_EQ(test(c.name), c.expected) << platform::utf16_to_utf8(c.name);
  }
}

// Each test runs in a process of its own, so this one sees the extension set
// as the engine has it before the sync starts.
TEST(FileNameFilter, IgnoredNamesBeforeTheExtensionsAreFilled) {
  // Nothing here may call fill_ignored_extensions first: "report.tmp" and ".ds_store" are expected
  // to pass only because the set still counts as empty.
  check(is_ignored_name,
        {
            {u"Desktop.INI", true},
            {u"THUMBS.DB", true},
            {u"pagefile.sys", true},
            {u".Zembra.Cache", true},
            {u"Download.FCG", false},  // the suffix test is case-sensitive
            {u"xdownload.fcg", true},
            {u"movie.mkv.download.fcg", true},
            {u"~$Report.docx", true},
            {u"~WRL0001.tmp", true},
            {u"~data.TMP", true},
            {u"~notes.txt", false},
            {u"~", false},
            {u"A1B2C3D4", true},
            {u"12345678", true},
            {u"a1b2c3d4", false},
            {u"A1B2C3D45", false},
            {u"A1B2C3D", false},
            {u"A1B2-3D4", false},
            {u"report.tmp", false},  // only once the set is filled
            {u".ds_store", false},
            {u"photo.jpg", false},
            // A large download's side files; a user's own ".cfg" and names
            // that only look alike are synced.
            {u"movie.mkv.qd", true},
            {u"movie.mkv.QD.qd", true},
            {u"movie.mkv.qd.cfg", true},
            {u"movie.mkv.qd.sig", true},
            {u".qd", false},
            {u"a.cfg", false},
            {u"a.sig", false},
            {u"a.qdx", false},
            {u"a.qd.cfg.txt", false},
        });
  EXPECT_FALSE(is_ignored_extension(u"a.tmp"));
  // The file rules do not carry over to folders; of these four names only the cache folder and the
  // one ending in ".qd.sig" are left out.
  check(is_ignored_folder_name, {{u".zembra.cache", true},
                                 {u"movie.mkv.qd.sig", true},
                                 {u"photos.sig", false},
                                 {u"photos", false}});
}

TEST(FileNameFilter, IgnoredExtensionsOnceFilled) {
  fill_ignored_extensions();
  fill_ignored_extensions();  // again: no change
  check(is_ignored_extension,
        {
            {u"a.TMP", true},
            {u"a.Temp", true},
            {u"notes.DS_Store", true},
            {u".ds_store", true},  // the whole name is its extension
            {u"x.@@@", true},
            {u"x.$$$", true},
            {u"x.?~?", true},
            {u"x._mp", true},
            {u"x.pch", true},
            {u"x.ncb", true},
            {u"x.suo", true},
            {u"x.idb", true},
            {u"dir/sub/x.suo", true},
            {u"x.tmp/readme", false},  // the last component decides
            {u"x.tmpl", false},
            {u"x.", false},
            {u"tmp", false},
            {u"", false},
        });
  // The same kind of name that was synced before the fill is now ignored, which shows that
  // is_ignored_name consults the set.
  check(is_ignored_name, {{u"Report.TMP", true}, {u"photo.jpg", false}});
}

TEST(FileNameFilter, InvalidNames) {
  const std::u16string dir = u"/home/u/Sync/";
  // Names up to 255 bytes of UTF-8 fit here, whatever the path's length up
  // to 4095 bytes; three-byte characters count three.
  const std::u16string name255 = dir + std::u16string(255, u'n');
  // One byte over the limit for a name, in a path far below its own limit.
  const std::u16string name256 = dir + std::u16string(256, u'n');
  // 85 characters of three bytes are exactly 255 bytes.
  const std::u16string wide85 = dir + std::u16string(85, u'\u4e2d');
  // 86 characters make 258 bytes: too long, though a count of UTF-16 units would let it pass.
  const std::u16string wide86 = dir + std::u16string(86, u'\u4e2d');
  std::u16string deep = u"/home/u/Sync";
  // Starts at 12 characters and adds 101 a round, ending at 4052 after 40 rounds. Components of
  // 100 keep each name well within its own limit.
  while (deep.size() + 101 < 4096)
    deep += u"/" + std::u16string(100, u'd');
  // Adds a slash and 42 characters to reach 4095, so only the path's length can decide the next
  // two cases.
  const std::u16string at4095 =
      deep + u"/" + std::u16string(4095 - deep.size() - 1, u'n');
  const std::u16string at4096 = at4095 + u"n";
  // The text is plain ASCII, so its size in units is also its size in bytes.
  ASSERT_EQ(at4095.size(), 4095u);
  // The last component alone is judged, after trailing slashes are dropped: "docs/" passes and
  // "con/" fails just as they would without the slash.
  check(is_invalid_name,
        {
            {u"", true},
            {u"/", true},
            {u"name", false},
            {u"name.", true},
            {u"a..", true},
            {u".hidden", false},
            {u"a:b", true},
            {u"a?b", true},
            {u"a*b", true},
            {u"a|b", true},
            {u"a\"b", true},
            {u"a<b", true},
            {u"a>b", true},
            {u"a\\b", true},  // a local name with a backslash
            {u"/home/u/Sync/a\\b", true},
            {u"CON", true},
            {u"Lpt3", true},
            {u"COM1", true},
            {u"nul", true},
            {u".zembra", true},
            {u".ZEMBRA", true},
            {u"con.txt", false},
            {u"com10", false},
            {u"01234567", false},  // the length bound itself never matches
            {u"/home/u/Sync/docs/", false},
            {u"/home/u/Sync/con/", true},
            {name255.c_str(), false},
            {name256.c_str(), true},
            {wide85.c_str(), false},
            {wide86.c_str(), true},
            {at4095.c_str(), false},
            {at4096.c_str(), true},
        });
}

TEST(FileNameFilter, FindInvalidAncestor) {
  // A value no walk can produce, so it shows whether the output was written.
  local_path out(u"unset");
  // No sync folder yet: every walk ends at "/", which is invalid.
  EXPECT_FALSE(find_invalid_ancestor(local_path(u"/s/a"), &out));
  EXPECT_EQ(out, local_path(u"/"));

  // Has to follow the check above, which relies on no sync folder being set.
  ASSERT_TRUE(set_sync_root_path(local_path(u"/home/u/Sync")));
  // The two cases outside the folder end differently: an absolute path runs up to "/", a relative
  // one to the empty path.
  struct {
    const char16_t* path;
    const char16_t* invalid;  // null: all valid
  } cases[] = {
      {u"/home/u/Sync", nullptr},
      {u"/home/u/Sync/", nullptr},
      {u"/home/u/Sync/a/b.txt", nullptr},
      {u"/home/u/Sync/a:b/c.txt", u"/home/u/Sync/a:b"},
      {u"/home/u/Sync/a:b/c.", u"/home/u/Sync/a:b/c."},  // deepest first
      {u"/home/u/Sync/con/x", u"/home/u/Sync/con"},
      {u"/home/u/Sync/x\\y/z", u"/home/u/Sync/x\\y"},
      {u"/home/u/other/x", u"/"},
      {u"relative/x", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.path));
    // Set again for each case, so that a result left by the one before cannot pass for this one's.
    out = local_path(u"unset");
    EXPECT_EQ(find_invalid_ancestor(local_path(c.path), &out), !c.invalid);
    // For a valid path the output has to be left untouched.
    EXPECT_EQ(out, local_path(c.invalid ? c.invalid : u"unset"));
  }
}

// One step of the walk up: it decides at the sync folder (valid) and at an
// invalid name (invalid, that path reported); elsewhere the answer is the
// parent's, with trailing separators dropped first.
TEST(FileNameFilter, AWalkStepDecidesAtTheSyncFolderOrAnInvalidName) {
  const local_path root(u"/home/u/Sync");
  // `parent` is read only where `decided` is -1, so the other cases leave it null.
  struct {
    const char16_t* path;
    const local_path* root;
    int decided;  // -1: goes on to `parent`, 0: invalid, 1: valid
    const char16_t* parent;
  } cases[] = {
      {u"/home/u/Sync", &root, 1, nullptr},
      {u"/home/u/Sync/", &root, 1, nullptr},
      {u"/home/u/Sync/a", &root, -1, u"/home/u/Sync"},
      {u"/home/u/Sync/a/", &root, -1, u"/home/u/Sync"},
      {u"/home/u/Sync/a/b.txt", &root, -1, u"/home/u/Sync/a"},
      {u"/home/u/Sync/a:b", &root, 0, nullptr},
      {u"/home/u/Sync/con/x", &root, -1, u"/home/u/Sync/con"},
      {u"/home/u/Sync/con", &root, 0, nullptr},
      {u"/home/u/other", &root, -1, u"/home/u"},
      {u"/home", &root, -1, u"/"},
      {u"/", &root, 0, nullptr},
      {u"relative", &root, -1, u""},
      {u"", &root, 0, nullptr},
  };
  // An empty path stands for a sync folder that is not set.
  const local_path none;
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.path));
    bool valid = false;
    const bool decided = invalid_ancestor_step(c.path, *c.root, &valid);
    // A step judges only the last component: "/home/u/Sync/con/x" goes on, and the bad "con" is
    // found by the next step.
    EXPECT_EQ(decided, c.decided >= 0);
    if (c.decided >= 0)
      EXPECT_EQ(valid, c.decided == 1);
    else
      EXPECT_EQ(std::u16string(invalid_ancestor_parent(c.path)),
                std::u16string(c.parent));
  }
  // Without a sync folder nothing is the sync folder.
  bool valid = false;
  // "Sync" is a valid name, so with no folder to match the step leaves the answer to the parent.
  EXPECT_FALSE(invalid_ancestor_step(u"/home/u/Sync", none, &valid));
}

TEST(FileNameFilter, CacheFolderAndMarkerNames) {
  // The function expects a bare name, so the full path to the cache folder does not match.
  check(is_cache_folder_name, {
                                  {u".zembra.cache", true},
                                  {u".ZEMBRA.CACHE", true},
                                  {u"/home/u/Sync/.zembra.cache", false},
                                  {u".zembra", false},
                              });
  check(is_ignored_or_marker_name,
        {
            {u".zembra", true},
            {u".Zembra", false},  // the marker test is exact
            {u"desktop.ini", true},
            {u"notes.txt", false},
        });
}

// Builds a small tree in which ignored names appear at several levels, both as files and as
// folders.
class FileEnumFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_test_folder();
    // The cache folder is in capitals to exercise the case folding, and "desktop.ini" is a folder
    // here although a file of that name is ignored.
    for (const char* d : {".ZEMBRA.CACHE", "desktop.ini", "sub", "sub/deep"})
      fs::create_directories(root_ / d);
    for (const char* f : {".ZEMBRA.CACHE/cached.txt", "desktop.ini/inside.txt",
                          "Thumbs.db", "a.txt", "a\\b.txt", "sub/.zembra",
                          "sub/~$x.docx", "sub/A1B2C3D4", "sub/deep/d.jpg"}) {
      // The folders have to exist by now, since opening a stream creates the file but no
      // directories.
      std::ofstream(root_ / f) << "x";
    }
    // A link back to the top is listed, never followed.
    fs::create_directory_symlink(root_, root_ / "sub" / "loop");
  }
  // Returns paths relative to the test folder, so the expectations do not depend on where it lies.
  std::vector<std::string> walk(bool recursive,
                                int types,
                                const std::u16string& pattern = u"") {
    local_path root(platform::utf8_to_utf16(root_.string()));
    FileEnumFilter e(root, recursive, types, pattern);
    std::vector<std::string> names;
    // One more than the root's length, to drop the slash after it as well.
    const size_t prefix = root_.string().size() + 1;
    // An empty path marks the end of the walk.
    for (std::u16string p = e.Next(); !p.empty(); p = e.Next())
      names.push_back(platform::utf16_to_utf8(p).substr(prefix));
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path root_;
};

TEST_F(FileEnumFilterTest, LeavesOutTheCacheFolderAndIgnoredFiles) {
  using v = std::vector<std::string>;
  // Missing are the cache folder with its content, "Thumbs.db", "sub/~$x.docx" and "sub/A1B2C3D4".
  // "a\b.txt" is listed although is_invalid_name rejects it: the walker applies only the ignore
  // rules.
  EXPECT_EQ(
      walk(true, file_util::FileEnumerator::FILES |
                     file_util::FileEnumerator::DIRECTORIES),
      (v{"a.txt", "a\\b.txt", "desktop.ini", "desktop.ini/inside.txt", "sub",
         "sub/.zembra", "sub/deep", "sub/deep/d.jpg", "sub/loop"}));
  EXPECT_EQ(walk(false, file_util::FileEnumerator::FILES),
            (v{"a.txt", "a\\b.txt"}));
  // The pattern picks the files reported but does not stop the descent, as "sub" and "deep" do not
  // match it themselves.
  EXPECT_EQ(walk(true, file_util::FileEnumerator::FILES, u"*.jpg"),
            (v{"sub/deep/d.jpg"}));
  // The ".." entry passes the filter when it is asked for, and the cache folder is missing from a
  // flat listing too.
  EXPECT_EQ(walk(false, file_util::FileEnumerator::DIRECTORIES |
                            file_util::FileEnumerator::INCLUDE_DOT_DOT),
            (v{"..", "desktop.ini", "sub"}));
}

}  // namespace

}  // namespace engine
