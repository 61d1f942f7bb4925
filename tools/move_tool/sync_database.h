// Recording the new sync folder: after a successful move the tool writes the
// folder into the engine preferences database "pref.db" of the client
// profile that started it, under the engine's key "zembra_path" (UTF-8, no
// trailing '/'), so that the engine finds its sync root in the new place.
//
// The tool carries its own build of the key/value store at schema version 1:
// a new file gets the table "config" and user version 1; an existing one at
// any positive version (the engine's is 4) is taken as it stands, its
// version unchanged; a version of 0 or below fails the open. Failures are
// not reported further: the client then finds its old record.
//
// Thread-safety: none; used once on the window's thread.
#pragma once

#include <memory>
#include <string>

class ConfigSqlite;

namespace move_tool {

constexpr char kSyncPathKey[] = "zembra_path";

class SyncDatabase {
 public:
  // The process's object, made on first use.
  static SyncDatabase* GetInstance();

  SyncDatabase();
  ~SyncDatabase();

  // True when open already or when "<profile folder>/pref.db" opened (SQLite
  // creates a missing file); otherwise the store is discarded.
  bool Open(const std::string& profile_folder);
  // Writes `path` without trailing '/' under "zembra_path"; nothing without
  // a store or for an empty path.
  void SetSyncPath(const std::u16string& path);
  // Closes and discards the store; true.
  bool Close();

 private:
  std::unique_ptr<ConfigSqlite> store_;
  bool open_ = false;
};

// The window's step after a successful move: the profile folder is the
// product's user-data folder, "User Data", then `profile`. Nothing is
// written when that folder cannot be found or the database not opened.
void SaveSyncPath(const std::string& profile, const std::u16string& new_folder);

}  // namespace move_tool
