// The one-time import of the previous client generation's settings.
//
// The earlier client kept INI-style files (ini_file_format.h) in
// <app data>/Zembra Network/Zembra: "setting.st" (usage counters),
// "Appsetting.cfg" (settings), "user.db" (the last account) and, per account,
// "account/<id>/info.dat" or "account2/<id>/info.dat" with the engine's
// "pref.db" and "filecache.db" beside it. Importer::Run, called once at
// start-up before "Local State" is loaded, carries their values into
// "Local State" and each account's "Preferences" (the table is in
// docs/preferences.md), then moves the account folders into the user-data
// folder. An existing "Local State" marks the import as done.
//
// Nothing old is destroyed before the new files are safe: the new files are
// written first; only when "Local State" has been written and read back are
// the old account files rewritten without the imported values, the old files
// deleted and the account folders moved; an old account folder is deleted
// only once all its files have moved. A proxy password is stored sealed.
//
// Thread-safety: the main thread, during start-up; everything is
// synchronous.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/importer/ini_pref_store.h"

class Importer {
 public:
  enum AccountKind { ACCOUNT = 0, ACCOUNT2 = 1 };
  enum ValueKind { KIND_BOOLEAN = 1, KIND_INTEGER = 2, KIND_STRING = 4 };
  struct ImportTarget {
    std::string name;
    ValueKind kind;
  };

  static Importer* GetInstance();
  // Deletes the instance (the start-up's at-exit list; tests).
  static void DeleteInstance();

  void Run();

  bool ImportKey(IniPrefStore* store,
                 const std::string& old_name,
                 JsonPrefWriter* writer);

 private:
  Importer();
  ~Importer();

  std::string AccountFolder(AccountKind kind, const std::string& id) const;
  void ImportOldConfig(AccountKind kind, std::vector<std::string>* history);
  void ImportProxy(IniPrefStore* store, JsonPrefWriter* writer);
  void MigrateAccountFolders();

  std::string old_base_;
  std::string user_data_;
  std::shared_ptr<IniPrefStore> app_setting_;
  std::shared_ptr<IniPrefStore> usage_counter_;
  std::shared_ptr<IniPrefStore> account_file_;
  std::map<std::string, std::shared_ptr<IniPrefStore>> accounts_[2];
  std::map<std::string, ImportTarget> table_;
  // Old stores to rewrite once "Local State" is safe.
  std::vector<std::shared_ptr<IniPrefStore>> rewrite_;
};
