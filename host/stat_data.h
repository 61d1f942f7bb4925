// stat_data: the host's process-wide store of statistics values that survive
// a restart. Values are text, addressed by section and key, and persisted in
// the host data file "zembra.dat" in the user-data folder.
//
// Every value stored in section S under key K carries a digest in the twin
// section S + "_e" under K: the upper-case hex SHA-1 of (salt + value + key).
// A value whose digest is missing or wrong reads as absent. Sections whose
// name contains "_once" are saved like any other but skipped by the load.
//
// The data file: a 32-bit length (16), the MD5 of the body, then the body, a
// sequence of length-prefixed strings: for each section (in byte order) its
// enciphered header "[name]", then each entry (in key order) as enciphered key
// and enciphered value; empty strings are written empty, not enciphered. A
// string is enciphered as base-64 of aes_encrypt_text with the data-file key.
// A damaged file wipes the whole store and is rewritten at once (empty).
//
// Saving writes a temporary file beside the data file, flushes it and renames
// it over the old one; when that fails the changes stay pending (dirty) and
// the save reports false.
//
// The store is a counted process singleton (acquire/release). The AES keys of
// the data file and of enciphered values are read from the settings store when
// it is created (section "stat_data", keys "file_key" and "value_key"), with
// the long-standing values as defaults, so that files written by earlier
// builds stay readable.
//
// Thread-safety: every member may be called from any thread; lock_ guards the
// sections, the dirty flag and the path, and is held for a whole load or save.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/com_utility/mutex.h"

namespace host {

class stat_data {
 public:
  typedef std::map<std::string, std::map<std::string, std::string>> sections;

  stat_data(const std::string& file_key, const std::string& value_key);
  stat_data(const stat_data&) = delete;
  stat_data& operator=(const stat_data&) = delete;
  // Saves what is pending.
  ~stat_data();

  // The process's store: the first acquire() creates it (keys from the
  // settings store when one exists), the last release() saves and destroys it.
  static stat_data* acquire();
  static void release();
  static stat_data* instance();

  // False (nothing stored) for a key the data file could not load back: empty,
  // or two or more bytes starting with '[' and ending with ']'.
  static bool is_storable_key(std::string_view key);

  bool StoreText(std::string_view section,
                 std::string_view key,
                 std::string_view value);
  bool StoreInt(std::string_view section, std::string_view key, int32_t value);
  bool StoreInt64(std::string_view section,
                  std::string_view key,
                  int64_t value);
  // The verified value, or nothing.
  std::optional<std::string> FindText(std::string_view section,
                                      std::string_view key);
  std::string TextOr(std::string_view section,
                     std::string_view key,
                     const std::string& fallback);
  int32_t IntOr(std::string_view section,
                std::string_view key,
                int32_t fallback);
  // True when the value existed; its digest goes with it. The section stays.
  bool Erase(std::string_view section, std::string_view key);

  // Sets the path to folder + "zembra.dat" and loads it.
  void LoadFile(const std::string& folder);
  // Writes the file when dirty. True when nothing was pending or the file was
  // written; false when the write failed (still dirty).
  bool SaveFile();

  // The enciphered twin of a value, as CStatDatEncrypt keeps it.
  std::string encipher_value(const std::string& text) const;
  std::string decipher_value(const std::string& text) const;

  std::string file_path();
  bool dirty();
  sections snapshot();

  // The digest of a value as its twin section holds it.
  static std::string value_digest(std::string_view value, std::string_view key);

  // The file form of a store (the whole file) and its reading; exposed for
  // the format's tests. parse_file returns false for a damaged file.
  std::string serialize(const sections& data) const;
  bool parse_file(const std::string& file, sections* out) const;

 private:
  void store_locked(std::string_view section,
                    std::string_view key,
                    std::string_view value);
  bool save_locked();

  const std::string file_key_;
  const std::string value_key_;
  mutex lock_;
  std::string path_;    // guarded by lock_
  sections sections_;   // guarded by lock_
  bool dirty_ = false;  // guarded by lock_
};

inline constexpr char kStatDataFileName[] = "zembra.dat";
inline constexpr char kDefaultDataFileKey[] = "7E2B4C0913D8F6A1";
inline constexpr char kDefaultStatValueKey[] = "9B3A71C2D58E0F4B";

}  // namespace host
