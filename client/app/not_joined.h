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

namespace qui {
class ViewBase;
}
class SelSyncWindow;

namespace not_joined {

// The update handler posts the account model's command 1 once the main
// interface starts; until it exists the start-up posts it here.
void PostAccountModelStart();

// The wizard and account panels (a panel class per id, 0-6 and 8-14): the
// new panel, owned by its window; null while no panel class exists.
qui::ViewBase* CreatePanel(int panel_id);
// The selective-sync window (panel 7); null while it does not exist.
SelSyncWindow* CreateSelSyncWindow();
// The captcha window and the login-progress view of the account panels.
void CloseCaptchaWindow();
void CloseLoginProgressView();
// The message box: a message of `kind` with a caption and a text.
void ShowMessage(int kind,
                 const std::u16string& caption,
                 const std::u16string& text,
                 int show_ms);
// The photo-import panels and manager: the progress panel (closed with an
// empty result), the device panels, the manager.
void CloseImportingPanel();
void CloseImportPanels();
void StopImportManager();

// The web pages: the signed-in page with a jump target.
void OpenSignedInPage(const std::u16string& jump);

// The file browser: its registered windows, the visibility answer, the
// account display, closing every window, opening one.
int FinderWindowCount();
bool FinderIsVisible();
void FinderRefreshAccountDisplay();
bool FinderCloseAllWindows();
bool FinderOpenSystemExplorerOrFinder();
void FinderOpen();

// The tray and its handlers: a text shown as a notification, the float
// window, the flashing icon's folder, the incremental tips, the
// shut-down-after-sync option, the settings panel's sync status.
void TrayShowText(const std::u16string& text);
void SuspensionShow();
void SuspensionHide();
void FlashIconSetSyncDir(const std::u16string& folder);
void IncrementalTipsGetData(bool force);
void SyncCompleteShutdownSetEnabled(bool enabled);

// The tray: StatusTrayHandler::GetInstance()->Init().
void StatusTrayInit();

// The update handler: CheckPendingUpdate() (false: an installer took over,
// the client ends), whether it holds an update session, and
// ZembraUpdateHandler::StopUpdate().
bool CheckPendingUpdate();
bool HasUpdateSession();
void StopUpdate();

// The file browser's handler of message 1025 (CloudDataOperation), with the
// path the message carries and its event code.
void CloudDataOperation(const std::u16string& path, int64_t event_code);

}  // namespace not_joined
