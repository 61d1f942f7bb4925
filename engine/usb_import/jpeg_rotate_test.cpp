/*
 * Runs the rotation on real files in a fresh folder, with jpegtran from /usr/bin for the turning
 * itself and small shell scripts for the ways a program can fail. The fixture makes a half dark,
 * half light picture with a fixed old time, so that a turn shows in the pixels and a lost time in
 * the stat. Each test compares result codes and then what is on disk: content, time and leftover
 * names. The orientation search is also tested directly on bytes in memory, whole, cut and with a
 * false length.
 */
#include "engine/usb_import/jpeg_rotate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/usb_import/test_jpeg.h"
#include "platform/fs/test_folder_test_util.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using test::decode_test_jpeg;
using test::make_test_jpeg;
using test::read_file;
using test::write_file;

// Must hold jpegtran, or the turning test gets kRotateProgramFailed. The refusal cases that use
// this folder end before a program is looked for.
constexpr char kSystemPrograms[] = "/usr/bin";

int64_t mtime_ns(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Sorted because directory_iterator gives no fixed order. Dot files are listed too, so a leftover
// ".rot" copy would show.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// -1 cannot be mistaken for a tag value, which is an unsigned 16-bit number.
int orientation_of(const std::string& bytes) {
  exif_orientation_place place;
  return find_exif_orientation(bytes, &place) ? place.value : -1;
}

// A stand-in rotation program in its own folder.
std::string fake_program(const fs::path& folder, const std::string& script) {
  fs::create_directories(folder);
  const fs::path program = folder / kRotationProgram;
  write_file(program.string(), "#!/bin/sh\n" + script + "\n");
  // Sets the execute bit, without which run_rotation_command would refuse the program at its
  // access check.
  fs::permissions(program, fs::perms::owner_all);
  return folder.string();
}

class JpegRotateTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_test_folder(); }
  // The limit is global to the process, so the short one set by the failure test would otherwise
  // apply to later tests.
  void TearDown() override {
    set_rotation_time_limit(std::chrono::milliseconds(120000));
  }
  // A 32x16 picture (dark left half, light right half) in its own folder.
  std::string picture(const std::string& name, const test::exif_fields& exif) {
    // A folder of its own lets the tests demand that the picture is the only name in it after a
    // rotation.
    const fs::path folder = dir_ / (name + "_dir");
    fs::create_directories(folder);
    const std::string path = (folder / (name + ".jpg")).string();
    write_file(path, make_test_jpeg(32, 16, exif));
    // An old time, so that a kept time cannot be mistaken for a fresh one.
    const timespec t[2] = {{1400000000, 5000}, {1400000000, 5000}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
    return path;
  }
  fs::path dir_;
};

