#include "engine/download/download_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/base/io_exception.h"
#include "common/utils/file_ex.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr int64_t kUnixEpochSince1601Us = 11644473600LL * 1000000;

std::string utf8(const local_path& path) {
  std::string text = platform::utf16_to_utf8(path.str());
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

int64_t journal_time(const timespec& t) {
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000 + kUnixEpochSince1601Us;
}

}  // namespace

bool file_exists(const local_path& path) {
  struct stat st;
  return !path.empty() && ::lstat(utf8(path).c_str(), &st) == 0;
}

bool is_folder(const local_path& path) {
  struct stat st;
  return !path.empty() && ::stat(utf8(path).c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

bool file_size(const local_path& path, uint64_t* size) {
  struct stat st;
  if (path.empty() || ::stat(utf8(path).c_str(), &st) != 0)
    return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool read_file_times(const local_path& path, int64_t* mtime, int64_t* ctime) {
  struct stat st;
  if (path.empty() || ::stat(utf8(path).c_str(), &st) != 0)
    return false;
  *mtime = journal_time(st.st_mtim);
  *ctime = journal_time(st.st_ctim);
  return true;
}

bool set_file_time(const local_path& path, int64_t mtime) {
  if (path.empty() || mtime < kUnixEpochSince1601Us)
    return false;
  const int64_t us = mtime - kUnixEpochSince1601Us;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = us / 1000000;
  times[1].tv_nsec = (us % 1000000) * 1000;
  return ::utimensat(AT_FDCWD, utf8(path).c_str(), times, 0) == 0;
}

bool make_folder_chain(const local_path& path) {
  std::error_code error;
  const std::filesystem::path p(utf8(path));
  std::filesystem::create_directories(p, error);
  return std::filesystem::is_directory(p, error);
}

local_path parent_folder(const local_path& path) {
  std::u16string text = path.str();
  while (text.size() > 1 && text.back() == u'/')
    text.pop_back();
  const size_t slash = text.rfind(u'/');
  if (slash == std::u16string::npos)
    return local_path();
  return local_path(text.substr(0, slash == 0 ? 1 : slash));
}

bool remove_tree(const local_path& path) {
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::path(utf8(path)), error);
  return !error && !file_exists(path);
}

bool remove_plain_file(const local_path& path) {
  struct stat st;
  const std::string p = utf8(path);
  if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return false;
  return ::unlink(p.c_str()) == 0;
}

bool rename_no_replace(const local_path& from, const local_path& to) {
  return ::renameat2(AT_FDCWD, utf8(from).c_str(), AT_FDCWD, utf8(to).c_str(),
                     RENAME_NOREPLACE) == 0;
}

bool move_no_replace(const local_path& from, const local_path& to) {
  try {
    rename_file(utf8(from), utf8(to));
    return true;
  } catch (const io_exception&) {
    return false;
  }
}

bool copy_no_replace(const local_path& from,
                     const local_path& to,
                     const local_path& staging) {
  remove_plain_file(staging);
  try {
    copy_file(utf8(from), utf8(staging), true);
  } catch (const io_exception&) {
    remove_plain_file(staging);
    return false;
  }
  if (move_no_replace(staging, to))
    return true;
  remove_plain_file(staging);
  return false;
}

local_path make_free_name(const local_path& path, bool is_dir) {
  std::u16string text = path.str();
  while (text.size() > 1 && text.back() == u'/')
    text.pop_back();
  const size_t slash = text.rfind(u'/');
  const size_t name_at = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = is_dir ? std::u16string::npos : text.rfind(u'.');
  if (dot != std::u16string::npos && dot <= name_at)
    dot = std::u16string::npos;  // a leading dot starts no extension
  const std::u16string stem =
      dot == std::u16string::npos ? text : text.substr(0, dot);
  const std::u16string extension =
      dot == std::u16string::npos ? std::u16string() : text.substr(dot);
  for (uint32_t n = 1;; ++n) {
    local_path candidate(stem + u" (" +
                         platform::utf8_to_utf16(std::to_string(n)) + u")" +
                         extension);
    if (!file_exists(candidate))
      return candidate;
  }
}

bool read_small_file(const local_path& path, size_t limit, std::string* out) {
  const int fd = ::open(utf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= limit;
  if (ok) {
    out->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < out->size()) {
      const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
      if (n <= 0)
        break;
      got += static_cast<size_t>(n);
    }
    // A file that changed size while read is not what was asked about.
    char extra;
    ok = got == out->size() && ::read(fd, &extra, 1) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace engine
