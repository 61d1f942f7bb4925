#include "platform/config/service_ini.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/config/ini_file.h"
#include "platform/fs/whole_file.h"
#include "platform/log/log.h"
#include "platform/module/module.h"

namespace platform {

namespace {

std::mutex& override_lock() {
  static std::mutex lock;
  return lock;
}

std::string& override_path() {  // guarded by override_lock()
  static std::string path;
  return path;
}

// A file that is there but cannot be read leaves every module without its
// keys: said once per path, so that a sign-in or an upload that then fails
// has its cause in the log (the values themselves are never logged).
void say_unreadable(const std::string& path) {
  const int error = errno;  // the read's
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return;  // no file: the built-in values hold
  static std::mutex lock;
  static std::set<std::string> told;  // guarded by lock
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!told.insert(path).second)
      return;
  }
  ZLOG_ERROR("cannot read the deployment's constants in " + path + ": " +
             (S_ISDIR(st.st_mode) ? std::string("a folder")
                                  : std::string(std::strerror(error))));
}

}  // namespace

std::string service_ini_path() {
  {
    std::lock_guard<std::mutex> guard(override_lock());
    if (!override_path().empty())
      return override_path();
  }
  // The layer is linked into each module, so this function's own module is
  // the caller's.
  std::string module =
      module_path_of_address(reinterpret_cast<const void*>(&service_ini_path));
  size_t slash = module.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  return module.substr(0, slash + 1) + kServiceIniName;
}

void set_service_ini_path(const std::string& path) {
  std::lock_guard<std::mutex> guard(override_lock());
  override_path() = path;
}

std::string service_ini_value(std::string_view section,
                              std::string_view key,
                              std::string_view fallback) {
  std::string text;
  const std::string path = service_ini_path();
  if (path.empty())
    return std::string(fallback);
  if (!read_whole_file(path, &text)) {
    say_unreadable(path);
    return std::string(fallback);
  }
  ini_file ini;
  ini.parse(text);
  const std::string* value = ini.find(section, key);
  return value ? *value : std::string(fallback);
}

}  // namespace platform
