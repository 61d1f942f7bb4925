#include "client/app/not_joined.h"

#include "client/app/run_sign_in.h"
#include "client/app/shell_trace.h"
#include "client/coresync/account/user_mgr.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace not_joined {

namespace {

void Note(const std::string& call) {
  ShellStep(call);
  ZLOG_INFO("not joined: " + call);
}

}  // namespace

void PostAccountModelStart() {
  Note("ZembraUpdateHandler: UserMgr::Command(1)");
  UserMgr::CommandAsync(1, 0, 0);
}

qui::ViewBase* CreatePanel(int panel_id) {
  Note("CreatePanel(" + std::to_string(panel_id) + ")");
  // scripts/run --client stands in for the login and folder panels.
  run_sign_in::OnPanelWanted(panel_id);
  return nullptr;
}

SelSyncWindow* CreateSelSyncWindow() {
  Note("QDSelectSyncPanel");
  return nullptr;
}

void CloseCaptchaWindow() {
  Note("CloseCaptchaWindow");
}

void CloseLoginProgressView() {
  Note("CloseLoginProgressView");
}

void ShowMessage(int kind,
                 const std::u16string& caption,
                 const std::u16string& text,
                 int show_ms) {
  Note("MsgBox::Show(" + std::to_string(kind) + ", " +
       platform::utf16_to_utf8(caption) + ", " + platform::utf16_to_utf8(text) +
       ", " + std::to_string(show_ms) + ")");
}

void CloseImportingPanel() {
  Note("ImportPhotosMgr::CloseImportingPanel");
}

void CloseImportPanels() {
  Note("ImportPhotosMgr::CloseAllPanels");
}

void StopImportManager() {
  Note("ImportPhotosMgr::Stop");
}

void OpenSignedInPage(const std::u16string& jump) {
  Note("WebHelper::OpenPage(" + platform::utf16_to_utf8(jump) + ")");
}

int FinderWindowCount() {
  return 0;
}

bool FinderIsVisible() {
  return false;
}

void FinderRefreshAccountDisplay() {
  Note("Finder::RefreshAccountDisplay");
}

bool FinderCloseAllWindows() {
  Note("Finder::CloseAllWindows");
  return true;
}

bool FinderOpenSystemExplorerOrFinder() {
  Note("Finder::OpenSystemExplorerOrFinder");
  return false;
}

void FinderOpen() {
  Note("Finder::Open");
}

void TrayShowText(const std::u16string& text) {
  Note("StatusTrayHandler::ShowText(" + platform::utf16_to_utf8(text) + ")");
}

void SuspensionShow() {
  Note("SuspensionHandler::Show");
}

void SuspensionHide() {
  Note("SuspensionHandler::Hide");
}

void FlashIconSetSyncDir(const std::u16string& folder) {
  Note("FlashIconHandler::SetSyncDir(" + platform::utf16_to_utf8(folder) + ")");
}

void IncrementalTipsGetData(bool force) {
  Note(std::string("IncrementalTipsHandler::GetIncrementalData(") +
       (force ? "true" : "false") + ")");
}

void SyncCompleteShutdownSetEnabled(bool enabled) {
  Note(std::string("SyncCompleteShutdownHandler::SetEnabled(") +
       (enabled ? "true" : "false") + ")");
}

void StatusTrayInit() {
  Note("StatusTrayHandler::Init");
}

bool CheckPendingUpdate() {
  Note("CheckPendingUpdate");
  return true;
}

bool HasUpdateSession() {
  return false;
}

void StopUpdate() {
  Note("ZembraUpdateHandler::StopUpdate");
}

void CloudDataOperation(const std::u16string& path, int64_t event_code) {
  Note("CloudDataOperation(" + platform::utf16_to_utf8(path) + ", " +
       std::to_string(event_code) + ")");
}

}  // namespace not_joined
