/*
 * Derives the texts by which an import file is recognised, from a device's own description or from
 * a local file's metadata and bytes. Both identities are built as one message and hashed by the
 * same MD5 helper, so they come out in one spelling and can be compared as strings. The local
 * device key and the import record share one reader of size and time, and therefore one time unit.
 * Exif reading and turning are passed on to jpeg_rotate, with its result code reduced to a bool.
 */
#include "engine/usb_import/import_identity.h"

#include <zlib.h>

#include <array>
#include <memory>

#include "common/dll_factory/dll_utility.h"
#include "common/utils/hex_convert.h"
#include "common/utils/string_convert.h"
#include "engine/usb_import/jpeg_rotate.h"
#include "platform/fs/file_system.h"
#include "platform/text/utf.h"

namespace engine {

using platform::utf16_to_utf8;

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta1601 = 11644473600LL;

// Keep the entries lower-case and the array size equal to their number: a size too large would
// leave null pointers at the end, which is_media_extension would hand to string_iequals.
constexpr std::array<const char*, 13> kMediaExtensions = {
    "jpg", "jpeg", "png", "bmp",  "avi", "mp4", "mov",
    "3gp", "flv",  "mpg", "mpeg", "mts", "wmv"};

std::string hex_md5(const std::string& message) {
  const std::string digest = dll_factory::md5_digest_of(message);
  return hex_encode_lower(digest.data(), digest.size());
}

// Size and last-write time (microseconds since 1601) of a file.
bool file_size_and_time(const std::u16string& path,
                        uint64_t* size,
                        int64_t* time_us) {
  // The outputs are written only on success, and a directory fails like a missing file. The time
  // is cut to whole microseconds and then moved to the 1601 epoch: 1577836800 s after 1970 becomes
  // 1577836800000000 + 11644473600000000 = 13222310400000000.
  platform::file_stat st;
  if (platform::current_file_system().stat(utf16_to_utf8(path), &st) != 0 ||
      st.is_dir)
    return false;
  *size = st.size;
  *time_us = st.mtime_ns / 1000 + kEpochDelta1601 * 1000000;
  return true;
}

std::string base_name_utf8(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  return utf16_to_utf8(slash == std::u16string::npos ? path
                                                     : path.substr(slash + 1));
}

}  // namespace

// No separator is put between the numbers, so 1000 and 0 give "10000"; the text serves for
// comparison and cannot be split back.
void make_size_mtime_text(int64_t a, int64_t b, std::string& out) {
  out = std::to_string(a) + std::to_string(b);
}

bool device_object_key(const std::string& name,
                       uint64_t size,
                       const std::string& date,
                       std::string& out) {
  // The date goes in exactly as given, so the same moment written in another format yields another
  // key.
  out = hex_md5(to_lower_ascii(name) + std::to_string(size) + date);
  return true;
}

bool local_file_device_key(const std::u16string& path, std::string& out) {
  uint64_t size = 0;
  int64_t time_us = 0;
  if (!file_size_and_time(path, &size, &time_us))
    return false;
  // The date part here is the decimal microsecond count. device_object_key gives the same key only
  // when its caller passes that same text as the date.
  out = hex_md5(to_lower_ascii(base_name_utf8(path)) + std::to_string(size) +
                std::to_string(time_us));
  return true;
}

bool compute_content_hash(const std::u16string& path, std::string& out) {
  platform::file_system& fs = platform::current_file_system();
  const std::string name = utf16_to_utf8(path);
  platform::file_stat st;
  // At the shortest accepted size, 33, the middle is 33 / 2 = 16 and the 16 bytes read are 16 to
  // 31, so the block lies inside the file from there on up.
  if (fs.stat(name, &st) != 0 || st.is_dir || st.size < 33)
    return false;
  std::unique_ptr<platform::readable_file> file;
  if (fs.open_for_read(name, &file) != 0)
    return false;
  // Zeroed because a read may give fewer than 16 bytes: the whole block enters the message,
  // whatever `got` says.
  uint8_t middle[16] = {};
  size_t got = 0;
  if (file->read_at(st.size / 2, middle, sizeof middle, &got) != 0 || got == 0)
    return false;
  // Shifting byte by byte fixes the order on every machine: size 40 becomes 28 00 00 00 00 00 00
  // 00. With the middle block the message is 24 bytes long.
  std::string message(8, '\0');
  for (int i = 0; i < 8; ++i)
    message[i] = static_cast<char>((st.size >> (8 * i)) & 0xFF);
  message.append(reinterpret_cast<const char*>(middle), sizeof middle);
  out = hex_md5(message);
  return true;
}

// The lowest byte is written first, so the CRC 352441c2 of "abc" reads "c2412435", not the usual
// notation.
std::string crc_text(const std::string& text) {
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()),
                          static_cast<uInt>(text.size()));
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>((crc >> (8 * i)) & 0xFF);
  return hex_encode_lower(bytes, sizeof bytes);
}

void replace_all(std::string& text,
                 const std::string& from,
                 const std::string& to) {
  // An empty `from` is found at every position, so the loop below would never end.
  if (from.empty())
    return;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Stepping over the inserted text keeps a replacement that contains `from` from being replaced
    // again: "aaa" with "a" to "aa" ends as six letters.
    at += to.size();
  }
}

bool is_media_file_path(const std::u16string& path) {
  // The search covers the whole path. For "/m/a.b/file" the text after the dot is "b/file", which
  // matches no extension, so a dot in a folder name does no harm.
  const size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos)
    return false;
  return is_media_extension(utf16_to_utf8(path.substr(dot + 1)));
}

bool is_media_extension(const std::string& extension) {
  for (const char* known : kMediaExtensions) {
    if (string_iequals(extension, known))
      return true;
  }
  return false;
}

bool read_exif_rotation(const std::u16string& path, std::string& date) {
  jpeg_image_info info;
  int result = 0;
  read_exif_info(utf16_to_utf8(path), &info, &result);
  // Assigned before the tests, so the caller gets the date also for a picture that needs no
  // turning.
  date = info.date_time;
  return result == kRotateDone && !info.camera_make.empty() &&
         !info.camera_model.empty() && !info.date_time.empty() &&
         info.orientation >= 2 && info.orientation <= 8;
}

bool rotate_jpeg_with_helper(const std::u16string& path,
                             const std::u16string& program_folder) {
  int result = 0;
  rotate_jpeg_file(utf16_to_utf8(path), utf16_to_utf8(program_folder), &result);
  return result == kRotateDone;
}

bool fill_local_import_item(const std::u16string& path,
                            const std::string& device_key,
                            const std::string& content_hash,
                            import_file_item& out) {
  uint64_t size = 0;
  int64_t time_us = 0;
  // Read before the first assignment; this order is what leaves the record as it was on failure.
  if (!file_size_and_time(path, &size, &time_us))
    return false;
  // The record's name is the content hash, not the file's own name.
  out.name = content_hash;
  out.device_hash = device_key;
  out.is_uploaded = 0;
  out.type = 1;
  make_size_mtime_text(static_cast<int64_t>(size), time_us, out.tar_size_mtime);
  return true;
}

}  // namespace engine