TEST_F(JpegRotateTest, TurnsPixelsClearsTagKeepsTime) {
  // Orientations 6 and 8 swap the sides, so 32x16 becomes 16x32; 3 and 2 keep them.
  struct {
    int orientation;
    bool little_endian;
    int width, height;
    // grey at (1,1) and at the far corner, dark < 128 < light
    bool first_dark, last_dark;
  } cases[] = {
      {6, false, 16, 32, true, false},  // 90 clockwise: left half on top
      {8, true, 16, 32, false, true},   // 270: right half on top
      {3, false, 32, 16, false, true},  // 180: halves swap
      {2, true, 32, 16, false, true},   // mirrored
  };
  for (const auto& c : cases) {
    test::exif_fields exif;
    exif.orientation = c.orientation;
    exif.little_endian = c.little_endian;
    const std::string path = picture("o" + std::to_string(c.orientation), exif);
    const int64_t before = mtime_ns(path);
    int result = 0;
    rotate_jpeg_file(path, kSystemPrograms, &result);
    EXPECT_EQ(result, kRotateDone) << c.orientation;

    const std::string after = read_file(path);
    test::decoded_picture pic;
    ASSERT_TRUE(decode_test_jpeg(after, &pic)) << c.orientation;
    EXPECT_EQ(pic.width, c.width) << c.orientation;
    EXPECT_EQ(pic.height, c.height) << c.orientation;
    // For orientation 6 the dark left half becomes the top, so (1,1) is dark and the far corner,
    // (14,30) in a 16x32 picture, is light. Testing against 128 leaves room for JPEG's inexact
    // greys.
    EXPECT_EQ(pic.at(1, 1) < 128, c.first_dark) << c.orientation;
    EXPECT_EQ(pic.at(pic.width - 2, pic.height - 2) < 128, c.last_dark)
        << c.orientation;
    EXPECT_EQ(orientation_of(after), 1) << c.orientation;
    EXPECT_EQ(mtime_ns(path), before) << c.orientation;
    // The camera's texts stay.
    jpeg_image_info info;
    // Reading through the second entry shows that libexif still parses the data after the two
    // bytes were patched in place.
    read_exif_info(path, &info, &result);
    EXPECT_EQ(result, kRotateDone);
    EXPECT_EQ(info.camera_make, "Zc");
    EXPECT_EQ(info.date_time, "2013:01:02 15:30:00");
    EXPECT_EQ(info.orientation, 1);
    EXPECT_EQ(names_in(fs::path(path).parent_path()),
              std::vector<std::string>{fs::path(path).filename().string()});
  }
}

TEST_F(JpegRotateTest, UprightOrUnmarkedPicturesStayByteForByte) {
  test::exif_fields upright;
  test::exif_fields none;
  none.present = false;
  test::exif_fields no_tag;
  no_tag.orientation = 0;
  for (const auto& [name, exif] :
       {std::pair{"upright", upright}, {"none", none}, {"no_tag", no_tag}}) {
    const std::string path = picture(name, exif);
    const std::string before = read_file(path);
    int result = 0;
    rotate_jpeg_file(path, kSystemPrograms, &result);
    EXPECT_EQ(result, kRotateDone) << name;
    // Comparing the bytes, not the pixels, shows that the file was not even rewritten without
    // loss.
    EXPECT_EQ(read_file(path), before) << name;
  }
}

TEST_F(JpegRotateTest, FailuresLeaveTheFileAsItWas) {
  test::exif_fields six;
  six.orientation = 6;
  // exec lets sleep take over the shell's process id, so the kill at the time-out hits the
  // sleeping program itself and leaves no orphan.
  const std::string hanging = fake_program(dir_ / "hang", "exec sleep 600");
  // Reports success without writing, so only the check for an empty output can catch it.
  const std::string silent = fake_program(dir_ / "silent", "exit 0");
  const std::string failing = fake_program(dir_ / "failing", "exit 1");
  const std::string no_program = (dir_ / "empty").string();
  fs::create_directories(no_program);

  // The first two rows are refused by read_picture before a program matters. The others pass it
  // and fail in run_rotation_command or at the output check.
  struct {
    const char* name;
    std::string content;  // empty: a picture with orientation 6
    std::string program_folder;
    int result;
  } cases[] = {
      {"not_jpeg", "plain text, no picture here", kSystemPrograms,
       kRotateReadFailed},
      {"cut_short", make_test_jpeg(32, 16, six).substr(0, 40), kSystemPrograms,
       kRotateReadFailed},
      {"no_program", "", no_program, kRotateProgramFailed},
      {"no_output", "", silent, kRotateProgramFailed},
      {"program_error", "", failing, kRotateProgramFailed},
      {"hangs", "", hanging, kRotateProgramFailed},
  };
  // The hanging program is ended after this; no assertion depends on time.
  set_rotation_time_limit(std::chrono::milliseconds(300));
  for (const auto& c : cases) {
    const std::string path = picture(c.name, six);
    if (!c.content.empty())
      write_file(path, c.content);
    const std::string before = read_file(path);
    int result = 0;
    rotate_jpeg_file(path, c.program_folder, &result);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(read_file(path), before) << c.name;
    // One name left means that the temporary copy was removed, or never made.
    EXPECT_EQ(names_in(fs::path(path).parent_path()).size(), 1u) << c.name;
  }

  int result = 0;
  // The folder exists and only the file is missing, so the failing stat gives its own code.
  rotate_jpeg_file((dir_ / "missing.jpg").string(), kSystemPrograms, &result);
  EXPECT_EQ(result, kRotateNoFile);
}

