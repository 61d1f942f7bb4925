// File names of a download's side files, and the content-type table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "common/base/io_exception.h"
#include "p2sp/mime_types.h"
#include "p2sp/temp_filename.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is closed when the statement ends and its content can be
// read by the next call. An existing file is truncated first.
void touch(const fs::path& p, const std::string& content = "x") {
  std::ofstream(p, std::ios::binary) << content;
}

std::u16string u16(const fs::path& p) {
  return platform::utf8_to_utf16(p.string());
}

// A file that can't be opened reads as an empty string, so a missing result shows up as a failed
// comparison with "new data" or "old".
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder's names after finishing "a.zip.qd" among `present`.
TEST(TempFilename, FinishPartialFileNeverOverwrites) {
  // A name in `present` that ends in a slash stands for a folder, the others for files with the
  // content "old". The partial file holds "new data", which tells the two apart afterwards.
  struct row {
    const char* name;
    std::vector<const char*> present;
    const char* final_name;
  } rows[] = {
      {"free name", {}, "a.zip"},
      {"taken by a file", {"a.zip"}, "a(1).zip"},
      {"taken by a folder", {"a.zip/"}, "a(1).zip"},
      {"a(1).zip belongs to another download",
       {"a.zip", "a(1).zip.cfg"},
       "a(2).zip"},
      {"a(1).zip is being downloaded", {"a.zip", "a(1).zip.qd"}, "a(2).zip"},
      {"own state file does not block", {"a.zip.cfg"}, "a.zip"},
  };
  for (const row& r : rows) {
    // Each row gets a folder of its own, so files left by one row can't change the number picked
    // in the next.
    const fs::path dir = fresh_test_folder();
    for (const char* p : r.present) {
      const std::string s = p;
      if (s.back() == '/')
        fs::create_directory(dir / s.substr(0, s.size() - 1));
      else
        touch(dir / s, "old");
    }
    touch(dir / "a.zip.qd", "new data");
    const std::u16string got =
        temp_filename::finish_partial_file(u16(dir / "a.zip.qd"));
    EXPECT_EQ(got, u16(dir / r.final_name)) << r.name;
    EXPECT_EQ(read(dir / r.final_name), "new data") << r.name;
    EXPECT_FALSE(fs::exists(dir / "a.zip.qd")) << r.name;
    // The files that were there before must keep their content, whichever name the finished
    // download got.
    for (const char* p : r.present) {
      const std::string s = p;
      if (s.back() != '/') {
        EXPECT_EQ(read(dir / s), "old") << r.name << " " << s;
      }
    }
  }
}

// The postfix must stand at the very end and in lower case: "a.zip.QD" and "a.zip.qd.x" are both
// refused with a logic_error that names the path, and the file stays where it was.
TEST(TempFilename, OnlyAnExactPostfixIsAPartialFile) {
  const fs::path dir = fresh_test_folder();
  for (const char* name : {"a.zip", "a.zip.QD", "a.zip.qd.x"}) {
    touch(dir / name);
    try {
      temp_filename::finish_partial_file(u16(dir / name));
      // Reached when the call returns without throwing. An exception that is not a logic_error
      // passes the catch below and fails the test as well.
      ADD_FAILURE() << name << " was taken for a partial file";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()),
                (dir / name).string() + " not have .qd postfix");
    }
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
}

// "missing.qd" has the right postfix, so the call gets past the name check and fails at the rename
// itself, with a file_exception in place of the logic_error above.
TEST(TempFilename, FailedRenameThrowsAndRenamesNothing) {
  const fs::path dir = fresh_test_folder();
  EXPECT_THROW(temp_filename::finish_partial_file(u16(dir / "missing.qd")),
               file_exception);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(TempFilename, UniqueNames) {
  const fs::path dir = fresh_test_folder();
  const std::u16string folder = u16(dir) + u"/";
  // The number goes before the last dot: "report.tar.gz" becomes "report.tar(1).gz", a name
  // without a dot gets it at the end, and ".profile" counts as all extension. A ".qd" file blocks
  // the name when check_partial is set; a ".cfg" file blocks it even when it is not.
  struct row {
    std::vector<const char*> present;
    std::u16string name;
    bool check_partial;
    std::u16string expected;
  } rows[] = {
      {{}, u"a.zip", true, u"a.zip"},
      {{"a.zip"}, u"a.zip", true, u"a(1).zip"},
      {{"report.tar.gz"}, u"report.tar.gz", false, u"report.tar(1).gz"},
      {{"readme"}, u"readme", false, u"readme(1)"},
      {{".profile"}, u".profile", false, u"(1).profile"},
      {{"b.txt.qd"}, u"b.txt", true, u"b(1).txt"},
      {{"b.txt.qd"}, u"b.txt", false, u"b.txt"},
      {{"c.txt.cfg"}, u"c.txt", false, u"c(1).txt"},
  };
  for (const row& r : rows) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* p : r.present)
      touch(dir / p);
    EXPECT_EQ(temp_filename::unique_file_name(folder, r.name, r.check_partial),
              r.expected);
  }
}

TEST(TempFilename, Extensions) {
  struct row {
    // Only the part after the last dot counts, and it comes back in lower case. A trailing dot
    // gives an empty extension but is still stripped: "end." becomes "end".
    std::u16string name, extension, stripped;
    bool known;
  } rows[] = {
      {u"Movie.AVI", u"avi", u"Movie", true},
      {u"README", u"", u"README", false},
      {u"a.tar.gz", u"gz", u"a.tar", true},
      {u"photo.JPG", u"jpg", u"photo", true},
      {u"file.torrent", u"torrent", u"file", true},
      {u"data.xyz", u"xyz", u"data", false},
      {u"end.", u"", u"end", false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(temp_filename::file_extension(r.name), r.extension);
    EXPECT_EQ(temp_filename::strip_file_extension(r.name), r.stripped);
    EXPECT_EQ(temp_filename::is_known_file_extension(r.extension), r.known);
  }
  EXPECT_TRUE(temp_filename::is_known_file_extension(u"AVI"));
}

// Lookups take the type exactly as given.
TEST(MimeTypes, TypeToExtension) {
  struct row {
    const char* type;
    const char* extension;
  } rows[] = {
      {"text/html", ".html"},
      {"application/zip", ".zip"},
      {"image/x-portable-graymap", ".bgm"},
      {"audio/x-pn-realaudio-plugin", ".arpm"},
      {"audio/midi", ".midi"},
      {"image/vnd.djvu", ".djv"},
      {"image/jpeg", ".jpg"},
      {"application/andrew-inset", ".ez"},
      {"x-conference/x-cooltalk", ".ice"},
      {"application/octet-stream", ""},
      {"Text/HTML", ""},
      {"text/html; charset=utf-8", ""},
      {"", ""},
  };
  for (const row& r : rows)
    EXPECT_EQ(mime_type_to_extension(r.type), r.extension) << r.type;
}

}  // namespace

}  // namespace p2sp
