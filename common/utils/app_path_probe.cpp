// A module for the path tests: reports, from inside a shared object, which
// module the shared code finds itself in.
#include <cstring>

#include "common/utils/app_path.h"
#include "platform/com/com.h"

// Copies get_module_path() (with its zero byte) into out; false when it does
// not fit.
ZEMBRA_EXPORT bool app_path_probe_module_path(char* out, size_t size) {
  std::string path = get_module_path();
  if (path.size() + 1 > size)
    return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}