TEST_F(JpegRotateTest, OverLongPathIsRefused) {
  test::exif_fields six;
  six.orientation = 6;
  // The test folder's own length depends on where the build tree lies: grow
  // it to between 184 and 200 characters, and let the file name make up the
  // rest, so the name always has room (a name of 50 to 70 characters).
  fs::path folder = dir_;
  ASSERT_LT(folder.string().size(), 200u) << folder;
  // Each step adds 17 characters, a slash and 16 letters, so a folder of at most 183 ends at 200
  // or less.
  while (folder.string().size() < 184)
    folder /= "deep_folder_name";
  fs::create_directories(folder);
  // Takes off 1 for the slash and 4 for ".jpg". A folder of 190 gives 64 letters, and 190 + 1 + 64
  // + 4 is 259, the shortest length that is refused.
  std::string name(259 - folder.string().size() - 1 - 4, 'p');
  const std::string path = (folder / (name + ".jpg")).string();
  ASSERT_EQ(path.size(), 259u);
  write_file(path, make_test_jpeg(32, 16, six));
  const std::string before = read_file(path);
  int result = 0;
  rotate_jpeg_file(path, kSystemPrograms, &result);
  EXPECT_EQ(result, kRotatePathTooLong);
  jpeg_image_info info;
  read_exif_info(path, &info, &result);
  EXPECT_EQ(result, kRotatePathTooLong);
  EXPECT_EQ(read_file(path), before);

  // One character shorter is read.
  const std::string shorter = path.substr(0, path.size() - 5) + ".jpg";
  // Cutting 5 characters removes ".jpg" and one letter, so this path has 258, the longest that is
  // accepted.
  write_file(shorter, before);
  read_exif_info(shorter, &info, &result);
  EXPECT_EQ(result, kRotateDone);
  EXPECT_EQ(info.orientation, 6);
}

TEST(ExifOrientationTest, LocatesTheValueOrRefuses) {
  test::exif_fields be;
  be.orientation = 6;
  const std::string big = make_test_jpeg(16, 16, be);
  exif_orientation_place place;
  bool is_jpeg = false;
  ASSERT_TRUE(find_exif_orientation(big, &place, &is_jpeg));
  EXPECT_TRUE(is_jpeg);
  EXPECT_FALSE(place.little_endian);
  EXPECT_EQ(place.value, 6);
  // The length is given because the leading NUL would otherwise end the literal at once.
  EXPECT_EQ(big.substr(place.offset, 2), std::string("\0\6", 2));

  // Every cut before the image data is refused as no JPEG.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{10}, size_t{30}}) {
    // Cuts of 0, 1 and 3 fall under the four-byte minimum; 10 and 30 have to fail in the walk over
    // the segments.
    EXPECT_FALSE(find_exif_orientation(big.substr(0, cut), &place, &is_jpeg));
    EXPECT_FALSE(is_jpeg) << cut;
  }
  // A segment length past the end.
  std::string lying = big;
  // Index 4 is the high length byte of the first segment, after the two-byte start marker and the
  // segment's own marker. 0x7F makes the length at least 32512, far past the end of this small
  // picture.
  lying[4] = '\x7F';
  EXPECT_FALSE(find_exif_orientation(lying, &place, &is_jpeg));
  EXPECT_FALSE(is_jpeg);
}

}  // namespace
}  // namespace engine
