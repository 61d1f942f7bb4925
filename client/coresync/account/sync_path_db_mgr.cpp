// Recovery records and the engine's folders. A recovery record on the sync
// folder's volume names the folder below that volume's anchor, so that after
// a reinstallation the client proposes the same folder again. The scan reads
// the record of every fixed volume; one usable record (or several identical
// ones) gives the candidate, two different ones give none and a new default
// folder is proposed. A record is outside input: its "syncpath" is
// normalised (no empty, "." or ".." component, no control character) and
// must stay below the record's own anchor, else the record is ignored.
#include "client/coresync/account/sync_path_db_mgr.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "client/common/check.h"
#include "client/common/client_utils.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/download_service.h"
#include "client/coresync/sync_folder.h"
#include "client/coresync/system_utils.h"
#include "interfaces/plexa.h"
#include "platform/config/profile_file.h"
#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

// The last folder handed to the engine for each kind. SetEnginePath compares against these to
// avoid closing and reopening the same database, and being globals they are shared by all
// managers.
std::u16string g_engine_config_dir;
std::u16string g_engine_db_dir;

namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

constexpr char kSection[] = "config";
// A database folder counts as complete only when all of these are present; MoveDb copies and
// removes the same set.
const char* const kDbFiles[] = {"filecache.db", "usbimport.db", "sigstore.db"};

std::vector<std::u16string>* g_test_drives = nullptr;

IPlexa2* PathDbEngine() {
  return DownloadService::GetInstance()->plexa2();
}

std::string U8(const std::u16string& s) {
  return utf16_to_utf8(s);
}

// Fixed volumes' anchors, each with a trailing '/'.
std::vector<std::u16string> CandidateDrives() {
  // The trailing '/' makes prefix comparisons stop at a whole component: "/mnt/a/" does not match
  // "/mnt/ab/x".
  if (g_test_drives)
    return *g_test_drives;
  std::vector<std::u16string> roots;
  for (const SyncAnchor& a : ListSyncAnchors()) {
    if (a.media == platform::volume_media::fixed && !IsHfsFileSystem(a.fs_type))
      roots.push_back(a.root + u"/");
  }
  return roots;
}

}  // namespace

