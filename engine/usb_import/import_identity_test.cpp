/*
 * Checks the import identities against fixed digests and tables of edge cases, using real files in
 * a fresh test folder. File contents, sizes and last-write times are set by the tests, so each
 * expected key can be worked out by hand from the formula beside it. Outputs are often filled with
 * a marker first, to tell a value that was replaced from one that was left alone. Exif cases use
 * small generated JPEGs.
 */
#include "engine/usb_import/import_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/usb_import/test_jpeg.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {
namespace {

using test::read_file;
using test::write_file;

std::u16string wide(const std::string& s) {
  return platform::utf8_to_utf16(s);
}

// Sets the file's last-write time to `seconds` after 1970.
void set_mtime(const std::string& path, time_t seconds) {
  // Access and write time are both set, with zero nanoseconds, so the microsecond value in the
  // expected keys is exact.
  const timespec t[2] = {{seconds, 0}, {seconds, 0}};
  // A failing ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

// Byte i holds i modulo 256, so the bytes that were hashed reveal the offset they were read from.
std::string counting_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s += static_cast<char>(i);
  return s;
}

TEST(ImportIdentityTest, ContentHashReadsSizeAndSixteenMiddleBytes) {
  const auto dir = fresh_test_folder();
  // Expected: hex(MD5(size as 8 little-endian bytes + 16 bytes at size/2)).
  struct {
    // Sizes 32 and 33 stand on either side of the shortest accepted length. For 40 the block
    // starts at 40 / 2 = 20, which differs from the offset 16 used for 33 and so proves that the
    // offset follows the size.
    size_t size;
    bool ok;
    const char* hash;
  } cases[] = {
      {0, false, ""},
      {32, false, ""},
      {33, true, "8629d162159233c33816a097c6bb6469"},  // bytes 16..31
      {40, true, "3b68eba53449a1597bc2c316a0838b6d"},  // bytes 20..35
  };
  for (const auto& c : cases) {
    const std::string path = (dir / ("f" + std::to_string(c.size))).string();
    write_file(path, counting_bytes(c.size));
    std::string hash = "untouched";
    EXPECT_EQ(compute_content_hash(wide(path), hash), c.ok) << c.size;
    // The hash is compared only for accepted files; the refused rows check the return value alone.
    if (c.ok) {
      EXPECT_EQ(hash, c.hash) << c.size;
    }
  }
  std::string hash;
  // A missing file and a directory are both refused at the stat, before anything is opened.
  EXPECT_FALSE(compute_content_hash(wide((dir / "missing").string()), hash));
  EXPECT_FALSE(compute_content_hash(wide(dir.string()), hash));
}

TEST(ImportIdentityTest, DeviceKeys) {
  std::string key;
  // hex(MD5("img_0001.jpg10002013/1/2 15:30:00"))
  EXPECT_TRUE(
      device_object_key("IMG_0001.JPG", 1000, "2013/1/2 15:30:00", key));
  // The digest is that of the lower-cased name, while the slashes, space and colons of the date
  // stay as passed.
  EXPECT_EQ(key, "e272aa5d3dde36e0718012902ae8ad92");

  const auto dir = fresh_test_folder();
  const std::string path = (dir / "IMG_9.JPG").string();
  write_file(path, "12345");
  // Must come after the write, which itself moves the last-write time.
  set_mtime(path, 1577836800);  // 2020-01-01: 13222310400000000 us from 1601
  // hex(MD5("img_9.jpg" "5" "13222310400000000"))
  ASSERT_TRUE(local_file_device_key(wide(path), key));
  EXPECT_EQ(key, "bfd04c125515cc222f7230d99b758885");
  // The marker shows that a failed call does not touch the key.
  key = "kept";
  EXPECT_FALSE(local_file_device_key(wide((dir / "gone").string()), key));
  EXPECT_EQ(key, "kept");
}

TEST(ImportIdentityTest, TextTables) {
  struct {
    // The empty text keeps zlib's initial value 0, hence eight zeros.
    const char* text;
    const char* crc;
  } crcs[] = {{"", "00000000"},
              {"abc", "c2412435"},
              {"0123456789abcdef0123456789abcdef", "0eb55977"}};
  for (const auto& c : crcs)
    EXPECT_EQ(crc_text(c.text), c.crc) << c.text;

  struct {
    // The numbers are joined as they print, so a zero still adds its digit and a minus sign is
    // kept.
    int64_t a, b;
    const char* text;
  } sizes[] = {{1000, 0, "10000"},
               {0, 13222310400000000, "013222310400000000"},
               {-5, 7, "-57"}};
  for (const auto& c : sizes) {
    // The old content must vanish, which shows that the text is replaced and not appended to.
    std::string out = "old";
    make_size_mtime_text(c.a, c.b, out);
    EXPECT_EQ(out, c.text);
  }

  struct {
    // The "aaa" row would never finish if the search resumed inside the inserted text, and the
    // last row covers the empty `from`.
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  } replaces[] = {{"a#b#c", "#", "\\", "a\\b\\c"},
                  {"15:30:00", ":", "", "153000"},
                  {"aaa", "a", "aa", "aaaaaa"},  // continues after each
                  {"abc", "", "x", "abc"}};
  for (const auto& c : replaces) {
    std::string text = c.text;
    replace_all(text, c.from, c.to);
    EXPECT_EQ(text, c.result) << c.text;
  }
}

TEST(ImportIdentityTest, MediaExtensions) {
  struct {
    // Only the text after the last dot counts: "a.jpg.bak" is judged as "bak", and "x." leaves an
    // empty extension. "jpgx" fails because the whole extension must match, not its beginning.
    const char16_t* path;
    bool media;
  } paths[] = {{u"/m/DCIM/IMG_1.JPG", true}, {u"/m/a.jpg.bak", false},
               {u"/m/clip.Mp4", true},       {u"/m/x.mts", true},
               {u"/m/x.wmv", true},          {u"/m/noext", false},
               {u"/m/x.jpgx", false},        {u"/m/x.", false}};
  for (const auto& c : paths)
    EXPECT_EQ(is_media_file_path(c.path), c.media);

  struct {
    // The argument comes without its dot, so ".jpg" is refused although "jpg" is known.
    const char* ext;
    bool media;
  } exts[] = {{"jpeg", true}, {"PNG", true},   {"3gp", true}, {"mpeg", true},
              {"", false},    {".jpg", false}, {"gif", false}};
  for (const auto& c : exts)
    EXPECT_EQ(is_media_extension(c.ext), c.media) << c.ext;
}

TEST(ImportIdentityTest, ExifRotationTest) {
  const auto dir = fresh_test_folder();
  struct {
    const char* name;
    test::exif_fields exif;
    bool rotate;
  } cases[] = {
      {"o6", {}, true},       {"o1", {}, false}, {"none", {}, false},
      {"no_make", {}, false}, {"o9", {}, false}, {"o8_le", {}, true},
  };
  // The rows are adjusted by index, so reordering the table means changing these numbers too. Row
  // 1 keeps the helper's defaults.
  cases[0].exif.orientation = 6;
  cases[2].exif.present = false;
  // An orientation that would need turning leaves the empty make as the only reason for refusal.
  cases[3].exif.orientation = 6;
  cases[3].exif.make = "";
  // 9 is the first value above the accepted range of 2 to 8; row 5 takes its upper end, 8, in the
  // other byte order.
  cases[4].exif.orientation = 9;
  cases[5].exif.orientation = 8;
  cases[5].exif.little_endian = true;
  for (const auto& c : cases) {
    const std::string path = (dir / (std::string(c.name) + ".jpg")).string();
    write_file(path, test::make_test_jpeg(16, 16, c.exif));
    // The marker must be overwritten even when the picture has no Exif data, where an empty date
    // is expected.
    std::string date = "old";
    EXPECT_EQ(read_exif_rotation(wide(path), date), c.rotate) << c.name;
    // The date is also expected where turning is refused, as for "no_make" and "o9".
    EXPECT_EQ(date, c.exif.present ? "2013:01:02 15:30:00" : "") << c.name;
  }
}

TEST(ImportIdentityTest, LocalImportItem) {
  const auto dir = fresh_test_folder();
  const std::string path = (dir / "a.jpg").string();
  write_file(path, "1234567");
  set_mtime(path, 1577836800);
  import_file_item item;
  ASSERT_TRUE(fill_local_import_item(wide(path), "dev", "svr", item));
  EXPECT_EQ(item.type, 1);
  EXPECT_EQ(item.name, "svr");
  EXPECT_EQ(item.device_hash, "dev");
  EXPECT_EQ(item.is_uploaded, 0);
  // Size 7 followed by the time 13222310400000000.
  EXPECT_EQ(item.tar_size_mtime, "713222310400000000");

  // A failed call must leave a field set earlier as it was, and an empty one empty.
  import_file_item untouched;
  untouched.name = "x";
  EXPECT_FALSE(fill_local_import_item(wide((dir / "gone").string()), "d", "s",
                                      untouched));
  EXPECT_EQ(untouched.name, "x");
  EXPECT_TRUE(untouched.tar_size_mtime.empty());
}

}  // namespace
}  // namespace engine
