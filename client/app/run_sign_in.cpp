/*
 * Answers a wanted panel with an account command built from settings taken out of the environment.
 * Settings() is filled once while the library loads; OnPanelWanted later picks the step for the
 * panel, and for the sign-in step gets the password from ReadOwnerOnlyFirstLine. Each step has a
 * done flag that is set before the step is tried, so neither runs twice in a process.
 */
#include "client/app/run_sign_in.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace run_sign_in {

namespace {

constexpr size_t kMaxPasswordFile = 4096;

struct run_settings {
  std::string account;
  std::string password_file;
  std::string sync_folder;
  bool sign_in_done = false;
  bool folder_done = false;
};

// Taken from the environment when the library is loaded.
std::string Take(const char* name) {
  const char* value = ::getenv(name);
  // Copied before unsetenv, which may invalidate the pointer that getenv returned.
  std::string text = value ? value : "";
  if (value)
    ::unsetenv(name);
  return text;
}

run_settings& Settings() {
  static run_settings settings{Take("ZEMBRA_RUN_ACCOUNT"),
                               Take("ZEMBRA_RUN_PASSWORD_FILE"),
                               Take("ZEMBRA_RUN_SYNC_FOLDER")};
  return settings;
}

// Read before any thread of the client exists.
[[maybe_unused]] const run_settings& g_taken_at_load = Settings();

}  // namespace

bool ReadOwnerOnlyFirstLine(const std::string& path, std::string* out) {
  // O_NOFOLLOW refuses a link as the last part of the path. O_NONBLOCK keeps open from waiting on
  // a FIFO that has no writer; S_ISREG below then rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat st;
  // Checked on the open descriptor, so the answers hold for the very file that is read, even if
  // the path is replaced meanwhile. Mode 0640 & 077 leaves 040 and is refused; 0400 leaves 0 and
  // passes.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
            st.st_size > 0 && static_cast<size_t>(st.st_size) <= kMaxPasswordFile;
  std::string text;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    ok = ::read(fd, text.data(), text.size()) == st.st_size;
  }
  ::close(fd);
  if (!ok)
    return false;
  // Without a line break find_first_of gives npos and the whole text is the line; "s3cret\r\n" is
  // cut at the \r.
  const std::string line = text.substr(0, text.find_first_of("\r\n"));
  std::fill(text.begin(), text.end(), '\0');
  if (line.empty())
    return false;
  *out = line;
  return true;
}

bool OnPanelWanted(int panel_id) {
  run_settings& s = Settings();
  if (panel_id == 0 && !s.sign_in_done && !s.account.empty() &&
      !s.password_file.empty()) {
    // Set before the file is read, so a refused file is not tried again when the panel is wanted a
    // second time.
    s.sign_in_done = true;
    std::string password;
    if (!ReadOwnerOnlyFirstLine(s.password_file, &password)) {
      ZLOG_WARNING("run: the password file is not an owner-only file");
      return false;
    }
    auto login = std::make_unique<UserInfo>();
    login->account = platform::utf8_to_utf16(s.account);
    login->password = platform::utf8_to_utf16(password);
    std::fill(password.begin(), password.end(), '\0');
    ZLOG_INFO("run: signing in as " + s.account);
    UserMgr::CommandAsync(11, 0, 0, CommandData::Record(std::move(login)));
    return true;
  }
  if (panel_id == 2 && !s.folder_done && !s.sync_folder.empty()) {
    s.folder_done = true;
    auto choice = std::make_unique<UserInfo>();
    choice->sync_dir = platform::utf8_to_utf16(s.sync_folder);
    ZLOG_INFO("run: syncing " + s.sync_folder);
    UserMgr::CommandAsync(13, 0, 0, CommandData::Record(std::move(choice)));
    return true;
  }
  return false;
}

}  // namespace run_sign_in
