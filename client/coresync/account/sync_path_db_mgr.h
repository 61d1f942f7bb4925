// Where the signed-in account's sync folder is, and where the engine keeps
// its configuration and sync databases; and the recovery records that let a
// reinstalled client find the account's previous sync folder again.
//
// Folders (F = per-user product folder, N = decimal user id, S = sync
// folder): the profile folder F/User Data/N; the sync database folder
// S/.zembra.cache/Index Data/N with "filecache.db", "usbimport.db" and
// "sigstore.db"; the recovery record <volume>/.$Zembra.Recovery/N/config.data
// (INI section "config": "syncpath", "updatetime", "drive").
//
// Volumes stand for drive roots: a record sits at the root of the sync
// folder's fixed volume when the user may write there, else in the home
// folder on it (the anchor of system_utils.h). "drive" is that anchor with a
// trailing '/', "syncpath" the rest of the sync folder below it. A record's
// "syncpath" is normalised and must stay below the record's own anchor,
// else the record is ignored; records of removable volumes are not used.
//
// Thread-safety: the UI thread, like the rest of the account model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct UserInfo;

extern std::u16string g_engine_config_dir;
extern std::u16string g_engine_db_dir;

class SyncPathDBMgr {
 public:
  // `info` is the owning account's record (User::info) and
  // `db_path_failed` its flag of a database folder the engine refused
  // (UserStrategy::db_path_failed); both outlive this.
  SyncPathDBMgr(UserInfo* info, bool* db_path_failed);
  ~SyncPathDBMgr();

  // Hands the profile folder to the engine as its configuration folder.
  bool SetConfigPath();
  // Folder name from the id, the recovery scan, the choice of sync folder.
  bool Init(int64_t user_id);
  // The engine's configuration names a sync root.
  bool HasSyncRoot();
  // The engine takes sync_dir as its root; the recovery record is written.
  bool SetLinkAndRecovery();
  // The engine takes the database folder (moving the databases in first).
  bool SetDBPath2SB();
  // The default sync folder, numbered from 2 until nothing is there.
  std::u16string UniqueDefaultFolder();

  // Steps, public for the tests.
  std::u16string ProfileDir() const;
  // The recovery record "<drive root>/.$Zembra.Recovery/<N>/config.data":
  // hidden by its leading dot. Records earlier clients wrote under the
  // visible name "$Zembra.Recovery" are still read, and removed once the
  // hidden one is written or the record is cleaned up.
  static constexpr char16_t kRecoveryFolder[] = u".$Zembra.Recovery";
  std::u16string RecoveryConfigPath(const std::u16string& drive_root) const;
  std::u16string VisibleRecoveryConfigPath(
      const std::u16string& drive_root) const;
  // Removes a record's folder, and the recovery folder when it is empty.
  static void RemoveRecord(const std::u16string& config_path);
  // "syncpath", "updatetime", "drive"; empty values for what is missing.
  std::vector<std::u16string> ReadRecoveryConfig(
      const std::u16string& path) const;
  bool WriteRecoveryConfig(const std::u16string& path,
                           const std::vector<std::u16string>& values);
  void ScanRecovery();
  bool ChooseSyncDir();
  void CleanupRecovery(bool keep_same_drive);
  // Drive root (the volume's anchor with '/') and the rest; false when the
  // path lies on no known volume or is the anchor itself.
  bool SplitDrive(const std::u16string& path,
                  std::u16string* drive,
                  std::u16string* rest) const;
  int SetEnginePath(int kind, const std::u16string& folder);
  std::u16string GetEngineSyncRoot(const std::u16string& config_folder);
  std::u16string DBPath();
  static bool DbFilesExist(const std::u16string& folder, bool check_files);
  static bool MoveDb(const std::u16string& from, const std::u16string& to);

  void set_folder_name(const std::u16string& name) { folder_name_ = name; }
  const std::u16string& folder_name() const { return folder_name_; }
  bool prepared() const { return prepared_; }
  const std::u16string& chosen_folder() const { return chosen_folder_; }
  const std::vector<std::u16string>& candidates() const { return candidates_; }
  const std::vector<std::u16string>& recovery_configs() const {
    return recovery_configs_;
  }

  // Tests: the drive roots the scan looks at (empty: the real candidates).
  static void SetCandidateDrivesForTesting(std::vector<std::u16string> roots);

 private:
  UserInfo* info_;
  bool* db_path_failed_;
  std::u16string folder_name_;
  std::u16string linked_path_;
  std::u16string chosen_folder_;
  std::u16string config_folder_;
  bool chosen_exists_ = false;
  bool db_in_sync_dir_ = false;
  std::vector<std::u16string> candidates_;
  std::vector<std::u16string> recovery_configs_;
  bool prepared_ = false;
};

// A recovery record's "syncpath" as a relative path of plain components
// (no empty, "." or ".." component, no control character, one trailing '/'
// dropped), or empty when it is not one.
std::u16string NormaliseRecoveryPath(const std::u16string& syncpath);

// Moves the old per-account folder of an e-mail account into the new place.
void MoveOldAccountFolder(const UserInfo& info);
