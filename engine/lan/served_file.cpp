#include "engine/lan/served_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace engine {

plain_served_file::~plain_served_file() {
  detach();
}

bool plain_served_file::open(const std::string& path, uint64_t size) {
  detach();
  // O_NONBLOCK keeps a FIFO planted under a served name from holding the
  // frame thread at open; only regular files are served.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = size;
  return true;
}

int plain_served_file::read(uint8_t* buf,
                            uint32_t buf_size,
                            const byte_range& range,
                            int) {
  if (fd_ < 0 || !buf || range.length == 0 || range.position >= size_)
    return -1;
  uint64_t want = std::min<uint64_t>(range.length, buf_size);
  want = std::min<uint64_t>(want, size_ - range.position);
  want = std::min<uint64_t>(want, INT_MAX);
  ssize_t n;
  do {
    n = ::pread(fd_, buf, static_cast<size_t>(want),
                static_cast<off_t>(range.position));
  } while (n < 0 && errno == EINTR);
  // A file that shrank under us reads short or empty: an empty read is a
  // failure, never "queued", since nothing would ever complete it.
  if (n <= 0)
    return -1;
  return static_cast<int>(n);
}

void plain_served_file::detach() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

}  // namespace engine
