// DatabasePref: the engine-preferences store "pref.db", kept in a ConfigSqlite
// (common/config_sqlite.h). Secret preferences are sealed for the user before
// they are written.
//
// Thread-safety: none; used by the engine thread that owns it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class ConfigSqlite;

namespace engine {

class DatabasePref {
 public:
  DatabasePref();
  ~DatabasePref();
  DatabasePref(const DatabasePref&) = delete;
  DatabasePref& operator=(const DatabasePref&) = delete;

  // Opens (creating or upgrading) the preferences file at `path`; corruption
  // is reported to the engine when `report_corrupt` is set. On failure no
  // store is held. The file (and its journal, while one exists) is the
  // owner's alone (0600): it holds the account's sealed secrets.
  bool open(const std::u16string& path, bool report_corrupt);
  void close();

  // False when no store is held. Otherwise seals `text` (dpapi_protect),
  // writes it under "upsec" and, once written, keeps `text` in memory.
  bool set_upsec(const std::string& text);
  const std::string& upsec() const { return upsec_; }

  // The sync root ("zembra_path", UTF-8); false when none is stored or it is
  // empty.
  bool get_zembra_path(std::u16string* out);
  bool set_zembra_path(const std::u16string& path);
  // What a completed sign-in leaves for the next start: the user name, the
  // refresh token (sealed, under "upsec", then "final" = "1"), the login
  // account number and the session text (sealed, "account_text"). False
  // when a write failed.
  bool set_login_values(const std::string& user_name,
                        const std::string& refresh_token,
                        int64_t account_id,
                        const std::string& session);
  // The stored account number; false when it is 0 or missing.
  bool get_account_id(int64_t* out);
  // The stored session text, opened; false when missing or not opening.
  bool get_account_text(std::string* out);
  // "used_space" and "max_space", decimal.
  bool set_space(int64_t used, int64_t total);

 private:
  // One stored value; false when missing.
  bool read(const std::string& key, std::string* out);
  void restrict_files();

  std::unique_ptr<ConfigSqlite> store_;
  std::string upsec_;
};

}  // namespace engine
