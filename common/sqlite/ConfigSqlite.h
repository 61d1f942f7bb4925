// ConfigSqlite: the key/value form of the SQLite store base, one table
//
//   CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB)
//
// at schema version 4. Keys and values are written as text bindings of their
// bytes and values read back as raw bytes, so any byte string (sealed secrets
// included) round-trips. The engine's preferences ("pref.db") live in one.
//
// Older files are brought forward one step per open():
//   1 -> 3  the values of "ua" and "upsec" are sealed for the user
//           (dpapi_protect), absent ones written empty;
//   2 -> 3  the version only;
//   3 -> 4  the version, then the owner's "upsec" reset (set_upsec_reset()).
//
// Thread-safety: none; as StoreSqlite.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "common/sqlite/StoreSqlite.h"

class ConfigSqlite : public StoreSqlite {
 public:
  static constexpr int32_t kCurrentVersion = 4;

  ConfigSqlite();

  bool upgrade(int32_t stored) override;
  // True when no table "config" exists.
  bool table_missing() override;
  bool create_tables() override;
  bool clear() override;

  // Writes `value` under `key` (inserted or replaced). False for an empty key
  // or any failure; a corrupt database answers on_corrupt().
  bool set_value(const std::string& key, const std::string& value);
  // Every row into `values` (a later row of one key replaces an earlier).
  bool load_all(std::map<std::string, std::string>& values);

  // Seals "ua" and "upsec" and stamps version 2.
  bool migrate_from_v1();
  // Stamps version 3 after the version-1 migration.
  bool finish_pending_version();

  // What the version-4 step runs to clear the engine preference "upsec"; the
  // preference store that owns this database names it.
  void set_upsec_reset(std::function<void()> reset) {
    upsec_reset_ = std::move(reset);
  }

 protected:
  // A build of the store at another schema version, with its own upgrade
  // (the move tool's writes the sync folder alone, at version 1).
  explicit ConfigSqlite(int32_t version) : StoreSqlite(version) {}

 private:
  bool pending_ = false;  // version 3 still to be written after migrating v1
  std::function<void()> upsec_reset_;
};