// "a/b/" gives "a/b", because an empty last component is dropped, while "/a", "a//b" and "a/../b"
// all give an empty string. Empty input gives the same result, so callers treat empty as no usable
// path.
std::u16string NormaliseRecoveryPath(const std::u16string& rest) {
  std::u16string out;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(u'/', start);
    if (end == std::u16string::npos)
      end = rest.size();
    const std::u16string part = rest.substr(start, end - start);
    if (part.empty()) {
      if (end != rest.size())
        return std::u16string();  // an empty component in the middle
    } else {
      if (part == u"." || part == u"..")
        return std::u16string();
      for (char16_t c : part) {
        if (c < 0x20 || c == 0x7F)
          return std::u16string();
      }
      if (!out.empty())
        out += u'/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

namespace {

// The candidate volume holding `path` below its anchor (the longest), and
// the rest of the path; false when none does.
bool FindDrive(const std::u16string& path,
               std::u16string* drive,
               std::u16string* rest) {
  const std::vector<std::u16string> drives = CandidateDrives();
  const std::u16string* best = nullptr;
  for (const auto& d : drives) {
    // The size test requires something below the anchor, so the rest is never empty. With anchors
    // "/" and "/mnt/d/", the path "/mnt/d/Sync" matches both and the longer wins, leaving "Sync".
    if (path.size() > d.size() && path.compare(0, d.size(), d) == 0 &&
        (!best || d.size() > best->size()))
      best = &d;
  }
  if (!best)
    return false;
  *drive = *best;
  *rest = path.substr(best->size());
  return true;
}

bool RemoveTree(const std::u16string& path) {
  const std::string p = U8(path);
  if (platform::is_directory(p)) {
    // The folder has to be emptied first, since only an empty one can be removed; the result of
    // remove_dir then tells whether the whole tree went.
    platform::empty_dir_tree(p);
    return platform::remove_dir(p);
  }
  return platform::remove_file(p);
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::string data;
  if (!platform::read_whole_file(from, &data))
    return false;
  return platform::write_file_atomic(to, data, 0600);
}

}  // namespace

void SyncPathDBMgr::SetCandidateDrivesForTesting(
    std::vector<std::u16string> roots) {
  // An empty list goes back to the real volumes, because CandidateDrives reads a null pointer as
  // no override.
  delete g_test_drives;
  g_test_drives =
      roots.empty() ? nullptr : new std::vector<std::u16string>(roots);
}

// Both pointers are kept and written through by later calls, so what they point to must outlive
// this object.
SyncPathDBMgr::SyncPathDBMgr(UserInfo* info, bool* db_path_failed)
    : info_(info), db_path_failed_(db_path_failed) {
  ZDCHECK(info && db_path_failed);
}

SyncPathDBMgr::~SyncPathDBMgr() = default;

// Needs folder_name_, which Init sets from the user id.
std::u16string SyncPathDBMgr::ProfileDir() const {
  return GetAppDataProductFolder(false) + u"/User Data/" + folder_name_;
}

// Without an account folder or a root the result is empty, and the callers test for that before
// touching the disk.
std::u16string SyncPathDBMgr::RecoveryConfigPath(
    const std::u16string& drive_root) const {
  if (folder_name_.empty() || drive_root.empty())
    return std::u16string();
  std::u16string root = drive_root;
  if (root.back() != u'/')
    root += u'/';
  return root + kRecoveryFolder + u"/" + folder_name_ + u"/config.data";
}

std::u16string SyncPathDBMgr::VisibleRecoveryConfigPath(
    const std::u16string& drive_root) const {
  const std::u16string path = RecoveryConfigPath(drive_root);
  if (path.empty())
    return path;
  // The last match is taken because the root may contain the same name further up. Adding 1 to
  // kRecoveryFolder skips its first character, so a name like ".abc" becomes "abc".
  const size_t at = path.rfind(kRecoveryFolder);
  return path.substr(0, at) + (kRecoveryFolder + 1) +
         path.substr(at + std::char_traits<char16_t>::length(kRecoveryFolder));
}

// Deletes the whole folder that holds config_path, not just the file, so pass only paths built by
// RecoveryConfigPath or VisibleRecoveryConfigPath.
void SyncPathDBMgr::RemoveRecord(const std::u16string& config_path) {
  // The record's own folder "<anchor>/<recovery folder>/<N>", and the
  // recovery folder once nothing else is in it.
  const std::u16string folder = config_path.substr(0, config_path.rfind(u'/'));
  RemoveTree(folder);
  // rmdir refuses a folder that is not empty, so the records of other accounts on this volume keep
  // the recovery folder in place.
  const std::u16string recovery = folder.substr(0, folder.rfind(u'/'));
  ::rmdir(U8(recovery).c_str());
}

std::vector<std::u16string> SyncPathDBMgr::ReadRecoveryConfig(
    const std::u16string& path) const {
  // There are always three entries, in the order path, time, drive, and a missing key leaves its
  // entry empty. WriteRecoveryConfig and ScanRecovery rely on the same positions.
  std::vector<std::u16string> values(3);
  if (path.empty())
    return values;
  const char* keys[] = {"syncpath", "updatetime", "drive"};
  for (int i = 0; i < 3; ++i) {
    auto v = platform::profile_get_string(U8(path), kSection, keys[i]);
    if (v) {
      std::u16string text = utf8_to_utf16(*v);
      if (text.size() > 259)
        text.resize(259);  // the reader's buffer
      values[i] = text;
    }
  }
  return values;
}

bool SyncPathDBMgr::WriteRecoveryConfig(
    const std::u16string& path,
    const std::vector<std::u16string>& values) {
  if (values.size() != 3) {
    ZDCHECK(0);
    return false;
  }
  if (path.empty())
    return false;
  const std::string p = U8(path);
  platform::remove_file(p);
  const std::string folder = p.substr(0, p.rfind('/'));
  if (!platform::make_dir_chain(folder))
    return false;
  const std::string recovery = folder.substr(0, folder.rfind('/'));
  HideSystemFolder(utf8_to_utf16(recovery));
  SetSyncFolderAppearance(utf8_to_utf16(recovery), u"RecoveryDir.ico");
  return platform::profile_update(p, [&](platform::ini_file& ini) {
    ini.set(kSection, "syncpath", U8(values[0]));
    ini.set(kSection, "updatetime", U8(values[1]));
    ini.set(kSection, "drive", U8(values[2]));
    return true;
  });
}

// Needs folder_name_. A record that names a folder below its anchor is remembered in
// recovery_configs_ even when that folder is not usable, so CleanupRecovery can still remove it;
// candidates_ may therefore be the shorter list.
void SyncPathDBMgr::ScanRecovery() {
  candidates_.clear();
  recovery_configs_.clear();
  std::vector<std::vector<std::u16string>> records;
  for (const std::u16string& drive : CandidateDrives()) {
    // The hidden record, else one an earlier client left under the visible
    // name.
    std::u16string c = RecoveryConfigPath(drive);
    if (!c.empty() && !platform::path_exists(U8(c)))
      c = VisibleRecoveryConfigPath(drive);
    std::vector<std::u16string> v = ReadRecoveryConfig(c);
    if (c.empty() || !platform::path_exists(U8(c)) || v[0].empty())
      continue;
    // The record must name a folder below its own anchor.
    const std::u16string rest = NormaliseRecoveryPath(v[0]);
    if (rest.empty())
      continue;
    v[0] = rest;
    records.push_back(v);
    recovery_configs_.push_back(c);
    const std::u16string p = drive + rest;
    if (p.size() > 3 && IsUsableSyncFolder(p))
      candidates_.push_back(p);
  }
  // Two copies with path "Sync" and drive "/b/", found on "/a/" and "/b/", first give "/a/Sync"
  // and "/b/Sync" when both are usable; here they collapse to "/b/Sync". The time must match too.
  // Records that differ leave the lists as collected, and ChooseSyncDir turns down two or more
  // candidates.
  if (records.size() >= 2) {
    bool same = true;
    for (const auto& r : records)
      same = same && r == records[0];
    // Identical records name the folder by their recorded volume, which
    // must be one of ours.
    const std::vector<std::u16string> drives = CandidateDrives();
    // The recorded drive is compared exactly, trailing '/' included, which is the form
    // SetLinkAndRecovery writes.
    const bool known =
        std::find(drives.begin(), drives.end(), records[0][2]) != drives.end();
    if (same && known) {
      candidates_ = {records[0][2] + records[0][0]};
      const std::u16string hidden = RecoveryConfigPath(records[0][2]);
      recovery_configs_ = {platform::path_exists(U8(hidden))
                               ? hidden
                               : VisibleRecoveryConfigPath(records[0][2])};
    }
  }
}

// The order of preference is a single recovered folder that exists, then the remembered sync_dir
// if it exists, then the engine's own root. Two or more candidates, or nothing to start from, give
// false, and sync_dir becomes a new default name while chosen_folder_ stays empty.
bool SyncPathDBMgr::ChooseSyncDir() {
  const std::u16string s = info_->sync_dir;
  const size_t k = candidates_.size();
  bool result = false;
  chosen_folder_.clear();
  if ((s.empty() && k == 0) || k >= 2) {
    result = false;
  } else if (k == 1 && IsExistingFolder(candidates_[0])) {
    chosen_folder_ = candidates_[0];
    result = true;
  } else if (!s.empty() && IsExistingFolder(s)) {
    chosen_folder_ = s;
    result = true;
  } else {
    const std::u16string root = GetEngineSyncRoot(ProfileDir());
    if (!root.empty()) {
      chosen_folder_ = root;
      result = true;
    }
  }
  info_->sync_dir = result ? chosen_folder_ : UniqueDefaultFolder();
  // SetDBPath2SB reads this later. It can be false after a successful choice, because the engine's
  // root is accepted without checking that it exists.
  chosen_exists_ = IsExistingFolder(chosen_folder_);
  // Must follow the assignment to sync_dir, which decides the volume whose record is kept. With a
  // false result no record is kept.
  CleanupRecovery(result);
  return result;
}

void SyncPathDBMgr::CleanupRecovery(bool keep_same_drive) {
  const std::u16string& s = info_->sync_dir;
  if (s.empty())
    return;
  std::u16string drive, rest;
  // When no candidate volume holds the sync folder, split is false and every listed record is
  // removed, even with keep_same_drive.
  const bool split = FindDrive(s, &drive, &rest);
  for (const std::u16string& path : recovery_configs_) {
    if (path.empty())
      continue;
    // Same volume: the record lies below the sync folder's anchor.
    const bool same =
        split && path.compare(0, drive.size(), drive) == 0 &&
        (path == RecoveryConfigPath(drive) ||
         path == VisibleRecoveryConfigPath(drive));
    if (keep_same_drive && same)
      continue;
    RemoveRecord(path);
  }
}

bool SyncPathDBMgr::SplitDrive(const std::u16string& path,
                               std::u16string* drive,
                               std::u16string* rest) const {
  const bool r1 = FindDrive(path, drive, rest);
  return ZDCHECK(r1);
}

// Kind 0 is the configuration folder and kind 1 the database folder. Returns 0 when the path was
// set or nothing had to change, 1 when there is no engine to take a folder, and otherwise the
// engine's HRESULT.
int SyncPathDBMgr::SetEnginePath(int kind, const std::u16string& folder) {
  if (kind != 0 && kind != 1)
    return 0;
  std::u16string& remembered =
      kind == 0 ? g_engine_config_dir : g_engine_db_dir;
  IPlexa2* engine = PathDbEngine();
  // An empty folder means close and forget, so the next real folder is always passed on to the
  // engine.
  if (folder.empty()) {
    if (engine)
      engine->CloseDB(kind);
    remembered.clear();
    return 0;
  }
  if (folder == remembered)
    return 0;
  if (!engine)
    return 1;
  engine->CloseDB(kind);
  const HRESULT hr = kind == 0 ? engine->SetConfigPath(folder.c_str())
                               : engine->SetSyncDBPath(folder.c_str());
  remembered = folder;
  return static_cast<int>(hr);
}

bool SyncPathDBMgr::SetConfigPath() {
  prepared_ = true;
  const std::u16string p = ProfileDir();
  if (config_folder_.empty() || config_folder_ != p) {
    if (SetEnginePath(0, p) != 0)
      return false;
    config_folder_ = p;
  }
  return true;
}

// Not a plain query: it first points the engine's configuration at the given folder, and
// HasSyncRoot does so too. The engine allocates the string and it is freed here; SysFreeString
// accepts null, so the failure path needs no branch.
std::u16string SyncPathDBMgr::GetEngineSyncRoot(const std::u16string& folder) {
  IPlexa2* engine = PathDbEngine();
  if (folder_name_.empty() || !engine)
    return std::u16string();
  SetEnginePath(0, folder);
  BSTR root = nullptr;
  std::u16string out;
  if (engine->GetSyncRootPath(&root) == S_OK && root)
    out = std::u16string(root, SysStringLen(root));
  SysFreeString(root);
  return out;
}

bool SyncPathDBMgr::HasSyncRoot() {
  return !GetEngineSyncRoot(ProfileDir()).empty();
}

bool SyncPathDBMgr::Init(int64_t user_id) {
  const int64_t userID = user_id;
  ZDCHECK(userID);
  // The name must be set before the scan, since every record and profile path is built from it.
  // Init returns false when ChooseSyncDir had to propose a default folder.
  folder_name_ = Int64ToWString(user_id);
  ScanRecovery();
  return ChooseSyncDir();
}

// If "Sync" is taken it tries "Sync2", then "Sync3", up to the suffix 99999, whose name is
// returned without a further test. The folder is not created here.
std::u16string SyncPathDBMgr::UniqueDefaultFolder() {
  const std::u16string base = GetDefaultSyncFolder();
  std::u16string candidate = base;
  for (int n = 2; PathExists(candidate) && n <= 99999; ++n)
    candidate = base + Int64ToWString(n);
  return candidate;
}

bool SyncPathDBMgr::SetLinkAndRecovery() {
  const std::u16string path = info_->sync_dir;
  IPlexa2* engine = PathDbEngine();
  // The engine has to accept the folder before anything is recorded, so no recovery record names a
  // folder it refused. A record that cannot be written does not make the method fail.
  if (!engine || engine->SetLinkPath(path.c_str()) != S_OK)
    return false;
  info_->link_set = true;
  linked_path_ = path;
  std::u16string drive, rest;
  // For "/mnt/d/Sync" the record holds "Sync" and "/mnt/d/", which ScanRecovery can join again.
  // The visible record is removed only after the hidden one is written, so a failed write does not
  // cost both.
  if (SplitDrive(path, &drive, &rest)) {
    const std::u16string now =
        Int64ToWString(static_cast<int64_t>(std::time(nullptr)));
    // The record under the visible name is superseded by the hidden one.
    if (WriteRecoveryConfig(RecoveryConfigPath(drive), {rest, now, drive}) &&
        platform::path_exists(U8(VisibleRecoveryConfigPath(drive))))
      RemoveRecord(VisibleRecoveryConfigPath(drive));
  }
  CleanupRecovery(true);
  return true;
}

bool SyncPathDBMgr::DbFilesExist(const std::u16string& folder,
                                 bool check_files) {
  const std::string f = U8(folder);
  if (!platform::is_directory(f))
    return false;
  if (!check_files)
    return true;
  for (const char* name : kDbFiles) {
    const std::string p = f + "/" + name;
    // A directory that happens to bear a database's name counts as missing.
    if (!platform::path_exists(p) || platform::is_directory(p))
      return false;
  }
  return true;
}

bool SyncPathDBMgr::MoveDb(const std::u16string& from,
                           const std::u16string& to) {
  const std::string f = U8(from);
  const std::string t = U8(to);
  platform::make_dir_chain(t);
  for (const char* name : kDbFiles) {
    const std::string target = t + "/" + name;
    // The length is counted in UTF-8 bytes. A name that is too long is skipped rather than copied.
    if (target.size() >= 260)
      continue;
    CopyFile(f + "/" + name, target);
  }
  if (!DbFilesExist(to, true))
    return false;
  // The sources are deleted only once all three names exist in the target folder; until then the
  // caller can go on using the old one.
  for (const char* name : kDbFiles)
    platform::remove_file(f + "/" + name);
  return true;
}

// A complete database in the sync folder wins. One in the profile folder is moved there only if
// sync_dir is the folder ChooseSyncDir found, and is used in place when the move fails. Otherwise
// the new path is returned even though it may not exist yet.
std::u16string SyncPathDBMgr::DBPath() {
  const std::u16string q =
      info_->sync_dir + u"/.zembra.cache/Index Data/" + folder_name_;
  const std::u16string p = ProfileDir();
  if (DbFilesExist(q, true)) {
    db_in_sync_dir_ = true;
    return q;
  }
  if (DbFilesExist(p, true) && info_->sync_dir == chosen_folder_)
    return MoveDb(p, q) ? q : p;
  return q;
}

bool SyncPathDBMgr::SetDBPath2SB() {
  if (!PathDbEngine()) {
    *db_path_failed_ = true;
    return false;
  }
  const std::u16string d = DBPath();
  const std::u16string parent = d.substr(0, d.rfind(u'/'));
  platform::make_dir_chain(U8(d));
  HideSystemFolder(parent);
  if (d != info_->db_path) {
    if (SetEnginePath(1, d) != 0) {
      *db_path_failed_ = true;
      return false;
    }
    info_->db_path = d;
    // DBPath has already run and set db_in_sync_dir_ if the database was found in the sync folder.
    // The file information is reset only when the chosen folder was missing, is still the sync
    // folder and brought no database of its own.
    if (!chosen_exists_ && info_->sync_dir == chosen_folder_ &&
        !db_in_sync_dir_)
      PathDbEngine()->ResetFileInfo();
  }
  return true;
}

void MoveOldAccountFolder(const UserInfo& info) {
  // An empty email would make the old path the "account" folder itself, and all that is in it
  // would be moved or deleted below.
  if (info.user_id == 0 || info.email.empty())
    return;
  const std::string base = U8(GetAppDataProductFolder(false)) + "/User Data";
  const std::string old = base + "/account/" + U8(info.email);
  platform::make_dir_chain(base);
  const std::string target = base + "/" + std::to_string(info.user_id);
  const bool old_exists = platform::path_exists(old);
  if (!old_exists)
    return;
  // The folder named by user id wins: when it exists the old one is deleted, not merged into it.
  if (platform::path_exists(target)) {
    RemoveTree(utf8_to_utf16(old));
  } else {
    ::rename(old.c_str(), target.c_str());
  }
}
