/*
 * Works out where the user's folders are from environment variables, the password database and
 * user-dirs.dirs, and wraps the file-system calls that create, inspect, list, restrict and empty
 * folders. known_folder_path picks a source for each folder, and under_home supplies the fallback
 * below the home folder. No state is kept between calls, and failure comes back as an empty
 * string, false or an enum value. Mode changes and tree removal work on open descriptors instead
 * of paths, so a name that is swapped meanwhile does not redirect them.
 */
#include "platform/fs/folders.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace platform {

namespace {

// Unset, empty and relative values all become the empty string that callers test for. Trailing
// slashes are cut but a lone "/" stays, so "/x/conf/" gives "/x/conf" and "//" gives "/".
std::string env_path(const char* name) {
  const char* v = ::getenv(name);
  if (!v || v[0] != '/')
    return std::string();
  std::string s(v);
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

std::string home_path() {
  std::string home = env_path("HOME");
  if (!home.empty())
    return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  // A user without an entry gives 0 with `found` null, so both are tested. pw_dir points into
  // `buffer`, and the returned string copies it before the buffer goes. An entry too long for the
  // buffer counts as no home.
  if (::getpwuid_r(::getuid(), &pw, buffer, sizeof(buffer), &found) == 0 &&
      found && found->pw_dir && found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

std::string under_home(const char* relative) {
  std::string home = home_path();
  // An unknown home stays empty; joining anyway would yield a path at the root, such as
  // "/.config".
  return home.empty() ? home : home + "/" + relative;
}

// Reads one entry of user-dirs.dirs: NAME="$HOME/sub" or NAME="/abs/path".
// Other forms are ignored, as the format allows only these two.
std::string user_dir(const char* key, const char* fallback) {
  std::string config = env_path("XDG_CONFIG_HOME");
  if (config.empty())
    config = under_home(".config");
  if (!config.empty()) {
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    std::string found;
    while (std::getline(in, line)) {
      // The size test keeps the opening quote from also serving as the closing one when a line
      // ends right after it. A line with anything behind the closing quote, even a space, is
      // skipped.
      if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 ||
          line.back() != '"')
        continue;
      std::string value =
          line.substr(prefix.size(), line.size() - prefix.size() - 1);
      // $HOME counts only when it is the whole value or a '/' follows, so "$HOMEX/p" is ignored.
      // substr(5) keeps the slash: with home "/home/u", "$HOME/Docs" gives "/home/u/Docs".
      if (value.rfind("$HOME", 0) == 0 &&
          (value.size() == 5 || value[5] == '/')) {
        std::string home = home_path();
        if (!home.empty())
          found = home + value.substr(5);
      } else if (!value.empty() && value[0] == '/') {
        found = value;
      }
      // The last valid line wins, as in a shell that sources the file.
    }
    while (found.size() > 1 && found.back() == '/')
      found.pop_back();
    if (!found.empty())
      return found;
  }
  return under_home(fallback);
}

}  // namespace

std::string known_folder_path(known_folder folder) {
  std::string p;
  switch (folder) {
    case known_folder::home:
      return home_path();
    case known_folder::app_data:
      p = env_path("XDG_CONFIG_HOME");
      return p.empty() ? under_home(".config") : p;
    case known_folder::local_app_data:
      p = env_path("XDG_DATA_HOME");
      return p.empty() ? under_home(".local/share") : p;
    case known_folder::temp:
      p = env_path("TMPDIR");
      return p.empty() ? std::string("/tmp") : p;
    case known_folder::documents:
      return user_dir("XDG_DOCUMENTS_DIR", "Documents");
    case known_folder::pictures:
      return user_dir("XDG_PICTURES_DIR", "Pictures");
    case known_folder::desktop:
      return user_dir("XDG_DESKTOP_DIR", "Desktop");
    case known_folder::downloads:
      return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return std::string();
}

std::string executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      return std::string();
    // readlink neither ends the text with a null nor reports a cut, so a result that fills the
    // buffer may be incomplete. The buffer then doubles, 256 to 512 and so on, until there is room
    // to spare.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string loaded_module_path(const std::string& file_name) {
  struct search {
    const std::string* name;
    std::string path;
  } s{&file_name, std::string()};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<search*>(data);
        // Modules without an absolute path are passed over, which also ensures that rfind below
        // finds a slash.
        if (!info->dlpi_name || info->dlpi_name[0] != '/')
          return 0;
        std::string path(info->dlpi_name);
        size_t slash = path.rfind('/');
        if (path.compare(slash + 1, std::string::npos, *s->name) != 0)
          return 0;
        s->path = path;
        // A nonzero return ends the iteration, so the first module with a matching name wins.
        return 1;
      },
      &s);
  return s.path;
}

