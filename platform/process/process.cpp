/*
 * Starts programs with posix_spawn and finds or kills processes by what /proc says about them.
 * spawn_process lays out arguments, environment and descriptors, then records a detached child in
 * a list guarded by one mutex; reap_detached_children later takes ended ones out with waitpid.
 * Nothing here runs in the background: zombies are collected as a side effect of the next spawn,
 * listing or kill. list_own_processes hands out pairs of process id and executable path, and
 * end_process compares such a pair with /proc again before it sends SIGKILL.
 */
#include "platform/process/process.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/fs/folders.h"
#include "platform/log/log.h"

extern char** environ;

namespace platform {

namespace {

std::mutex& children_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<pid_t>& detached_children() {  // guarded by children_lock()
  static std::vector<pid_t> children;
  return children;
}

// Folds only A to Z, independent of the locale; bytes of UTF-8 sequences must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::string read_link(const std::string& path) {
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  // readlink adds no terminating zero and cuts a long target silently, so a result that fills the
  // buffer may be incomplete and counts as a failure. The longest accepted target is 4095 bytes.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
    return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

// The executable of a process of the effective user, or empty (another
// user's, gone, or its file was removed).
std::string own_executable(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid())
    return std::string();
  std::string exe = read_link(dir + "/exe");
  // The kernel appends this text to the link of an executable that was unlinked, so "/opt/z/zembra
  // (deleted)" gives an empty answer instead of a path that no longer names the running file.
  static constexpr std::string_view kDeleted = " (deleted)";
  if (exe.size() >= kDeleted.size() &&
      exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    return std::string();
  return exe;
}

// Answers a descriptor or -1 with errno set. ENOSYS results both when the headers lack the call
// number and when the kernel lacks the call, so end_process has a single case to test.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int pidfd_kill(int pidfd) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
#else
  (void)pidfd;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

pid_t spawn_process(const std::string& path,
                    const std::vector<std::string>& argv,
                    const spawn_options& options,
                    std::string* error) {
  reap_detached_children();
  if (path.empty() || path[0] != '/') {
    *error = "not an absolute program path: " + path;
    return -1;
  }
  if (argv.empty()) {
    *error = "no argument vector";
    return -1;
  }
  // The pointers borrow the strings of argv, which outlive the posix_spawn call; the null entry
  // ends the vector.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool drop = false;
    for (const std::string& name : options.unset_env) {
      // The size test keeps entry[name.size()] in range, and the '=' test demands the whole name:
      // "PATH" drops "PATH=/bin" but keeps "PATHS=/bin".
      if (entry.size() > name.size() &&
          entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
        drop = true;
    }
    if (!drop)
      env.push_back(*e);
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Kept descriptors go to high numbers first, so that moving them to 3, 4,
  // ... never overwrites one not yet moved; everything else above 2 closes.
  constexpr int kParking = 512;
  // With keep_fds {4, 3}, 4 goes to 512 and 3 to 513, then 512 to 3 and 513 to 4. Copying 4
  // straight to 3 would have destroyed the original 3 before its turn.
  const int kept = static_cast<int>(options.keep_fds.size());
  for (int i = 0; i < kept; ++i)
    posix_spawn_file_actions_adddup2(&actions, options.keep_fds[i],
                                     kParking + i);
  for (int i = 0; i < kept; ++i)
    posix_spawn_file_actions_adddup2(&actions, kParking + i, 3 + i);
  // File actions run in the order added, so this must follow the moves. With two kept descriptors
  // it closes from 5 upward, which also removes the parked copies.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3 + kept);
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with the default signal handling and an empty mask,
  // whatever this process changed.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags posix_spawn ignores the two signal sets stored above.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno, hence strerror(rc)
  // below.
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes,
                               args.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = "cannot start " + path + ": " + std::strerror(rc);
    return -1;
  }
  // A child that is not detached is never put on the list, so its caller has to wait for it.
  if (options.detached) {
    std::lock_guard<std::mutex> hold(children_lock());
    detached_children().push_back(pid);
  }
  return pid;
}

void reap_detached_children() {
  std::lock_guard<std::mutex> hold(children_lock());
  auto& children = detached_children();
  for (size_t i = 0; i < children.size();) {
    int status = 0;
    const pid_t r = ::waitpid(children[i], &status, WNOHANG);
    // A result of 0 means still running and keeps the entry. ECHILD means there is no such child
    // left to wait for, so the entry is dropped too; otherwise it would stay in the list for good.
    if (r == children[i] || (r < 0 && errno == ECHILD)) {
      // The last entry fills the gap, so i stays put and the moved entry is examined next.
      children[i] = children.back();
      children.pop_back();
    } else {
      ++i;
    }
  }
}

std::string desktop_opener_path() {
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/xdg-open";
    if (::access(path.c_str(), X_OK) == 0)
      return path;
  }
  return std::string();
}

bool open_with_desktop(const std::string& target) {
  const std::string opener = desktop_opener_path();
  if (opener.empty()) {
    ZLOG_WARNING("no xdg-open is installed: nothing is opened");
    return false;
  }
  std::string error;
  // The default options make the opener detached, so the reaper collects it. Success means that
  // the opener started, not that it managed to open the target.
  if (spawn_process(opener, {opener, target}, spawn_options(), &error) < 0) {
    ZLOG_WARNING(error);
    return false;
  }
  return true;
}

std::vector<own_process> list_own_processes(const std::string& folder,
                                            const std::string& name) {
  reap_detached_children();
  std::vector<own_process> out;
  // The kernel reports executables with links resolved, so the folder must be resolved as well for
  // the text comparison below to match.
  const std::string dir = real_path(folder);
  if (dir.empty())
    return out;
  DIR* proc = ::opendir("/proc");
  if (!proc)
    return out;
  while (struct dirent* entry = ::readdir(proc)) {
    const char* n = entry->d_name;
    // /proc also holds entries such as "self" and "meminfo"; only all-digit names are processes.
    if (*n < '1' || *n > '9' || std::strspn(n, "0123456789") != std::strlen(n))
      continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(n, nullptr, 10));
    std::string exe = own_executable(pid);
    const size_t slash = exe.rfind('/');
    if (exe.empty() || slash == std::string::npos)
      continue;
    // For folder "/opt/z" (6 characters), "/opt/z/zembra" has its last slash at 6 and passes,
    // while "/opt/z/sub/zembra" has it at 10 and is skipped.
    if (exe.compare(0, slash, dir) != 0 || slash != dir.size())
      continue;
    if (!name.empty() && !equal_ignoring_ascii_case(
                             std::string_view(exe).substr(slash + 1), name))
      continue;
    out.push_back({pid, std::move(exe)});
  }
  ::closedir(proc);
  return out;
}

bool end_process(const own_process& p) {
  // kill treats 0 and negative ids as process groups, so they must not get through. An empty
  // executable must not either: it would equal the empty answer own_executable gives for a process
  // that is gone.
  if (p.pid <= 0 || p.executable.empty())
    return false;
  // The pidfd names this very process: checked after it is open, the
  // process is either still the one checked or gone (then the signal finds
  // nothing), never a later process under a recycled id.
  const int pidfd = pidfd_open(p.pid);
  // Only a missing system call falls back to plain kill below; other failures, such as a process
  // that no longer exists, end here.
  if (pidfd < 0 && errno != ENOSYS)
    return false;
  bool ended = false;
  if (own_executable(p.pid) == p.executable) {
    if (pidfd >= 0)
      ended = pidfd_kill(pidfd) == 0;
    else
      ended = ::kill(p.pid, SIGKILL) == 0;
  }
  if (pidfd >= 0)
    ::close(pidfd);
  // If the killed process was a detached child, it is collected here when it has already ended,
  // otherwise by a later call.
  reap_detached_children();
  return ended;
}

}  // namespace platform
