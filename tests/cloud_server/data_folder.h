// Files of the data folder that requests name: a relative name from outside
// becomes a path only after every component has been checked.

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cloud {

// `base` + "/" + `relative` when `relative` is a plain relative name: no empty,
// "." or ".." components, no backslash, no control characters. Otherwise none.
std::optional<std::string> path_inside(const std::string& base,
                                       std::string_view relative);

bool make_folders(const std::string& path);  // mkdir -p, each new one 0700
void remove_tree(const std::string& path);

}  // namespace cloud
