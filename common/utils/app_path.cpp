#include "common/utils/app_path.h"

#include "platform/fs/file_version.h"
#include "platform/fs/folders.h"
#include "platform/module/module.h"
#include "platform/text/utf.h"

// Every binary that uses these functions declares the build's version, so
// that get_file_version() can read it back from the file.
ZEMBRA_FILE_VERSION_NOTE(ZEMBRA_VERSION_MAJOR,
                         ZEMBRA_VERSION_MINOR,
                         ZEMBRA_VERSION_BUILD,
                         ZEMBRA_VERSION_REVISION);

namespace {

std::string up_to_last_slash(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Creates `path` when it is missing; a failure is not reported (the callers
// answer the path in any case).
void ensure_dir(const std::string& path) {
  if (!platform::is_directory(path))
    platform::make_dir(path);
}

// The base folder of the product folders, without a closing '/'. When the
// user's folders cannot be found at all, the root of the file system stands
// in, so that the path still has its usual shape (creating there fails).
std::string special_folder(platform::known_folder which, bool create) {
  std::string base = platform::known_folder_path(which);
  if (base.empty())
    return std::string();
  if (create && !platform::is_directory(base)) {
    if (platform::make_dir_chain(base))
      grant_users_full_access(base);
  }
  return base;
}

std::string product_dir(platform::known_folder which,
                        bool create,
                        const char* first,
                        const char* second) {
  std::string path = special_folder(which, create) + "/" + first;
  if (create)
    ensure_dir(path);
  if (second) {
    path += "/";
    path += second;
    if (create)
      ensure_dir(path);
  }
  return path + "/";
}

platform::known_folder base_of(bool machine_wide) {
  return machine_wide ? platform::known_folder::local_app_data
                      : platform::known_folder::app_data;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// One step of the walk: the folder exists afterwards.
bool create_one(const std::string& path) {
  switch (platform::make_dir(path)) {
    case platform::mkdir_result::created:
      return true;
    case platform::mkdir_result::already_exists:
      // Only a folder of that name counts; a file there breaks the chain.
      return platform::is_directory(path);
    case platform::mkdir_result::failed:
      break;
  }
  return false;
}

}  // namespace

std::string get_exe_path() {
  return platform::executable_path();
}

std::string get_exe_dir() {
  return up_to_last_slash(get_exe_path());
}

std::string get_module_path() {
  // This copy of the shared code is linked into the caller's module, so the
  // module holding this very function is the caller's.
  return platform::module_path_of_address(
      reinterpret_cast<const void*>(&get_module_path));
}

std::string get_module_dir() {
  return up_to_last_slash(get_module_path());
}

std::string get_module_file_name() {
  std::string path = get_module_path();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string get_app_data_dir(bool create, bool machine_wide) {
  return product_dir(base_of(machine_wide), create, "Zembra Network", "Zembra");
}

std::string get_marvost_app_data_dir(bool create, bool machine_wide) {
  return product_dir(base_of(machine_wide), create, "Marvost Network",
                     "Marvost");
}

std::string get_profile_dir(bool create) {
  return product_dir(platform::known_folder::local_app_data, create, "Profile",
                     nullptr);
}

bool create_dir_tree(const std::string& path, bool grant) {
  size_t first = path.find('/');
  bool walked = first != std::string::npos;
  if (walked) {
    // What comes before the first '/' (the root, or the first name of a
    // relative path) is never created, like a drive.
    for (size_t pos = path.find('/', first + 1); pos != std::string::npos;
         pos = path.find('/', pos + 1)) {
      if (!create_one(path.substr(0, pos))) {
        walked = false;
        break;
      }
    }
  }
  if (grant) {
    bool granted = grant_users_full_access(path);
    return walked && granted;
  }
  return create_one(path);
}

bool create_dir_tree_w(const std::u16string& path, bool grant) {
  return create_dir_tree(platform::utf16_to_utf8(path), grant);
}

bool delete_dir_contents(const std::string& path) {
  switch (platform::empty_dir_tree(path)) {
    case platform::tree_removal::emptied:
    case platform::tree_removal::not_opened:
      return true;
    case platform::tree_removal::link:  // has no contents of its own
    case platform::tree_removal::stopped:
      break;
  }
  return false;
}

bool delete_dir_contents_w(const std::u16string& path) {
  return delete_dir_contents(platform::utf16_to_utf8(path));
}

bool remove_dir_tree(const std::string& path) {
  switch (platform::empty_dir_tree(path)) {
    case platform::tree_removal::emptied:
    case platform::tree_removal::not_opened:
      return platform::remove_dir(path);
    case platform::tree_removal::link:
      // The link goes; what it points to is not part of this tree.
      return platform::remove_file(without_trailing_slashes(path));
    case platform::tree_removal::stopped:
      break;
  }
  return false;
}

bool remove_dir_tree_w(const std::u16string& path) {
  return remove_dir_tree(platform::utf16_to_utf8(path));
}

std::string get_parent_path(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::u16string get_parent_path_w(const std::u16string& path) {
  size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(0, slash);
}

bool grant_users_full_access(const std::string& path) {
  return platform::restrict_to_owner(path);
}

bool grant_users_full_access_w(const std::u16string& path) {
  return grant_users_full_access(platform::utf16_to_utf8(path));
}

bool get_file_version(const std::string& path,
                      uint16_t* major,
                      uint16_t* minor,
                      uint16_t* build,
                      uint16_t* revision) {
  platform::file_version v;
  if (!platform::read_file_version(path, &v))
    return false;
  *major = v.major;
  *minor = v.minor;
  *build = v.build;
  *revision = v.revision;
  return true;
}

std::string make_version_string(const std::string& path) {
  uint16_t parts[4];
  if (!get_file_version(path, &parts[0], &parts[1], &parts[2], &parts[3]))
    return std::string();
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

std::string get_surfload_version() {
  std::string path = platform::loaded_module_path("surfload.so");
  if (path.empty())
    path = get_exe_path();
  return make_version_string(path);
}
