/*
 * Works out where import copies live and deletes a file there once its resolved path is shown to
 * lie below that folder.
 */
#include "engine/upload/import_copy.h"

#include <filesystem>
#include <system_error>

#include "engine/database/engine_constants.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/text/utf.h"

namespace engine {

std::string import_cache_folder() {
  const local_path root = sync_root_path();
  if (root.empty())
    return std::string();
  return platform::utf16_to_utf8(root.str()) + "/" +
         platform::utf16_to_utf8(cache_folder_name) + "/.ipt";
}

bool remove_import_copy(const std::string& stored_path) {
  namespace fs = std::filesystem;
  const std::string cache = import_cache_folder();
  if (cache.empty() || stored_path.empty())
    return false;
  std::error_code error;
  // canonical fails on a path that does not exist, so a missing folder or file ends in false.
  const fs::path folder = fs::canonical(cache, error);
  if (error)
    return false;
  const fs::path file = fs::canonical(stored_path, error);
  if (error)
    return false;
  // Strictly below the folder: every component of the folder, then more.
  auto f = file.begin();
  // Comparing whole components keeps a sibling such as ".ipt2" from passing as ".ipt".
  for (auto c = folder.begin(); c != folder.end(); ++c, ++f) {
    if (f == file.end() || *f != *c)
      return false;
  }
  if (f == file.end())
    return false;
  platform::file_system& files = platform::current_file_system();
  // Deletes the resolved path, the one just checked, not the name as stored.
  const std::string target = file.string();
  return files.remove_file(target) == platform::kErrorSuccess ||
         files.remove_file(target) == platform::kErrorSuccess;
}

}  // namespace engine
