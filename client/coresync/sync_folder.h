// Preparing and checking the local sync folder, and the name of the
// single-instance guard.
//
// Paths are absolute POSIX paths in UTF-16. A usable sync folder path:
// - is absolute, has no empty, "." or ".." component (one trailing '/' is
//   allowed) and no control character;
// - has none of * ? " < > | : \ (names the service's other clients cannot
//   hold, and the separator the engine's peers use);
// - lies on an anchor (system_utils.h) that answers a free-space query and
//   whose file system is not a Mac one;
// - has no component that is a reserved device name ("con", "aux", "nul",
//   "prn", "com0"-"com9", "lpt0"-"lpt9", letter case ignored);
// - and names an existing folder or nothing at all (never a file).
// An anchor root itself passes; refusing it is the callers' business
// (IsBelowDriveRoot).
//
// Nothing is ever written into the sync folder (it would be synced): the
// folder's own icon and tip, and the shortcut in the file manager's
// favourites, have no counterpart here.
//
// Thread-safety: no state; the UI thread (any thread would do).
#pragma once

#include <string>
#include <vector>

// 0 for the user's desktop folder (never marked); otherwise 1, writing
// nothing into the folder: the file manager shows it with its usual look.
int SetSyncFolderAppearance(const std::u16string& folder,
                            const std::u16string& icon_file);
// The icon file a caller's name stands for ("UserDirectoryXp.ico" is
// "UserDirectoryWin7.ico" on the newer desktop).
std::u16string SyncFolderIconName(const std::u16string& icon_file);

bool IsFreeOfDeviceNames(const std::u16string& path);
bool IsValidSyncPathName(const std::u16string& path);
bool IsUsableSyncFolder(const std::u16string& path);
// Why `path` fails the checks the account model makes before it hands a
// folder to the engine (IsUsableSyncFolder, an existing folder, below its
// anchor's root), in plain words for the user; empty when it passes them.
// It makes nothing (the model's check makes a missing folder).
std::string SyncFolderProblem(const std::u16string& path);
// The roots of the fixed and removable anchors whose file system is known
// and not a Mac one, in anchor order.
std::vector<std::u16string> GetSyncCandidateDrives();
// True once the signed-in user has a sync folder (`sync_dir`, the current
// account's; empty without one); nothing is created.
bool CreateSyncFolderShortcut(const std::u16string& sync_dir);
// "GlintSyncMutex{F2144F49-1DC8-46c2-ABA5-2B860D22449B}".
std::u16string GetSingleInstanceMutexName();
