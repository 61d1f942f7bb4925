#include "platform/config/service_ini.h"

#include <mutex>

#include "platform/config/ini_file.h"
#include "platform/fs/whole_file.h"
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
  if (path.empty() || !read_whole_file(path, &text))
    return std::string(fallback);
  ini_file ini;
  ini.parse(text);
  const std::string* value = ini.find(section, key);
  return value ? *value : std::string(fallback);
}

}  // namespace platform
