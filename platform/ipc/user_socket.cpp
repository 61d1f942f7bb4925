/*
 * Connects processes of one user through a Unix sequenced-packet socket kept in a folder that must
 * belong to that user with mode 0700. The server and the connecting side both find the folder
 * through open_private_folder, which tries the runtime or temporary folder first and, with no
 * runtime folder set, then one under the home. Each then names the socket through the open folder
 * descriptor, which must stay open until bind or connect has returned. The server also compares
 * the user id of each accepted peer with its own.
 */
#include "platform/ipc/user_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// A zero byte is refused because unlinkat gets the name as a C string and would stop there, while
// address_in copies the full length.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string describe(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The socket's address through the open folder: short whatever the folder's
// own path, and bound to the folder that was checked.
bool address_in(int dir_fd, const std::string& name, sockaddr_un* out) {
  std::memset(out, 0, sizeof(*out));
  out->sun_family = AF_UNIX;
  const std::string path =
      "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
  // The >= keeps a byte for the ending zero that memset put there. With a 108-byte sun_path and
  // descriptor 5, the prefix "/proc/self/fd/5/" takes 16 bytes, so a name may have up to 91.
  if (path.size() >= sizeof(out->sun_path))
    return false;
  std::memcpy(out->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

namespace {

std::string& tmp_base() {
  static std::string base = "/tmp";
  return base;
}

bool runtime_folder_set() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/';
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/')
    return home;
  const passwd* pw = ::getpwuid(::geteuid());
  // An empty result means no absolute home is known; open_private_folder then has no fallback to
  // try.
  return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : std::string();
}

// Opens the folder at `path` (making it when `create`) when it is a real
// folder of this user with mode 0700; else -1 with the reason in *error.
int open_checked_folder(const std::string& path,
                        bool create,
                        std::string* error) {
  // An existing entry is accepted here because the checks below decide whether it may be used.
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = describe(("mkdir " + path).c_str());
    return -1;
  }
  // O_NOFOLLOW: a link put in the folder's place is refused, not followed.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = describe(("open " + path).c_str());
    return -1;
  }
  struct stat st;
  // The checks read the open descriptor, so swapping the path afterwards changes nothing. The mask
  // 07777 takes in the setgid and sticky bits too: a folder with mode 02700 is refused.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 07777) != 0700) {
    *error = path + " is not a folder of this user with mode 0700";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string private_folder_path(const std::string& folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    return std::string(runtime) + "/" + folder;
  // The temporary folder is shared, so the user id keeps users apart: folder "app" for uid 1000
  // becomes "/tmp/app-1000".
  return tmp_base() + "/" + folder + "-" + std::to_string(geteuid());
}

std::string private_fallback_folder_path(const std::string& folder) {
  const std::string home = home_folder();
  if (home.empty())
    return std::string();
  return home + "/.cache/" + folder + "-" + std::to_string(geteuid());
}

void set_private_folder_tmp_for_testing(const std::string& base) {
  tmp_base() = base.empty() ? "/tmp" : base;
}

int open_private_folder(const std::string& folder,
                        bool create,
                        std::string* error,
                        std::string* note) {
  if (!plain_name(folder)) {
    *error = "folder name is not a plain name";
    return -1;
  }
  const std::string path = private_folder_path(folder);
  int fd = open_checked_folder(path, create, error);
  // With a runtime folder set, its failure is final. Otherwise *error keeps the first reason, to
  // be joined with the fallback's or passed on in *note.
  if (fd >= 0 || runtime_folder_set())
    return fd;
  // Anyone may make the name in the shared temporary folder first: then the
  // folder in the user's own home, which no one else can make.
  const std::string fallback = private_fallback_folder_path(folder);
  if (fallback.empty())
    return -1;
  std::string why;
  if (create) {
    // open_checked_folder makes one level only, so the parent has to exist first:
    // "/home/u/.cache/app-1000" is cut to "/home/u/.cache".
    const std::string cache = fallback.substr(0, fallback.rfind('/'));
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
      *error += "; " + describe(("mkdir " + cache).c_str());
      return -1;
    }
  }
  fd = open_checked_folder(fallback, create, &why);
  if (fd < 0) {
    *error += "; " + why;
    return -1;
  }
  if (note)
    *note = *error + "; using " + fallback;
  error->clear();
  return fd;
}

