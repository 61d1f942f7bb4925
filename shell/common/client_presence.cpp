#include "shell/common/client_presence.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/fs/folders.h"

namespace shell {

namespace {

constexpr char kLockFileName[] =
    "GlintSyncMutex{F2144F49-1DC8-46c2-ABA5-2B860D22449B}";

}  // namespace

std::string GetZembraDataFolder() {
  const std::string app_data =
      platform::known_folder_path(platform::known_folder::app_data);
  if (app_data.empty())
    return std::string();
  return app_data + "/Zembra Network/Zembra";
}

std::string ClientUserDataFolder() {
  const std::string folder = GetZembraDataFolder();
  return folder.empty() ? folder : folder + "/User Data";
}

std::string ClientLockFilePath() {
  const std::string folder = ClientUserDataFolder();
  return folder.empty() ? folder : folder + "/" + kLockFileName;
}

std::string ClientAccountFilePath() {
  const std::string folder = ClientUserDataFolder();
  return folder.empty() ? folder : folder + "/user.db";
}

namespace {

// Whether one reading of /proc/locks names a holder of the file `st`.
bool ListedAsHeld(const struct stat& st) {
  // Lines of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF",
  // the device's major and minor in hex, the inode in decimal; a line whose
  // second field is "->" is a waiter, not a holder.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string number, kind, mode, access, pid, id;
    in >> number >> kind;
    if (kind != "FLOCK")
      continue;
    in >> mode >> access >> pid >> id;
    unsigned major_id = 0, minor_id = 0;
    unsigned long long inode = 0;
    if (std::sscanf(id.c_str(), "%x:%x:%llu", &major_id, &minor_id, &inode) !=
        3)
      continue;
    if (inode == st.st_ino && major_id == major(st.st_dev) &&
        minor_id == minor(st.st_dev))
      return true;
  }
  return false;
}

}  // namespace

bool IsFileLockHeld(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  // The kernel hands /proc/locks out a page at a time and lets go of its
  // list between pages, so a lock released meanwhile shifts the lines that
  // follow and one of them can be missed; it never shows a lock that is not
  // there. A lock not seen is looked for again before it counts as free.
  constexpr int kReadings = 3;
  for (int i = 0; i < kReadings; ++i) {
    if (ListedAsHeld(st))
      return true;
  }
  return false;
}

bool IsClientRunning() {
  return IsFileLockHeld(ClientLockFilePath());
}

}  // namespace shell