// lstat looks at the name itself, so a link whose target is gone still exists here, while
// is_directory follows the link and says no.
bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Inode numbers are unique only within one device, so both numbers must match.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved)
    return {};
  std::string out(resolved);
  ::free(resolved);
  return out;
}

mkdir_result make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0)
    return mkdir_result::created;
  return errno == EEXIST ? mkdir_result::already_exists : mkdir_result::failed;
}

bool make_dir_chain(const std::string& path) {
  if (path.empty())
    return false;
  // The search starts at 1 to skip the leading slash. For "/a/b/c" the loop makes "/a" and "/a/b",
  // and the call after it makes the whole path.
  for (size_t pos = path.find('/', 1); pos != std::string::npos;
       pos = path.find('/', pos + 1)) {
    if (make_dir(path.substr(0, pos)) == mkdir_result::failed)
      return false;
  }
  // The result is dropped because is_directory decides: an existing folder is success, a file of
  // that name is not.
  make_dir(path);
  return is_directory(path);
}

bool restrict_to_owner(const std::string& path) {
  // Opened without following a link, so a link planted at the path cannot
  // redirect the change; O_PATH descriptors cannot chmod, hence /proc.
  int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool ok = false;
  // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so this type test is what turns
  // links away, along with devices, sockets and pipes.
  if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    // A file at 0755 becomes 0600 | 0100 = 0700, and one at 0666 becomes 0600.
    mode_t mode = S_ISDIR(st.st_mode) ? 0700 : (0600 | (st.st_mode & S_IXUSR));
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ok = ::chmod(proc.c_str(), mode) == 0;
  }
  ::close(fd);
  return ok;
}

mode_t process_umask() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Umask:", 0) != 0)
      continue;
    // Base 8 because the mask is printed in octal; strtoul skips the blank after the six
    // characters of "Umask:".
    const unsigned long mask = std::strtoul(line.c_str() + 6, nullptr, 8);
    return static_cast<mode_t>(mask & 0777);
  }
  return 022;
}

bool give_user_mode(const std::string& path) {
  int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool ok = false;
  if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    // chmod ignores the umask, unlike mkdir and open, so it is taken off by hand: with 022 a
    // folder gets 0755 and a file 0644.
    const mode_t mode = (S_ISDIR(st.st_mode) ? 0777 : 0666) & ~process_umask();
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ok = ::chmod(proc.c_str(), mode) == 0;
  }
  ::close(fd);
  return ok;
}

bool list_dir(const std::string& path, std::vector<dir_entry>* out) {
  out->clear();
  DIR* dir = ::opendir(path.c_str());
  if (!dir)
    return false;
  // Entries are looked up relative to the open folder, so renaming `path` meanwhile does no harm.
  // The descriptor belongs to `dir` and is closed with it.
  const int dfd = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    std::string name(e->d_name);
    if (name == "." || name == "..")
      continue;
    struct stat st;
    // An entry that vanished since it was read is no longer there to list.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    dir_entry entry;
    entry.name = name;
    entry.is_dir = S_ISDIR(st.st_mode);
    entry.owner_writable = (st.st_mode & S_IWUSR) != 0;
    out->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

namespace {

// Empties the folder open at `dir`, a descriptor this function closes. The
// names are read first, then each entry is looked at again (without
// following a link) just before it goes.
bool empty_dir_at(int dir) {
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  DIR* stream = ::fdopendir(dir);
  if (!stream) {
    ::close(dir);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(stream)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  const int fd = ::dirfd(stream);
  bool ok = true;
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT)
        continue;  // gone since it was listed
      ok = false;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: a folder replaced by a link since fstatat is not entered.
      int child = ::openat(fd, name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The order matters: rmdir works only on an empty folder, so the child is emptied first. The
      // recursive call closes `child` whether it succeeds or not.
      ok = child >= 0 && empty_dir_at(child) &&
           ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0;
    } else {
      // unlink asks for write permission on the folder, not the file, so the file's own bit has to
      // be tested here. Links pass, as Linux reports them with mode 0777.
      ok = (st.st_mode & S_IWUSR) && ::unlinkat(fd, name.c_str(), 0) == 0;
    }
    if (!ok)
      break;
  }
  ::closedir(stream);
  return ok;
}

}  // namespace

tree_removal empty_dir_tree(const std::string& path) {
  std::string top = path;
  // With a trailing slash lstat would follow a link to its target, and the link test below would
  // miss it.
  while (top.size() > 1 && top.back() == '/')
    top.pop_back();
  struct stat st;
  if (::lstat(top.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return tree_removal::link;
  int dir =
      ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0)
    return errno == ELOOP ? tree_removal::link : tree_removal::not_opened;
  return empty_dir_at(dir) ? tree_removal::emptied : tree_removal::stopped;
}

bool remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool remove_dir(const std::string& path) {
  return ::rmdir(path.c_str()) == 0;
}

}  // namespace platform
