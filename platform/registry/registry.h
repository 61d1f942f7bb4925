// The registry layer: keys and string values kept, one INI file per hive,
// in the product's folder of the user's configuration folder:
//
//   $XDG_CONFIG_HOME/Zembra Network/registry/HKEY_LOCAL_MACHINE.ini
//
// A key is a section named by its path ("SOFTWARE\Zembra Network\Zembra");
// its values are the section's "name=value" lines. Key paths and value names
// are matched without regard to ASCII letter case, as the registry matches
// them. A key exists when its own section does, even with no values (a
// parent is not implied by its subkeys).
//
// Writes replace the hive's file atomically (a temporary file renamed over
// it, mode 0600), so a reader sees the hive before or after a write, never a
// half-written one. Only string values are kept: the values this system
// reads are strings.
//
// Thread-safety: every function may be called from any thread; writers in
// one process are serialised, writers in several processes are not (the
// installer and tests write, the engine only reads).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/config/ini_file.h"

namespace platform {

enum class registry_hive { local_machine, current_user };

// The hive's file (it may not exist yet); empty when the user's
// configuration folder cannot be found.
std::string registry_hive_path(registry_hive hive);

enum class registry_read {
  ok,
  missing,   // no value of that name
  too_long,  // the value and a terminating zero do not fit the capacity
};

// An opened key: a snapshot of its values when it was opened.
class registry_key {
 public:
  // False when the hive or the key does not exist (or cannot be read).
  bool open(registry_hive hive, std::string_view path);
  bool is_open() const { return open_; }

  // The value `name` into *out when it fits `capacity` bytes with its
  // terminating zero (a capacity of 64 takes values of up to 63 bytes).
  // *out is left as it was unless the answer is ok.
  registry_read query_string(std::string_view name,
                             size_t capacity,
                             std::string* out) const;

 private:
  ini_file hive_;
  std::string path_;
  bool open_ = false;
};

// Creates the key (with no values) when missing. False when the hive cannot
// be written or the path cannot be a key (a ']' or a line break in it).
bool registry_create_key(registry_hive hive, std::string_view path);

// Creates the key as needed and stores the value. False when the hive cannot
// be written or the name or value cannot be stored (an empty name, a name
// with '=', a line break or zero byte in either).
bool registry_set_string(registry_hive hive,
                         std::string_view path,
                         std::string_view name,
                         std::string_view value);

}  // namespace platform
