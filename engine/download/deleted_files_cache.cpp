#include "engine/download/deleted_files_cache.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/utils/hex_convert.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/engine_constants.h"
#include "engine/download/download_files.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxNameTries = 1000;

std::string candidate_name(const std::string& base, int n) {
  if (n == 0)
    return base;
  const size_t dot = base.rfind('.');
  const std::string suffix = " (" + std::to_string(n) + ")";
  if (dot == std::string::npos || dot == 0)
    return base + suffix;
  return base.substr(0, dot) + suffix + base.substr(dot);
}

}  // namespace

local_path deleted_files_cache::folder_of(const local_path& root) {
  std::u16string folder = root.str();
  while (folder.size() > 1 && folder.back() == u'/')
    folder.pop_back();
  return local_path(folder + u"/.zembra.cache/.delete");
}

bool deleted_files_cache::move_in(const local_path& file,
                                  const std::string& content_id) {
  const local_path root = sync_root_path();
  if (root.empty() || file.empty())
    return false;
  // A folder on the way that links out of the sync folder: what lies
  // there is not the engine's to move.
  if (!resolves_inside_sync_folder(file))
    return false;
  const fs::path from(platform::utf16_to_utf8(file.str()));
  // Never through a link, nor a link itself: only a regular file reached
  // from the sync folder without crossing one is moved.
  if (!is_plain_file(file))
    return false;
  const fs::path folder(platform::utf16_to_utf8(folder_of(root).str()));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec))
    return false;
  const std::string base =
      content_id.size() == 20
          ? sha1_to_hex_lower(
                reinterpret_cast<const uint8_t*>(content_id.data()))
          : from.filename().string();
  for (int n = 0; n < kMaxNameTries; ++n) {
    const fs::path to = folder / candidate_name(base, n);
    // RENAME_NOREPLACE: a file already in the cache is never replaced, even
    // by a race with another writer.
    if (rename_no_replace(file,
                          local_path(platform::utf8_to_utf16(to.string()))))
      return true;
    if (errno != EEXIST)
      return false;
  }
  return false;
}

}  // namespace engine
