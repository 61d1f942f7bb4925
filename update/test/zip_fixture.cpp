/*
 * Builds zip archives with minizip in a temporary file, returns their bytes, and patches such
 * bytes in place so that headers or names can differ from what the writer produced. make_zip comes
 * first; replace_bytes and set_declared_size then edit its string without changing its length, so
 * the offsets stored in the archive stay valid. Failures to build throw, while a patch reports
 * through its return value what it matched.
 */
#include "update/test/zip_fixture.h"

#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/crypto/md5.h"
#include "common/utils/hex_convert.h"
#include "platform/fs/whole_file.h"

namespace update_test {

namespace {

// Zip fields are little-endian. Each char goes through uint8_t first, or a byte of 0x80 and above
// would be sign-extended and spoil the result.
uint16_t read_u16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

void write_u32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    (*b)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string make_zip(const std::vector<zip_entry>& entries) {
  std::string name =
      (std::filesystem::temp_directory_path() / "zembra_zip_XXXXXX").string();
  char* path = name.data();
  // mkstemp fills in the X's inside name's own buffer, so path names the new file from here on.
  // Only the name is kept, because minizip opens the file itself.
  const int fd = ::mkstemp(path);
  if (fd < 0)
    throw std::runtime_error("no temporary file");
  ::close(fd);
  zipFile zf = zipOpen64(path, APPEND_STATUS_CREATE);
  if (!zf)
    throw std::runtime_error("zipOpen64 failed");
  for (const zip_entry& e : entries) {
    zip_fileinfo info = {};
    const int method = e.stored ? 0 : Z_DEFLATED;
    // Empty data skips the write, so a folder entry is just opened and closed.
    if (zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0,
                              nullptr, method, Z_DEFAULT_COMPRESSION,
                              0) != ZIP_OK ||
        (!e.data.empty() &&
         zipWriteInFileInZip(zf, e.data.data(),
                             static_cast<unsigned>(e.data.size())) != ZIP_OK) ||
        zipCloseFileInZip(zf) != ZIP_OK)
      throw std::runtime_error("zip entry " + e.name);
  }
  // Closing writes the central directory, so the file can be read back only after this.
  zipClose(zf, nullptr);
  std::string bytes;
  const bool read = platform::read_whole_file(path, &bytes);
  ::unlink(path);
  if (!read)
    throw std::runtime_error("zip read back");
  return bytes;
}

size_t replace_bytes(std::string* bytes,
                     const std::string& from,
                     const std::string& to) {
  if (from.size() != to.size() || from.empty())
    throw std::invalid_argument("replace_bytes: lengths differ");
  size_t count = 0;
  // The search resumes behind the text just written, so a replacement is never matched again.
  for (size_t at = bytes->find(from); at != std::string::npos;
       at = bytes->find(from, at + to.size())) {
    bytes->replace(at, from.size(), to);
    ++count;
  }
  return count;
}

bool set_declared_size(std::string* zip,
                       const std::string& name,
                       uint32_t size) {
  // Local headers: signature, name length at 26, name at 30, size at 22.
  // Central headers: signature, name length at 28, name at 46, size at 24.
  struct kind {
    const char* signature;
    size_t name_length_at, name_at, size_at;
  };
  const kind kinds[] = {{"PK\x03\x04", 26, 30, 22}, {"PK\x01\x02", 28, 46, 24}};
  int patched = 0;
  for (const kind& k : kinds) {
    for (size_t at = zip->find(k.signature); at != std::string::npos;
         at = zip->find(k.signature, at + 4)) {
      // name_at lies behind the length and size fields, so this one check keeps both reads and
      // writes inside the string.
      if (at + k.name_at > zip->size())
        break;
      const uint16_t n = read_u16(*zip, at + k.name_length_at);
      if (zip->compare(at + k.name_at, n, name) == 0 && n == name.size()) {
        write_u32(zip, at + k.size_at, size);
        ++patched;
      }
    }
  }
  // One local and one central header must match; a name held by two entries counts 4 and gives
  // false.
  return patched == 2;
}

std::string md5_hex(const std::string& bytes) {
  md5_context md5;
  md5.update(bytes.data(), bytes.size());
  uint8_t digest[md5_context::digest_size];
  md5.final(digest);
  return hex_encode_lower(digest, sizeof(digest));
}

}  // namespace update_test
