#include "tools/notify/notify_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log/log.h"

namespace notify {

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i)
      line += ' ';
    line += arguments[i];
  }
  return line;
}

bool ParseNotifyCommandLine(std::string_view command_line,
                            std::string* picture_path,
                            std::string* config_folder) {
  const size_t pic = command_line.find(kPicPathMarker);
  const size_t config = command_line.find(kConfigPathMarker);
  if (pic == std::string_view::npos || config == std::string_view::npos)
    return false;
  const size_t pic_start = pic + kPicPathMarker.size();
  // A config marker before the picture's leaves the picture path empty.
  *picture_path =
      config > pic_start
          ? std::string(command_line.substr(pic_start, config - pic_start))
          : std::string();
  *config_folder =
      std::string(command_line.substr(config + kConfigPathMarker.size()));
  return true;
}

bool SplitNotifyConfig(std::string_view content,
                       std::string* user_id,
                       std::string* json_text) {
  const size_t bar = content.find('|');
  if (bar == std::string_view::npos)
    return false;
  *user_id = std::string(content.substr(0, bar));
  *json_text = std::string(content.substr(bar + 1));
  return true;
}

namespace {

// The whole regular file at `path`, refused above the size cap.
bool ReadMessageFile(const std::string& path, std::string* content) {
  // Not through a link, never blocking on a FIFO planted under the name.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return false;
  bool ok = false;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      // Messages only the user's own service can have written.
      ZLOG_WARNING("json.dat not owned by this user or writable by others: "
                   "refused");
    } else if (static_cast<uint64_t>(st.st_size) > kMaxMessageFileSize) {
      ZLOG_WARNING("json.dat of " + std::to_string(st.st_size) +
                   " bytes refused");
    } else {
      // Read to the end (the size may change under a writer), by the cap.
      std::string data;
      char buffer[16384];
      ok = true;
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
          ok = false;
          break;
        }
        if (n == 0)
          break;
        data.append(buffer, static_cast<size_t>(n));
        if (data.size() > kMaxMessageFileSize) {
          ZLOG_WARNING("json.dat grew past the size cap: refused");
          ok = false;
          break;
        }
      }
      if (ok)
        *content = std::move(data);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool LoadNotifyConfig(const std::string& config_folder,
                      std::string* user_id,
                      std::string* json_text) {
  const std::string path = config_folder + std::string(kMessageFileName);
  std::string content;
  const bool read = ReadMessageFile(path, &content);
  // Read at most once, usable or not. A link is removed, not its target.
  ::unlink(path.c_str());
  if (!read || content.empty())
    return false;
  return SplitNotifyConfig(content, user_id, json_text);
}

}  // namespace notify
