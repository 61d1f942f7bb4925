/*
 * Turns a plugin's plain name into a path inside one given folder.
 */
#include "host/module_name.h"

#include <strings.h>

namespace host {

bool resolve_module_path(const std::string& folder,
                         const std::string& name,
                         std::string* path) {
  if (name.empty() || folder.empty() ||
      name.find_first_of("/\\:") != std::string::npos ||
      name.find("..") != std::string::npos)
    return false;
  std::string base = name;
  // An ending is dropped only when something remains before it, and ".dll" matches in any case:
  // "plexa.DLL" becomes "plexa", but ".so" becomes ".so.so".
  if (base.size() > 4 &&
      strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0)
    base.resize(base.size() - 4);
  else if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0)
    base.resize(base.size() - 3);
  *path = folder + base + ".so";
  return true;
}

}  // namespace host
