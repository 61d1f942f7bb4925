/*
 * Decides whether the sync folder may be moved to a chosen folder, measures folders and volumes,
 * and launches the separate program that does the move. CheckMoveTarget converts both paths to
 * UTF-8, cuts trailing slashes and runs its checks in a fixed order, returning the code of the
 * first one that fails or 0. Folders that do not exist yet are judged by their nearest existing
 * ancestor. No result is kept between calls, so an answer describes the disk only at the moment it
 * was asked.
 */
#include "client/qui/views/setup_panel/move_checks.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/coresync/sync_folder.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"

namespace move_checks {

namespace {

std::string U8(const std::u16string& text) {
  return platform::utf16_to_utf8(text);
}

// The size test keeps "/" itself from becoming empty: "/home/me//" gives "/home/me", "/" stays
// "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// "/home/me" gives "/home"; "/home" and a name without a slash both give "/", so repeated calls
// always end at the root.
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0)
    return "/";
  return path.substr(0, slash);
}

// The path itself when it exists, else its nearest existing ancestor.
std::string NearestExisting(std::string path) {
  struct stat st;
  // lstat looks at a link itself, so a link whose target is gone still counts as existing and ends
  // the walk.
  while (!path.empty() && ::lstat(path.c_str(), &st) != 0) {
    if (path == "/")
      return path;
    path = Parent(path);
  }
  return path;
}

// The real path of `path`'s nearest existing ancestor with the rest of
// `path` appended, so a folder not made yet is still placed where a link
// on its way leads.
std::string Resolved(const std::string& path) {
  const std::string existing = NearestExisting(path);
  char buffer[PATH_MAX];
  // A dangling link makes realpath fail; the path is then used as it was spelled.
  if (!::realpath(existing.c_str(), buffer))
    return path;
  std::string resolved = buffer;
  if (existing.size() < path.size()) {
    if (resolved != "/")
      resolved += '/';
    // With "/home/me/link" leading to "/data/x" and "New" not made yet, "/home/me/link/New"
    // becomes "/data/x/New". The extra 1 skips the separator, which "/" already contains.
    resolved += path.substr(existing.size() + (existing == "/" ? 0 : 1));
  }
  return WithoutTrailingSlash(resolved);
}

bool IsMountPoint(const std::string& path) {
  if (path == "/")
    return true;
  struct stat self;
  struct stat parent;
  if (::stat(path.c_str(), &self) != 0)
    return false;  // not made yet: not a mount point
  if (::stat(Parent(path).c_str(), &parent) != 0)
    return false;
  return self.st_dev != parent.st_dev;
}

bool IsInside(const std::string& path, const std::string& root) {
  if (root == "/")
    return true;
  // The character after the root must be a slash, or "/home/me/Zembra2" would count as inside
  // "/home/me/Zembra". Neither path may end in a slash.
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
          path[root.size()] == '/');
}

bool InSystemTree(const std::string& path) {
  // Has to come before the loop, since "/run" in the list would match these paths too.
  if (IsInside(path, "/run/media"))
    return false;
  for (const char* tree :
       {"/proc", "/sys", "/dev", "/run", "/boot", "/etc", "/usr"})
    if (IsInside(path, tree))
      return true;
  return false;
}

// lstat keeps the recursion out of linked folders, which could otherwise lead it in circles.
// Folders that cannot be opened and entries that vanish meanwhile add 0.
uint64_t SizeBelow(const std::string& folder) {
  uint64_t total = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
      continue;
    if (S_ISDIR(st.st_mode))
      total += SizeBelow(path);
    else if (S_ISREG(st.st_mode))
      total += static_cast<uint64_t>(st.st_size);
  }
  ::closedir(dir);
  return total;
}

}  // namespace

uint64_t FolderSize(const std::u16string& folder) {
  return SizeBelow(WithoutTrailingSlash(U8(folder)));
}

// Hidden files count as entries. A folder that is missing or cannot be opened gives false.
bool IsFolderNonEmpty(const std::u16string& folder) {
  DIR* dir = ::opendir(U8(folder).c_str());
  if (!dir)
    return false;
  bool any = false;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      any = true;
      break;
    }
  }
  ::closedir(dir);
  return any;
}

std::optional<uint64_t> FreeBytes(const std::u16string& path) {
  const std::string existing = NearestExisting(U8(path));
  struct statvfs fs;
  if (existing.empty() || ::statvfs(existing.c_str(), &fs) != 0)
    return std::nullopt;
  // f_bavail leaves out blocks reserved for privileged users. The cast comes first so the product
  // is computed in 64 bits: 1000 blocks of 4096 bytes give 4096000.
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

int CheckMoveTarget(
    const std::u16string& new_folder,
    const std::u16string& current_folder,
    const std::function<std::optional<uint64_t>()>& current_size) {
  const std::string target = WithoutTrailingSlash(U8(new_folder));
  const std::string current = WithoutTrailingSlash(U8(current_folder));
  // Compares spellings only; another path to the same folder passes here and is caught by the
  // later checks on resolved paths.
  if (target.empty() || target == current)
    return kUnusable;
  if (!FreeBytes(new_folder) || IsMountPoint(target))
    return kDriveRoot;
  const std::string resolved = Resolved(target);
  // Both forms are tested: a link in the home folder may lead into "/etc", and a path spelled
  // below "/etc" may lead out of it.
  if (InSystemTree(resolved) || InSystemTree(target))
    return kUnusable;
  // "?" splits the move tool's argument: such a folder could not be named
  // to it.
  if (new_folder.find(u'?') != std::u16string::npos ||
      !IsUsableSyncFolder(new_folder))
    return kUnusable;
  if (IsFolderNonEmpty(new_folder))
    return kNotEmpty;
  // A current size of 500 MiB needs 600 MiB free, 629145600 bytes; exactly that much passes. An
  // unreadable free size refuses the move, an unknown current size does not.
  if (const std::optional<uint64_t> size = current_size()) {
    const std::optional<uint64_t> free = FreeBytes(new_folder);
    if (!free || *free < *size + kSpareBytes)
      return kNoSpace;
  }
  // The empty test matters: with an empty root IsInside would accept every absolute path, and each
  // target would be refused.
  if (!current.empty() && IsInside(resolved, Resolved(current)))
    return kInside;
  return 0;
}

std::string MoveToolArgument(const std::u16string& old_folder,
                             const std::u16string& new_folder,
                             int64_t user_id) {
  return U8(old_folder) + "?" + U8(new_folder) + "?" +
         std::to_string(user_id);
}

// The joined argument is passed as one argv entry, so spaces in the paths need no quoting. True
// means only that the process was started, not that the move succeeded.
bool StartMoveTool(const std::string& program_folder,
                   const std::u16string& old_folder,
                   const std::u16string& new_folder,
                   int64_t user_id) {
  const std::string program = program_folder + "/ZembraMoveTool";
  std::string error;
  if (platform::spawn_process(
          program,
          {program, MoveToolArgument(old_folder, new_folder, user_id)},
          platform::spawn_options(), &error) < 0) {
    ZLOG_INFO("the move tool did not start: " + error);
    return false;
  }
  return true;
}

}  // namespace move_checks
