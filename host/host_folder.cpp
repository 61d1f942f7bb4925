#include "host/host_folder.h"

#include <mutex>

#include "common/utils/app_path.h"

namespace host {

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
  // The shared code is linked into the host's own module, so its module
  // folder is the host's.
  return get_module_dir();
}

void set_host_module_dir(const std::string& folder) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_override = folder;
  if (!g_override.empty() && g_override.back() != '/')
    g_override += '/';
}

}  // namespace host
