// Whether the client runs, as the extensions must know before they show or
// ask anything: the client holds its single-instance lock, a flock() on the
// file "GlintSyncMutex{F2144F49-1DC8-46c2-ABA5-2B860D22449B}" in its
// user-data folder, for its whole life.
//
// The test only reads: it looks the file's lock up in /proc/locks and never
// takes the lock itself, so a client starting at that moment never finds it
// taken by an extension.
//
// Thread-safety: any thread (no state).
#pragma once

#include <string>

namespace shell {

// The client's folder in the user's application-data folder
// ($XDG_CONFIG_HOME): "Zembra Network/Zembra"; empty without a home.
std::string GetZembraDataFolder();
// Its "User Data" folder.
std::string ClientUserDataFolder();
// The lock file in it.
std::string ClientLockFilePath();
// The client's account file "user.db" in it.
std::string ClientAccountFilePath();

// True when some process holds a flock() on the file at `path`.
bool IsFileLockHeld(const std::string& path);
// True when the client runs (its lock file is locked).
bool IsClientRunning();

}  // namespace shell