user_socket_server::user_socket_server() : allowed_uid_(geteuid()) {}

user_socket_server::~user_socket_server() {
  close();
}

bool user_socket_server::listen(const std::string& folder,
                                const std::string& name) {
  close();
  if (!plain_name(name)) {
    error_ = "socket name is not a plain name";
    return false;
  }
  note_.clear();
  dir_fd_ = open_private_folder(folder, true, &error_, &note_);
  if (dir_fd_ < 0)
    return false;
  sockaddr_un addr;
  if (!address_in(dir_fd_, name, &addr)) {
    error_ = "socket name too long";
    close();
    return false;
  }
  const int fd =
      ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = describe("socket");
    close();
    return false;
  }
  // A socket file left by an earlier run would make bind fail; only this
  // user can have put anything into the private folder.
  ::unlinkat(dir_fd_, name.c_str(), 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 16) != 0) {
    // The reason is taken before ::close, which may change errno.
    error_ = describe("bind");
    ::close(fd);
    close();
    return false;
  }
  // Set only once the socket listens, so close() on the failure paths above releases the folder
  // without unlinking a name.
  listen_fd_ = fd;
  name_ = name;
  error_.clear();
  return true;
}

// May be called repeatedly. The socket file is removed through dir_fd_ and name_, so that comes
// before either is reset.
void user_socket_server::close() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    if (dir_fd_ >= 0)
      ::unlinkat(dir_fd_, name_.c_str(), 0);
  }
  if (dir_fd_ >= 0) {
    ::close(dir_fd_);
    dir_fd_ = -1;
  }
  name_.clear();
}

// Returns -1 with *refused false when no connection could be accepted, and with *refused true when
// a peer of another user was dropped. The returned descriptor is blocking although the listening
// one is not, since accept4 does not pass that flag on.
int user_socket_server::accept_peer(bool* refused) {
  *refused = false;
  if (listen_fd_ < 0)
    return -1;
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0)
    return -1;
  ucred cred;
  socklen_t size = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 ||
      size != sizeof(cred) || cred.uid != allowed_uid_) {
    ::close(fd);
    *refused = true;
    return -1;
  }
  return fd;
}

int connect_user_socket(const std::string& folder, const std::string& name) {
  bool busy = false;
  return connect_user_socket_within(folder, name, -1, &busy);
}

// A negative wait_ms connects with no time limit, 0 does not wait, and a positive value bounds the
// wait. *busy is true only when connect gave EAGAIN, so a missing folder or a refused connection
// leaves it false.
int connect_user_socket_within(const std::string& folder,
                               const std::string& name,
                               int wait_ms,
                               bool* busy) {
  *busy = false;
  if (!plain_name(name))
    return -1;
  std::string error;
  const int dir_fd = open_private_folder(folder, false, &error);
  if (dir_fd < 0)
    return -1;
  sockaddr_un addr;
  int fd = -1;
  if (address_in(dir_fd, name, &addr)) {
    fd = ::socket(
        AF_UNIX,
        SOCK_SEQPACKET | SOCK_CLOEXEC | (wait_ms == 0 ? SOCK_NONBLOCK : 0), 0);
    // The wait is split into seconds and microseconds: 2500 ms gives 2 and 500000.
    if (fd >= 0 && wait_ms > 0) {
      // A full backlog makes connect wait for the send time-out at most.
      timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      *busy = errno == EAGAIN;
      ::close(fd);
      fd = -1;
    }
    // A negative wait_ms changed neither setting, so there is nothing to restore.
    if (fd >= 0 && wait_ms >= 0) {
      // Blocking again, with no time-out left on sends.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      timeval none{0, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    }
  }
  ::close(dir_fd);
  return fd;
}

}  // namespace platform
