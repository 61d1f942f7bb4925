// The client's small system functions: application folders, the places a
// sync folder may lie, our own processes, machine facts, formatting of sizes
// and shares, two text validators, the clean-ups of start-up and exit, and
// the client's string out-parameter object.
//
// Places. The drives a sync folder could lie on are "anchors" here: the
// user's home folder, and the file systems mounted for the user under
// /media/<user> or /run/media/<user> that the user can write. A path's
// anchor is the longest anchor that contains it; "the drive part" of a path
// is its anchor. The home anchor counts as a fixed disk whatever holds it;
// a media mount is fixed, removable or optical by its block device.
//
// Processes. A program named "<name>.exe" by the callers is the file
// "<name>" of the program folder (the client library's folder, path key
// 1000). Only processes of this user running an executable of that folder
// are found and ended; a same-named program elsewhere is never touched.
//
// Texts are UTF-16; paths are converted to UTF-8 at the file system.
//
// Thread-safety: no shared state; any thread (the callers are on UI).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/com_utility/setter.h"
#include "platform/sysinfo/volumes.h"

// ---- Folders and clean-ups ----

// The per-user ("$XDG_CONFIG_HOME", made when missing) or machine-wide
// ("/var/lib") application-data folder followed by "/Zembra Network/Zembra".
std::u16string GetAppDataProductFolder(bool common);
// GetAppDataProductFolder followed by "/shellext".
std::u16string GetShellExtFolder(bool common);
// Deletes the regular files of `folder` whose lower-cased name contains
// "overlayext_{" and, after it, "}.so" (stale copies of the file-manager
// extension). Returns 0.
int RemoveStaleOverlayDlls(const std::u16string& folder);
// There is no "Send To" folder here: nothing to remove; true.
bool RemoveSendToShortcut();
// False for an empty or missing path (or a folder); otherwise gives the
// owner write permission and deletes the file: the result of the delete.
bool ForceDeleteFile(const std::u16string& path);
// The file manager learns of attribute changes by itself: false for an
// empty root or path, else true, sending nothing.
bool NotifyAttributeChangeUpToRoot(const std::u16string& root,
                                   const std::u16string& path);

// ---- Anchors and the default sync folder ----

struct SyncAnchor {
  std::u16string root;  // absolute, no trailing '/'
  std::string fs_type;  // empty when unknown
  platform::volume_media media = platform::volume_media::none;
  bool space_known = false;  // a free-space query succeeded
  uint64_t free_bytes = 0;
};

// Home first, then the user's media mounts in mount order.
std::vector<SyncAnchor> ListSyncAnchors();
// The anchor holding `path` (the longest root it lies in or equals), or
// null.
const SyncAnchor* FindSyncAnchor(const std::vector<SyncAnchor>& anchors,
                                 std::u16string_view path);
// Mac file systems ("hfs", "hfsplus"), never used for a sync folder.
bool IsHfsFileSystem(std::string_view fs_type);

bool IsDriveAccessible(const std::u16string& path);
// True when the path's anchor answers a free-space query and the path,
// without trailing '/', is not the anchor itself.
bool IsBelowDriveRoot(const std::u16string& path);
// Of the fixed, non-Mac anchors that answer a free-space query: `preferred`
// when it is one of them, else the one with most free space (the first on
// ties); `fallback` when none qualifies.
std::u16string ChooseSyncDriveFrom(const std::vector<SyncAnchor>& anchors,
                                   const std::u16string& preferred,
                                   const std::u16string& fallback);
// ChooseSyncDriveFrom over ListSyncAnchors(), falling back to home.
std::u16string ChooseSyncDrive(const std::u16string& preferred);
// ChooseSyncDrive(home) + "/" + locale text 10069 (the folder's name).
std::u16string GetDefaultSyncFolder();

// ---- Processes ----

// The program folder (path key 1000), or empty.
std::string GetProgramFolder();
// "renewer.exe" -> "renewer"; any other name unchanged.
std::string ProgramFileName(std::u16string_view image_name);
// Whether our program `image_name` runs; *pid is the last one found.
bool FindProcessByName(const std::u16string& image_name, uint32_t* pid);
bool FindProcessByNameIn(const std::string& folder,
                         const std::u16string& image_name,
                         uint32_t* pid);
// Ends every running copy of our program `image_name`; true when at least
// one ran (whether or not it could be ended).
bool TerminateProcessesByName(const std::u16string& image_name);
bool TerminateProcessesByNameIn(const std::string& folder,
                                const std::u16string& image_name);
// Blocks the calling thread.
void SleepFor(int64_t milliseconds);

// ---- Machine facts ----

// 7: this system is always the newer desktop the newer look was made for.
int GetWindowsVersionCode();
// Programs run natively: false.
bool IsRunningUnderWow64();
// The host name, at most 200 characters.
std::u16string GetComputerDnsName();
// The first of at most 11 adapters (by interface index) whose description
// has none of "PPP", "VMare", "Virtual", "SLIP", "P.P.P" and whose address
// is not excluded, as 12 upper-case hex digits; false (empty text) when none.
// A description is "<driver> adapter <name>", "PPP adapter <name>" (type
// 512), "SLIP adapter <name>" (256) or "Virtual adapter <name>" (no device).
bool GetPrimaryMacAddress(std::u16string* text);
bool IsExcludedMacAddress(const uint8_t address[6]);
// The install channel of the machine-wide install key; empty when missing.
std::u16string ReadInstallChannel();
// The launcher's version ("zembra" beside the running program) with ','
// for '.', as "1,0,0,1"; empty when it has none.
std::u16string GetLauncherVersionText();
std::u16string GetLauncherVersionTextIn(const std::string& folder);

// ---- Texts and times ----

std::u16string FormatByteSize(uint64_t value, bool truncate);
std::u16string FormatPercentage(uint64_t part,
                                uint64_t whole,
                                bool remaining,
                                bool truncate);
std::u16string FormatUsedPercentage(uint64_t part, uint64_t whole);
std::u16string ReplaceAll(std::u16string text,
                          std::u16string_view from,
                          std::u16string_view to);
// Seconds since 1970 as local time in 100 ns units since 1601.
uint64_t UnixTimeToLocalFileTime(int32_t seconds);
// The text of `id` in the loaded locale pack (client/common/locale_pack.h).
std::u16string GetLocalizedString(int id);
bool IsWellFormedEmail(std::u16string_view text);
bool IsValidNickname(std::u16string_view text);

// The client's IStringSetter: writes into the caller's narrow string (not
// owned, which must outlive the call it serves). Made with one reference;
// holds a lock on the client module's count while it lives. Any thread.
class ClientStringSetter final : public IStringSetter {
 public:
  // A new setter with one reference.
  static ClientStringSetter* Create(std::string* target);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Set(uint32_t length, const char* text) override;

 private:
  explicit ClientStringSetter(std::string* target);
  ~ClientStringSetter();

  std::string* target_;
  std::atomic<ULONG> refs_{1};
  std::mutex lock_;  // guards writes into *target_
};
