#include "update/package_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/crypto/md5.h"
#include "common/utils/hex_convert.h"
#include "platform/fs/whole_file.h"

namespace zembra_update {

namespace {

constexpr size_t kDigestPiece = 1 << 20;
constexpr size_t kEntryPiece = 8192;
constexpr uLong kMaxEntryName = 255;

// A descriptor closed when it goes out of scope.
class scoped_fd {
 public:
  explicit scoped_fd(int fd = -1) : fd_(fd) {}
  ~scoped_fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  scoped_fd(const scoped_fd&) = delete;
  scoped_fd& operator=(const scoped_fd&) = delete;
  void reset(int fd) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

std::string trimmed(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && is_blank(s[b]))
    ++b;
  while (e > b && is_blank(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

// minizip reads the archive through these: "opening" it takes a second
// descriptor of the file already open (and already digested).
voidpf ZCALLBACK open_held_file(voidpf opaque, const void*, int) {
  const int fd = ::dup(*static_cast<const int*>(opaque));
  if (fd < 0)
    return nullptr;
  FILE* f = ::fdopen(fd, "rb");
  if (!f)
    ::close(fd);
  return f;
}

// A file's identity: what a name is compared by, whatever names it.
struct file_id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool is(const struct stat& st) const {
    return st.st_dev == dev && st.st_ino == ino;
  }
};

bool id_of(int fd, file_id* id) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// What no entry may replace or unpack into again: the package being
// unpacked and the destination folder.
struct kept_files {
  file_id package;
  file_id destination;
  bool holds(const struct stat& st) const {
    return package.is(st) || destination.is(st);
  }
};

// Opens the folder the parts name under `root`, making what is missing; -1
// when one of them is a kept file (the destination reached again through a
// mount).
int open_folder_chain(int root,
                      const std::vector<std::string>& parts,
                      size_t count,
                      const kept_files& kept) {
  scoped_fd dir(::dup(root));
  for (size_t i = 0; i < count && dir.get() >= 0; ++i) {
    dir.reset(platform::open_subfolder(dir.get(), parts[i], true));
    struct stat st;
    if (dir.get() >= 0 && (::fstat(dir.get(), &st) != 0 || kept.holds(st)))
      dir.reset(-1);
  }
  return dir.release();
}

// Streams the current entry (open) into `out`, no further than `declared`
// bytes. False on a read error, a write error or data past the size.
bool copy_entry(unzFile archive, int out, ZPOS64_T declared) {
  char piece[kEntryPiece];
  ZPOS64_T total = 0;
  for (;;) {
    const int n = unzReadCurrentFile(archive, piece, sizeof(piece));
    if (n == 0)
      return true;
    if (n < 0)
      return false;
    total += static_cast<ZPOS64_T>(n);
    if (total > declared || !platform::write_all(out, piece, n))
      return false;
  }
}

// Unpacks the archive's current entry under `root`; its path in *path.
bool unzip_entry(unzFile archive,
                 int root,
                 const std::string& destination,
                 const kept_files& kept,
                 std::string* path) {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr,
                              0) != UNZ_OK ||
      info.size_filename == 0 || info.size_filename > kMaxEntryName)
    return false;
  char raw[kMaxEntryName + 1];
  if (unzGetCurrentFileInfo64(archive, nullptr, raw, sizeof(raw), nullptr, 0,
                              nullptr, 0) != UNZ_OK)
    return false;
  const std::string name(raw, info.size_filename);
  std::vector<std::string> parts;
  bool folder = false;
  if (!split_entry_name(name, &parts, &folder))
    return false;
  *path = destination;
  for (const std::string& p : parts)
    *path += "/" + p;

