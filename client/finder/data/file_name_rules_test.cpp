// The browser's name rules and type images: tables of names, and folders
// made on disk for the folder images.
#include "client/finder/data/file_name_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/app/client_test_util.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
using platform::utf8_to_utf16;

// The rows sit on both sides of each limit: "con.txt" and "com10" pass where "CON" and "Lpt5" do
// not, 244 units pass and 245 do not, and ".zembra" is a marker while ".Zembra" is only invalid.
// The skipped column is true exactly where one of the other four is, so a changed rule may mean
// changing two columns.
TEST(FileNameRules, TheSkipRuleAndItsTests) {
  const std::u16string name244(244, u'a');
  const std::u16string name245(245, u'a');
  struct Case {
    std::u16string name;
    bool ignored, temp, marker, invalid, skipped;
  } cases[] = {
      // clang-format off
      // name                ignored temp  marker invalid skipped
      {u"Thumbs.db",          true,  false, true,  false, true},
      {u"DESKTOP.INI",        true,  false, true,  false, true},
      {u"~$report.docx",      true,  false, true,  false, true},
      {u"~report.docx",       false, false, false, false, false},
      {u"~report.tmp",        true,  true,  true,  false, true},
      {u"archive.download.fcg", true, false, true, false, true},
      {u"download.fcg",       true,  false, true,  false, true},
      {u".DS_Store",          true,  true,  true,  false, true},
      {u"report.TMP",         true,  true,  true,  false, true},
      {u"CON",                false, false, false, true,  true},
      {u"Lpt5",               false, false, false, true,  true},
      {u"con.txt",            false, false, false, false, false},
      {u"com10",              false, false, false, false, false},
      {u".zembra",            false, false, true,  true,  true},
      {u".Zembra",            false, false, false, true,  true},
      {u".zembra.cache",      true,  false, true,  false, true},
      {u"a:b",                false, false, false, true,  true},
      {u"",                   false, false, false, true,  true},
      {name244,               false, false, false, false, false},
      {name245,               false, false, false, true,  true},
      {u"photo.jpg",          false, false, false, false, false},
      // clang-format on
  };
  InitTempExtensions();
  for (const Case& c : cases) {
    // Shortened, so that the 245-unit name does not flood a failure message.
    const std::string n = platform::utf16_to_utf8(c.name.substr(0, 20));
    EXPECT_EQ(IsIgnoredFileName(c.name), c.ignored) << n;
    EXPECT_EQ(HasTempExtension(c.name), c.temp) << n;
    EXPECT_EQ(IsMarkerFileName(c.name), c.marker) << n;
    EXPECT_EQ(IsInvalidFileName(c.name), c.invalid) << n;
    EXPECT_EQ(IsSkippedName(c.name), c.skipped) << n;
  }
  // The cache folder is matched without regard to case, and the marker name, which is its
  // beginning, is not taken for it.
  EXPECT_TRUE(IsCacheFolderName(u".Zembra.Cache"));
  EXPECT_FALSE(IsCacheFolderName(u".zembra"));
}

// One table checks three functions that share LowerExtension. The rows show where they part:
// "c.TIFF" is a picture but has image 0, and "d.torrent" has an image but is no picture. The paths
// need not exist, since with is_folder false nothing is read from disk.
TEST(FileNameRules, ExtensionsPicturesAndTypeImages) {
  struct Case {
    std::u16string path;
    std::u16string ext;
    bool picture;
    int image;
  } cases[] = {
      {u"/s/photo.JPG", u".jpg", true, 38084},
      {u"/s/setup.exe", u".exe", false, 0},
      {u"/s/a.lnk", u".lnk", false, 0},
      {u"/s/readme", u"", false, 38120},
      {u"/s.old/readme", u"", false, 38120},  // the last component's
      {u"/s/.DS_Store", u".ds_store", false, 0},
      {u"/s/a.tar.GZ", u".gz", false, 0},
      {u"/s/b.docx", u".docx", false, 38040},
      {u"/s/c.TIFF", u".tiff", true, 0},
      {u"/s/d.torrent", u".torrent", false, 38122},
  };
  for (const Case& c : cases) {
    const std::string p = platform::utf16_to_utf8(c.path);
    EXPECT_EQ(LowerExtension(c.path), c.ext) << p;
    EXPECT_EQ(IsImageFile(c.path), c.picture) << p;
    EXPECT_EQ(GetFileTypeImageId(c.path, false, false), c.image) << p;
  }
  // A folder asked by name only is taken by its name.
  EXPECT_EQ(GetFileTypeImageId(u"/nowhere/f.zip", true, true), 38022);
}

// Makes real folders and files under home_.root, because the folder images are decided by reading
// the disk. gtest builds a new fixture for each TEST_F, home_ included.
class FolderImages : public ::testing::Test {
 protected:
  // Makes missing parents too, and returns the path in the UTF-16 form that the rules take.
  std::u16string Folder(const std::string& name) {
    const fs::path p = fs::path(home_.root) / name;
    fs::create_directories(p);
    return utf8_to_utf16(p.string());
  }
  void File(const std::u16string& folder, const std::string& name) {
    // The stream is a temporary, so the file is written and closed by the end of the statement.
    // The rules look at its name, not at its content.
    std::ofstream(fs::path(platform::utf16_to_utf8(folder)) / name) << "x";
  }
  client_test::ScopedHome home_;
};

// Walks the folder branches of GetFileTypeImageId: nothing inside gives 38060, the marker 38062, a
// picture among the first nineteen files 38061, and the rest 38063.
TEST_F(FolderImages, EmptySharedPictureAndPlainFolders) {
  const std::u16string empty = Folder("empty");
  EXPECT_EQ(GetFileTypeImageId(empty, true, false), 38060);

  const std::u16string shared = Folder("shared");
  File(shared, ".zembra");
  // A picture beside the marker: the shared image must win over the picture one.
  File(shared, "a.jpg");
  EXPECT_EQ(GetFileTypeImageId(shared, true, false), 38062);
  EXPECT_TRUE(IsSharedFolder(shared));

  // Nineteen files before the first picture (in name order), and a
  // subfolder that does not count: the picture is the twentieth file.
  const std::u16string late = Folder("late");
  // f00.txt to f18.txt all sort before g.jpg and use up the nineteen.
  for (int i = 0; i < 19; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    File(late, name);
  }
  fs::create_directories(fs::path(platform::utf16_to_utf8(late)) / "a_sub");
  File(late, "g.jpg");
  EXPECT_FALSE(FolderHasImages(late));
  EXPECT_EQ(GetFileTypeImageId(late, true, false), 38063);

  // The nineteenth file is a picture.
  const std::u16string early = Folder("early");
  // f00.txt to f17.txt are eighteen, which leaves g.png the last place that is looked at.
  for (int i = 0; i < 18; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    File(early, name);
  }
  File(early, "g.png");
  EXPECT_TRUE(FolderHasImages(early));
  EXPECT_EQ(GetFileTypeImageId(early, true, false), 38061);

  // A folder holding only a subfolder is not empty.
  const std::u16string parent = Folder("parent");
  Folder("parent/child");
  EXPECT_EQ(GetFileTypeImageId(parent, true, false), 38063);
}

}  // namespace
