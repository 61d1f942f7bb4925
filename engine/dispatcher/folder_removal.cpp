/*
 * Checks the whole folder first and deletes only afterwards, so a single file of value leaves the
 * ignored ones untouched too.
 */
#include "engine/dispatcher/folder_removal.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/database/file_name_filter.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace engine {

bool delete_folder_if_only_ignored(const local_path& folder, int* code) {
  int ignored_code = 0;
  if (!code)
    code = &ignored_code;
  *code = 0;
  std::string path = platform::utf16_to_utf8(folder.str());
  // "/sync/old/" becomes "/sync/old": with a trailing slash lstat would follow a symbolic link to
  // its folder. A lone "/" stays.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return true;
  std::vector<platform::dir_entry> entries;
  if (!platform::list_dir(path, &entries)) {
    *code = errno ? errno : EACCES;
    return false;
  }
  for (const platform::dir_entry& entry : entries) {
    struct stat item;
    const std::string full = path + "/" + entry.name;
    // A sub-folder, a link or anything but a plain file keeps the folder.
    if (entry.is_dir || ::lstat(full.c_str(), &item) != 0 ||
        !S_ISREG(item.st_mode) ||
        !is_ignored_name(platform::utf8_to_utf16(entry.name))) {
      *code = kFolderNotEmpty;
      return false;
    }
  }
  // A failure here stops the loop, and files already removed stay removed.
  for (const platform::dir_entry& entry : entries) {
    if (!platform::remove_file(path + "/" + entry.name)) {
      *code = errno ? errno : EACCES;
      return false;
    }
  }
  // An entry created since the listing makes this fail, and is reported like one found by the
  // check.
  if (!platform::remove_dir(path)) {
    *code = errno == ENOTEMPTY || errno == EEXIST ? kFolderNotEmpty : errno;
    return false;
  }
  return true;
}

}  // namespace engine
