// Where a plugin module named by a table or a setting lies: "plexa.dll" (or
// "plexa.so", or "plexa") is "plexa.so" in the host's own folder. Names with
// '/', '\', ':' or ".." are refused, so no name can reach outside that folder
// or be resolved through the library search path.
#pragma once

#include <string>

namespace host {

// False for a refused or empty name.
bool resolve_module_path(const std::string& folder,
                         const std::string& name,
                         std::string* path);

}  // namespace host
