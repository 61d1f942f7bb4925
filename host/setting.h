// setting: the host's process-wide store of setting values, each addressed by
// a section and a key and held as text in memory. It is filled once from the
// read-only file "i18n_config.ini" beside the host library and from facts
// about the running program, and never saved.
//
// One flat map holds two key forms that never meet:
//   file form       section + key                  (com_plugincount)
//   interface form  section + "_i" + key + "_o"    (env_iuser_name_o)
// Entries of the file and the host's own reads (TextOr, IntOr, FlagOr) use the
// file form; ISetting (CSetting) and the values the store writes for itself use
// the interface form, so a file entry is visible through ISetting only when its
// file section ends in "_i" and its key in "_o".
//
// The store is a counted process singleton: acquire() creates it on the first
// use, release() destroys it with the last.
//
// Thread-safety: every member may be called from any thread; each primitive
// holds the store's lock (lock_) for its own duration only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/com_utility/mutex.h"

namespace host {

class setting {
 public:
  // Reads "i18n_config.ini" in `folder` (a folder path ending in '/', or empty
  // for none) and stores the program's version facts.
  explicit setting(const std::string& folder);
  setting(const setting&) = delete;
  setting& operator=(const setting&) = delete;

  // The process's store: created on the first acquire() (reading the file
  // beside the host library), destroyed by the release() that gives back the
  // last use.
  static setting* acquire();
  static void release();
  // The store while at least one use is held, else null.
  static setting* instance();

  // Host reads, file form.
  std::string TextOr(std::string_view section,
                     std::string_view key,
                     const std::string& fallback);
  int32_t IntOr(std::string_view section,
                std::string_view key,
                int32_t fallback);
  int32_t FlagOr(std::string_view section,
                 std::string_view key,
                 int32_t fallback);

  // Interface-form primitives.
  std::optional<std::string> find_text(std::string_view section,
                                       std::string_view key);
  std::optional<int64_t> find_int64(std::string_view section,
                                    std::string_view key);
  // 1 when the text reads as non-zero, else 0.
  std::optional<int32_t> find_flag(std::string_view section,
                                   std::string_view key);
  void store_text(std::string_view section,
                  std::string_view key,
                  std::string_view value);
  void store_int64(std::string_view section,
                   std::string_view key,
                   int64_t value);
  void store_int(std::string_view section, std::string_view key, int32_t value);

  const std::string& file_path() const { return file_path_; }

  static std::string file_key(std::string_view section, std::string_view key);
  static std::string interface_key(std::string_view section,
                                   std::string_view key);

 private:
  void load_file();
  std::optional<std::string> find(const std::string& composite);

  std::string file_path_;
  mutex lock_;
  std::map<std::string, std::string> values_;  // guarded by lock_
};

// The file name of the settings file beside the host library.
inline constexpr char kSettingFileName[] = "i18n_config.ini";

}  // namespace host
