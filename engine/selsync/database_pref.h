// DatabasePref: the engine-preferences store "pref.db", kept in a ConfigSqlite
// (common/config_sqlite.h). Secret preferences are sealed for the user before
// they are written.
//
// Thread-safety: none; used by the engine thread that owns it.
#pragma once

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
  // store is held.
  bool open(const std::u16string& path, bool report_corrupt);
  void close();

  // False when no store is held. Otherwise seals `text` (dpapi_protect),
  // writes it under "upsec" and, once written, keeps `text` in memory.
  bool set_upsec(const std::string& text);
  const std::string& upsec() const { return upsec_; }

 private:
  std::unique_ptr<ConfigSqlite> store_;
  std::string upsec_;
};

}  // namespace engine
