/*
 * Checks names that come from requests before they become paths under a base folder, and makes and
 * removes folder trees.
 */
#include "tests/cloud_server/data_folder.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/fs/folders.h"

namespace cloud {

std::optional<std::string> path_inside(const std::string& base,
                                       std::string_view relative) {
  if (relative.empty())
    return std::nullopt;
  size_t start = 0;
  for (;;) {
    size_t slash = relative.find('/', start);
    std::string_view part = relative.substr(
        start, slash == std::string_view::npos ? std::string_view::npos
                                               : slash - start);
    // An empty part comes from a leading, doubled or trailing slash, so "/a", "a//b" and "a/" are
    // all refused here, absolute names included.
    if (part.empty() || part == "." || part == "..")
      return std::nullopt;
    for (unsigned char c : part) {
      // Reading the bytes as unsigned keeps those above 127 from turning negative, so UTF-8 names
      // pass the `c < 32` test.
      if (c < 32 || c == 127 || c == '\\')
        return std::nullopt;
    }
    if (slash == std::string_view::npos)
      break;
    start = slash + 1;
  }
  return base + "/" + std::string(relative);
}

bool make_folders(const std::string& path) {
  // Every folder made here is 0700, not the umask's usual 0755: the data
  // folder holds the CA key and the accounts.
  if (!platform::make_dir_chain(path))
    return false;
  ::chmod(path.c_str(), 0700);
  return true;
}

void remove_tree(const std::string& path) {
  // With an error code given, a failed removal does not throw.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace cloud
