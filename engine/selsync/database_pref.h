// DatabasePref: the engine's per-account preference store "pref.db" in the
// configuration folder the client hands to the engine, kept in a
// ConfigSqlite (common/sqlite/ConfigSqlite.h).
//
// Stored keys (every value a byte string):
//   "zembra_path"                    the sync folder, UTF-8
//   "ua"                             the account name, sealed
//   "upsec"                          the refresh token, sealed; read back only
//   "final"                          "1", once a sign-in stored its token
//   "used_space", "max_space"        the cloud space figures, decimal
//   "selective_sync_ignore_list",    the selective-sync lists of earlier
//   "selective_sync_to_update_list"  generations, in the list text form
//                                    (compose_selsync_list_text); they are
//                                    handed over once and then emptied.
// The user id and the text of the sync server's sign-in reply are held in
// memory only.
//
// Secrets are sealed for the user (dpapi_protect, the per-user secret
// layer). A value that cannot be sealed is never written: the setter answers
// false and memory keeps the value it had, so a credential is never replaced
// by an empty one behind the caller's back. A stored value that does not
// open (tampered, or sealed for another user) is treated as absent. The
// folder is made the owner's alone (0700) and the file with its journal
// files 0600 before SQLite touches them.
//
// Life cycle: closed -> open() -> open -> close() -> closed. Setters that
// write need the open store; getters answer from memory in any state.
// close() empties memory except the "root set" mark, which stays for the
// process run.
//
// Thread-safety: every member may be called from any thread; one lock
// guards the store and every in-memory value (the pipe server and the
// client's threads read them while the sync thread writes).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/database/database_error.h"

class ConfigSqlite;

namespace engine {

inline constexpr char kPrefDbName[] = "pref.db";

class DatabasePref : public DatabaseError {
 public:
  DatabasePref();
  ~DatabasePref() override;
  DatabasePref(const DatabasePref&) = delete;
  DatabasePref& operator=(const DatabasePref&) = delete;

  // True at once when already open (another folder changes nothing).
  // Otherwise opens (creating or upgrading) "pref.db" in `folder` and loads
  // it. On failure no store is held, a corrupt database is reported and the
  // answer is false; a damaged file is deleted first.
  bool open(const std::u16string& folder);
  // Empties memory (reset_memory) and closes the store; always true.
  bool close();
  // The open store found its file damaged (while reading or writing): it is
  // closed and its files deleted, so that the next start makes a new one.
  // False (nothing done) otherwise.
  bool drop_if_damaged();
  bool is_open() const;
  // The sync root, account values, space, user id, login text and the
  // legacy ignore list emptied; the "root set" mark is kept.
  void reset_memory();

  // --- Sync root ---
  // False while closed or for an empty path; memory changes only once the
  // value is stored.
  bool set_zembra_path(const std::u16string& path);
  // False, *out untouched, while no sync root is held.
  bool get_zembra_path(std::u16string* out) const;
  // A sync root was stored in this process run (survives close()).
  bool is_zembra_path_set() const;

  // --- Account values (sealed at rest) ---
  // False while closed, for an empty name, when sealing or the write fails.
  bool set_ua(const std::string& text);
  bool get_ua(std::string* out) const;
  // Stores the refresh token under "upsec" (the empty text allowed). False
  // while closed, when sealing or the write fails.
  bool set_upsec(const std::string& text);
  // "upsec", then "final" = "1"; memory takes `text` only when both were
  // written.
  bool set_upsec_final(const std::string& text);
  bool get_upsec(std::string* out) const;

  // --- Space figures ---
  // False while closed, for used < 0 or max <= 0, or a failed write;
  // memory changes only when both were written.
  bool set_space(int64_t used, int64_t max);
  int64_t used_space() const;
  int64_t max_space() const;

  // --- Memory only ---
  bool set_user_id(int64_t id);
  // False while the id is 0.
  bool get_user_id(int64_t* out) const;
  bool set_login_text(const std::string& text);
  // False while the text is empty.
  bool get_login_text(std::string* out) const;

  // --- Legacy selective-sync lists ---
  // *out = the ignore list held in memory (loaded at open).
  void get_ignore_list(std::vector<std::u16string>* out) const;
  // Appends the stored to-update list; false while closed or unreadable.
  bool load_to_update_list(std::vector<std::u16string>* out);
  // Refills the ignore list from the store when the key exists; false while
  // closed or unreadable.
  bool load_ignore_list();
  // Empties the ignore list in memory and stores both lists as the empty
  // text (results ignored).
  void clear_legacy_lists();
  // Stores the list text of `list` (UTF-8 entries) under `key`; false while
  // closed or when the write fails.
  bool store_list(const std::string& key, const std::vector<std::string>& list);

 private:
  bool load();                                                // lock_ held
  bool read_all(std::map<std::string, std::string>* values);  // lock_ held
  bool write_sealed(const std::string& key, const std::string& plain);
  void restrict_files() const;

  mutable std::recursive_mutex lock_;
  // All guarded by lock_:
  std::vector<std::u16string> ignore_list_;
  std::unique_ptr<ConfigSqlite> store_;
  std::u16string folder_;
  std::u16string sync_root_;
  bool opened_ = false;
  bool root_set_ = false;
  std::string account_name_;
  std::string refresh_token_;
  int64_t used_space_ = -1;
  int64_t max_space_ = -1;
  int64_t user_id_ = 0;
  std::string login_text_;
};

}  // namespace engine
