#include "host/host_folder.h"

#include <mutex>

#include "platform/module/module.h"

namespace {
std::mutex g_lock;
std::string g_override;  // guarded by g_lock
}  // namespace

std::string host_module_dir() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_override.empty())
      return g_override;
  }
  std::string path = platform::module_path_of_address(
      reinterpret_cast<const void*>(&host_module_dir));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  return path.substr(0, slash + 1);
}

void set_host_module_dir(const std::string& folder) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_override = folder;
  if (!g_override.empty() && g_override.back() != '/')
    g_override += '/';
}