  if (folder) {
    scoped_fd made(open_folder_chain(root, parts, parts.size(), kept));
    return made.get() >= 0;
  }
  scoped_fd parent(open_folder_chain(root, parts, parts.size() - 1, kept));
  if (parent.get() < 0)
    return false;
  // Only a regular file (of any link count) is replaced; a link or anything
  // else under the name fails the entry, and so does the package itself (an
  // entry named as the package, or a hard link to it).
  struct stat there;
  if (::fstatat(parent.get(), parts.back().c_str(), &there,
                AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISREG(there.st_mode) || kept.holds(there)))
    return false;
  if (unzOpenCurrentFile(archive) != UNZ_OK)
    return false;
  // Written under a fresh name and renamed over the entry's name: a file
  // already there (a hard link to another file included) is replaced, never
  // written through.
  std::string temp;
  scoped_fd out(
      platform::create_temp_file_in(parent.get(), parts.back(), &temp));
  const bool copied =
      out.get() >= 0 && copy_entry(archive, out.get(), info.uncompressed_size);
  // Closing the entry checks its CRC over everything read.
  const bool closed = unzCloseCurrentFile(archive) == UNZ_OK;
  bool placed = false;
  if (out.get() >= 0) {
    placed = copied && closed && ::close(out.release()) == 0 &&
             ::renameat(parent.get(), temp.c_str(), parent.get(),
                        parts.back().c_str()) == 0;
    if (!placed)
      ::unlinkat(parent.get(), temp.c_str(), 0);
  }
  return placed;
}

// The bytes every entry of the archive declares, summed (saturating); false
// when the central directory cannot be walked.
bool declared_total(unzFile archive,
                    ZPOS64_T entries,
                    unsigned long long* total) {
  *total = 0;
  if (entries == 0)
    return true;
  if (unzGoToFirstFile(archive) != UNZ_OK)
    return false;
  for (ZPOS64_T i = 0; i < entries; ++i) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0,
                                nullptr, 0) != UNZ_OK)
      return false;
    if (__builtin_add_overflow(*total, info.uncompressed_size, total))
      *total = ~0ull;
    if (i + 1 < entries && unzGoToNextFile(archive) != UNZ_OK)
      return false;
  }
  return unzGoToFirstFile(archive) == UNZ_OK;
}

// Whether the file system of the folder open at `dir` has `bytes` free for
// this user.
bool has_room(int dir, unsigned long long bytes) {
  struct statvfs vfs;
  if (::fstatvfs(dir, &vfs) != 0)
    return false;
  const unsigned long long free_bytes =
      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  return bytes <= free_bytes;
}

}  // namespace

package_file::package_file(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
                   ::fcntl(fd_, F_SETFL, 0) != 0)) {
    ::close(fd_);
    fd_ = -1;
  }
}

package_file::~package_file() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool verify_package(const package_file& file, const std::string& expected) {
  if (!file.is_open())
    return false;
  md5_context md5;
  std::unique_ptr<char[]> piece(new char[kDigestPiece]);
  uint64_t total = 0;
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(file.fd(), piece.get(), kDigestPiece, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      break;
    md5.update(piece.get(), static_cast<size_t>(n));
    at += n;
    total += static_cast<uint64_t>(n);
  }
  if (total == 0)
    return false;
  uint8_t digest[md5_context::digest_size];
  md5.final(digest);
  return hex_encode_lower(digest, sizeof(digest)) == expected;
}

bool split_entry_name(const std::string& name,
                      std::vector<std::string>* parts,
                      bool* is_folder) {
  parts->clear();
  if (name.empty() || name.front() == '/' ||
      name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  *is_folder = name.back() == '/';
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos)
      slash = name.size();
    const std::string part = trimmed(name.substr(start, slash - start));
    if (part == "..")
      return false;
    if (!part.empty() && part != ".")
      parts->push_back(part);
    start = slash + 1;
  }
  return !parts->empty();
}

bool unzip_package(const package_file& file,
                   const std::string& destination,
                   uint64_t listed_size,
                   uint64_t ceiling,
                   std::vector<std::string>* paths) {
  if (!file.is_open())
    return false;
  scoped_fd root(
      ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  kept_files kept;
  if (root.get() < 0 || !id_of(file.fd(), &kept.package) ||
      !id_of(root.get(), &kept.destination))
    return false;
  int held = file.fd();
  zlib_filefunc64_def io;
  fill_fopen64_filefunc(&io);
  io.zopen64_file = open_held_file;
  io.opaque = &held;
  unzFile archive = unzOpen2_64("package", &io);
  if (!archive)
    return false;
  unz_global_info64 global;
  bool ok = unzGetGlobalInfo64(archive, &global) == UNZ_OK;
  // The sizes the entries declare bound what is written (each entry's data
  // may not run past its own): checked against the listed size's multiple,
  // the ceiling (which the version list cannot raise) and the free space
  // before anything is made.
  unsigned long long total = 0;
  unsigned long long cap = 0;
  if (__builtin_mul_overflow(static_cast<unsigned long long>(listed_size),
                             static_cast<unsigned long long>(kMaxUnpackFactor),
                             &cap))
    cap = ~0ull;
  cap = std::min<unsigned long long>(cap, ceiling);
  ok = ok && declared_total(archive, global.number_entry, &total) &&
       total <= cap && has_room(root.get(), total);
  for (ZPOS64_T i = 0; ok && i < global.number_entry; ++i) {
    std::string path;
    ok = unzip_entry(archive, root.get(), destination, kept, &path);
    if (ok)
      paths->push_back(path);
    if (ok && i + 1 < global.number_entry)
      ok = unzGoToNextFile(archive) == UNZ_OK;
  }
  unzClose(archive);
  return ok;
}

}  // namespace zembra_update
