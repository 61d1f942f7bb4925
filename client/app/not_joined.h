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
#include <vector>

namespace qui {
class ViewBase;
}
class Finder;
class FinderWindow;
class QRect;
class QWidget;
class ShellMenuHelper;

namespace not_joined {

// The account panels not built yet (ids 6 and 8-14; the switcher makes
// the sign-in wizard's own and the settings panel first): the new panel, owned by its
// window; null while no panel class exists.
qui::ViewBase* CreatePanel(int panel_id);
// The login-progress view of the account panels.
void CloseLoginProgressView();
// The captcha handling of the account transfer's sign-in form and of its
// bind-confirm panel (the captcha dispatch reaches them when one is open).
void TransferLoginFormCaptcha();
void BindConfirmCaptcha();
// The photo-import panels and manager: the progress panel (closed with an
// empty result), the device panels, the manager.
void CloseImportingPanel();
void CloseImportPanels();
void StopImportManager();

// ---- The file browser's controller (client/qui/finder.h) ----
// Its window (the main view, the window issue): null until it exists.
FinderWindow* FinderCreateWindow(Finder* finder);
// The window sizer's first bounds of the window: `fallback` (the saved or
// default placement) until the sizer exists.
QRect WindowSizerInitialBounds(const std::string& app_name,
                               const QRect& override_bounds,
                               const QRect& fallback);
// The information panels (message, wait, operation progress, smart-phone
// wizard): each shown over `parent`; the open ones answer a handle (never 0)
// that InfoPanelClose takes.
int InfoPanelOperation(QWidget* parent, const std::u16string& text);
int InfoPanelWait(QWidget* parent, const std::u16string& text);
void InfoPanelClose(int handle);
void InfoPanelMessageBox(QWidget* parent,
                         const std::u16string& title,
                         int icon,
                         const std::u16string& text);
void InfoPanelSmartPhoneWizard(QWidget* parent, int page);
// The full-screen picture preview and the send-to-phone panel (the
// browser's last pieces): the preview's handle, 0 when none opened.
int FullScreenPreviewOpen(QWidget* parent,
                          const std::vector<std::u16string>& pictures,
                          const std::u16string& first);
void FullScreenPreviewOnThumbnail(int preview,
                                  const std::u16string& path,
                                  const std::u16string& text);
void SendToPhonePanel(QWidget* parent);
// The folder chooser and the download into the chosen folder (its modal
// dialog thread).
void DownloadToChosenFolder(const std::u16string& path);

// ---- What the tray asks of areas not built yet ----
// The transfer details window on a tab (0 transfers, 1 history).
void SyncDetailsShowPanel(int tab);
// The photo import: whether an import runs (false), and its progress
// panel shown again.
bool ImportPhotosImporting();
void ImportPhotosShowImportingPanel();
// The open browser window's file search.
void FinderShowFileSearch();
// The space-warning panel's request to quit once the tray menu closes:
// answers it and clears it (false: none).
bool TakeSpaceWarningQuitRequest();

// ---- What the client's event sinks hand on (docs/client_events.md) ----
// UI thread. Engine lists whose layout the engine interface does not
// declare yet reach these calls as "list" without their entries.

// The transfer details window: the engine's history is ready.
void SyncDetailsHistoryReady();
// The engine's banner records for BannerStore (client/coresync/
// finder_notices.h): the engine interface does not lay them out yet, so
// the list reaches no one.
void FinderNoticesSetBanners();
// The open browser window's thumbnail consumer (the window is not built
// yet): the thumbnail of `path`, `byte_count` bytes, from ThumbnailRelay.
void ThumbnailReceived(const std::u16string& path, size_t byte_count);
// The photo-import panel manager: one call per import event, with its text.
void ImportPhotosEvent(const char* call, const std::u16string& text);
// What a forced update closes: the transfer details window.
void SyncDetailsCloseWindow();

// The file browser's active file view (FinderList::GetFirst, then
// Finder::GetActiveFileView): the pending new-item name of a document just
// made in the folder it shows.
void FinderSetNewItemName(const std::u16string& name);

// The file browser's USB device rescan (the frame's close with the overlay
// view shown; once per process, FinderFrame).
void RescanUsbDevices();
// The shell's context menus for the browser's context menu: a helper that
// gives no entries until the browser brings its own.
ShellMenuHelper* CreateShellMenuHelper();

// The file browser's handler of message 1025 (CloudDataOperation), with the
// path the message carries and its event code.
void CloudDataOperation(const std::u16string& path, int64_t event_code);

// The engine's account-merge offer (OnSendMergeInfo, the account model's
// command 45) and account adjustment (OnAdjustAccountInfo, command 50 with
// its two values and the user id): the engine hands its own list of
// accounts, whose entries the engine interface does not lay out, so nothing
// reaches the account model until the merge panels that show the entries
// define them with it.
void MergeInfo();
void AdjustAccountInfo(int32_t first, int32_t second, int64_t user_id);

}  // namespace not_joined
