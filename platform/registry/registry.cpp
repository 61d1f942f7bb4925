/*
 * Stores registry hives as INI files and changes them by reading, editing and rewriting the whole
 * file. The two write functions hand a small edit to update_hive, which does all three steps under
 * one lock per process. registry_key::open takes no lock and parses a copy of its own, and queries
 * answer from that copy, so a later write shows only after the key is opened again.
 */
#include "platform/registry/registry.h"

#include <mutex>

#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"

namespace platform {

namespace {

constexpr char kRegistryFolder[] = "/Zembra Network/registry";

std::mutex& write_lock() {
  static std::mutex lock;
  return lock;
}

const char* hive_name(registry_hive hive) {
  return hive == registry_hive::local_machine ? "HKEY_LOCAL_MACHINE"
                                              : "HKEY_CURRENT_USER";
}

std::string registry_folder() {
  std::string base = known_folder_path(known_folder::app_data);
  // An empty base must stay empty; appending to it would yield a path at the root of the file
  // system.
  return base.empty() ? std::string() : base + kRegistryFolder;
}

// Reads the hive (a missing file is an empty hive), lets `change` edit it and
// writes it back when the change succeeded.
template <typename Change>
bool update_hive(registry_hive hive, Change change) {
  // Held from the read to the write: two threads starting from the same text would otherwise each
  // write back a hive without the other's change.
  std::lock_guard<std::mutex> guard(write_lock());
  const std::string path = registry_hive_path(hive);
  if (path.empty())
    return false;
  ini_file ini;
  std::string text;
  if (read_whole_file(path, &text))
    ini.parse(text);
  else if (path_exists(path))
    return false;  // there, but unreadable: never overwrite it blindly
  // A refused edit returns before the folder or file is touched.
  if (!change(ini))
    return false;
  return make_dir_chain(registry_folder()) &&
         write_file_atomic(path, ini.serialize(), 0600);
}

}  // namespace

std::string registry_hive_path(registry_hive hive) {
  std::string folder = registry_folder();
  if (folder.empty())
    return folder;
  return folder + "/" + hive_name(hive) + ".ini";
}

bool registry_key::open(registry_hive hive, std::string_view path) {
  // Cleared first, so a failed reopen leaves the key closed and queries answer missing rather than
  // values of the earlier key.
  open_ = false;
  std::string text;
  if (!read_whole_file(registry_hive_path(hive), &text))
    return false;
  hive_.parse(text);
  if (!hive_.has_section(path))
    return false;
  path_ = std::string(path);
  open_ = true;
  return true;
}

registry_read registry_key::query_string(std::string_view name,
                                         size_t capacity,
                                         std::string* out) const {
  const std::string* value = open_ ? hive_.find(path_, name) : nullptr;
  if (!value)
    return registry_read::missing;
  // Equality is refused to leave room for the terminating zero: "10087" has 5 bytes and needs a
  // capacity of 6. A capacity of 0 refuses even an empty value.
  if (value->size() >= capacity)
    return registry_read::too_long;
  *out = *value;
  return registry_read::ok;
}

bool registry_create_key(registry_hive hive, std::string_view path) {
  return update_hive(hive,
                     [&](ini_file& ini) { return ini.add_section(path); });
}

bool registry_set_string(registry_hive hive,
                         std::string_view path,
                         std::string_view name,
                         std::string_view value) {
  return update_hive(hive,
                     [&](ini_file& ini) { return ini.set(path, name, value); });
}

}  // namespace platform
