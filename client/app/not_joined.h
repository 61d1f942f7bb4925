// The calls the shell makes into areas of the client that are not built
// yet, in one place. Each function stands for one call of another area and
// is named after it; until that area exists the call does nothing but name
// itself in the shell's step record (shell_trace.h) and in the log
// ("not joined: ..."), and answers what lets the shell go on. The area that
// builds the callee replaces the body with the real call. The table of
// docs/client_shell.md lists each with the area it waits for.
//
// Thread-safety: the UI thread (the callers' thread).
#pragma once

#include <cstdint>
#include <string>

namespace not_joined {

// The account model: UserMgr::Command(command, arg, 0).
void UserMgrCommand(int command, int64_t arg);
// UserMgr::GetUserInfo().sync_dir_ready; false while nobody is signed in.
bool UserSyncDirReady();
// UserMgr::GetUserInfo().sync_dir; empty while nobody is signed in.
std::u16string UserSyncFolder();
// UserMgr::ApplySetting(code, value, force).
void UserMgrApplySetting(int code, int value, int force);

// The tray: StatusTrayHandler::GetInstance()->Init().
void StatusTrayInit();

// The update handler: CheckPendingUpdate() (false: an installer took over,
// the client ends), whether it holds an update session, and
// ZembraUpdateHandler::StopUpdate().
bool CheckPendingUpdate();
bool HasUpdateSession();
void StopUpdate();

// The UI kit: the theme image bundle (CQDResourceBundle::InitSharedInstance),
// its skin (SetSkinFolder for "skin_test", the archive otherwise) and the
// views delegate.
void InitResourceBundle();
void SetSkinFolder(const std::string& folder);
void SetSkinArchive(const std::string& path);
void InstallViewsDelegate();

// The file browser's handler of message 1025 (CloudDataOperation), with the
// path the message carries and its event code.
void CloudDataOperation(const std::u16string& path, int64_t event_code);

}  // namespace not_joined
