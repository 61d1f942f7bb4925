// The host library's own folder: where "i18n_config.ini" lies and where plugin
// modules named without a path are loaded from.
#pragma once

#include <string>

namespace host {

// The folder of the module holding the host's code, ending in '/'; empty when
// it cannot be told. A folder set with set_host_module_dir() takes its place.
std::string host_module_dir();

// Lets a test that links the host's code into its own program name the folder
// its plugin modules and settings file lie in (empty: back to the module's).
void set_host_module_dir(const std::string& folder);

}  // namespace host
