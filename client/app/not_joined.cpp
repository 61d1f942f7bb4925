#include "client/app/not_joined.h"

#include <atomic>

#include "client/app/run_sign_in.h"
#include "client/app/shell_trace.h"
#include "client/coresync/msg_box_message.h"
#include "client/qui/views/frame/finder_pieces.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace not_joined {

namespace {

void Note(const std::string& call) {
  ShellStep(call);
  ZLOG_INFO("not joined: " + call);
}

std::string U8(const std::u16string& t) {
  return platform::utf16_to_utf8(t);
}

}  // namespace

qui::ViewBase* CreatePanel(int panel_id) {
  Note("CreatePanel(" + std::to_string(panel_id) + ")");
  // scripts/run --client stands in for the login and folder panels.
  run_sign_in::OnPanelWanted(panel_id);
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

void MsgBoxShow(const MsgBoxMessage& m) {
  std::string extra;
  for (const auto& t : m.extra_texts)
    extra += "[" + U8(t) + "]";
  Note("MsgBox::Show(" + std::to_string(m.kind) + ", " + U8(m.caption) + ", " +
       U8(m._text) + ", " + std::to_string(m.show_time) + ", " +
       std::to_string(m.code) + ", " + std::to_string(m.minor_code) + ", " +
       U8(m.detail_text) + ", " + extra + ")");
}

void TraySetSyncStatus(int32_t status,
                       int32_t phase,
                       const std::u16string& json) {
  Note("StatusTrayHandler::SetSyncStatus(" + std::to_string(status) + ", " +
       std::to_string(phase) + ", " + U8(json) + ")");
}

void TrayConvertProgress(int32_t percent) {
  Note("StatusTrayHandler::OnConvertProgress(" + std::to_string(percent) + ")");
}

// Called for every overlay change, on engine threads: logged once only.
void FlashIconAddIcon(const std::u16string& path) {
  static std::atomic<bool> logged{false};
  const std::string call = "FlashIconHandler::AddIcon(" + U8(path) + ")";
  ShellStep(call);
  if (!logged.exchange(true))
    ZLOG_INFO("not joined: " + call + " (further calls are not logged)");
}

void IncrementalTipsOnData(int32_t upload, int32_t download) {
  Note("IncrementalTipsHandler::OnIncrementalData(" + std::to_string(upload) +
       ", " + std::to_string(download) + ")");
}

void SyncDetailsHistoryReady() {
  Note("SyncDetailsPanelHandler::OnHistoryReady");
}

void FinderRefreshActiveView() {
  Note("Finder::RefreshActiveView");
}

void FinderSetNewItemName(const std::u16string& name) {
  Note("Finder::SetNewItemName(" + U8(name) + ")");
}

void RescanUsbDevices() {
  Note("Finder::RescanUsbDevices");
}

namespace {
class EmptyShellMenuHelper : public ShellMenuHelper {
 public:
  void SetFiles(const std::vector<std::u16string>&) override {}
  void Query(ShellMenuRecords*, ShellMenuRecord*, ShellMenuRecords*) override {
  }
  bool QueryBackground(const std::u16string&) override { return false; }
  const ShellMenuRecords& GetNewMenuRecords() const override {
    return records_;
  }
  void InvokeCommand(int, int) override {}

 private:
  ShellMenuRecords records_;
};
}  // namespace

ShellMenuHelper* CreateShellMenuHelper() {
  Note("ShellMenuHelper");
  return new EmptyShellMenuHelper();
}

void FinderNoticesActivitiesUpdate() {
  Note("FinderNotices::OnActivitiesUpdate");
}

void FinderNoticesSetBanners() {
  Note("FinderNotices::SetBanners(list)");
}

void ThumbnailReceived(const std::u16string& path, size_t byte_count) {
  Note("ThumbnailReceiver::OnThumbnail(" + U8(path) + ", " +
       std::to_string(byte_count) + ")");
}

void ShareRebuildSharingIcon(const std::u16string& path) {
  Note("ShareFileHandler::RebuildSharingIcon(" + U8(path) + ")");
}

void ShareOnShareList(int32_t result, bool with_list) {
  Note("ShareFileHandler::OnShareList(" + std::to_string(result) + ", " +
       (with_list ? "list" : "null") + ")");
}

void ShareOnShareAccept(int32_t result) {
  Note("ShareFileHandler::OnShareAccept(" + std::to_string(result) + ")");
}

void ShareOnShareInvite(int32_t result) {
  Note("ShareFileHandler::OnShareInvite(" + std::to_string(result) + ")");
}

void ShareOnClickShareDir(const std::u16string& path, int32_t kind) {
  Note("ShareFileHandler::OnClickShareDir(" + U8(path) + ", " +
       std::to_string(kind) + ")");
}

void OutsideChainCreateLinkResult(int32_t result,
                                  const std::u16string& first,
                                  const std::u16string& second,
                                  int32_t kind,
                                  const std::u16string& third) {
  Note("OutsideChainHandler::OnCreateLinkResult(" + std::to_string(result) +
       ", " + U8(first) + ", " + U8(second) + ", " + std::to_string(kind) +
       ", " + U8(third) + ")");
}

void OutsideChainCloseLinkResult(int32_t result) {
  Note("OutsideChainHandler::OnCloseLinkResult(" + std::to_string(result) +
       ")");
}

void CaptchaResult() {
  Note("ActivePanels::OnCaptchaResult(0, list)");
}

void ImportPhotosEvent(const char* call, const std::u16string& text) {
  Note(std::string("ImportPhotosMgr::") + call + "(" + U8(text) + ")");
}

void SyncDetailsCloseWindow() {
  Note("SyncDetailsPanelHandler::CloseWindow");
}

void StatusTrayStop() {
  Note("StatusTrayHandler::Stop");
}

void CloudDataOperation(const std::u16string& path, int64_t event_code) {
  Note("CloudDataOperation(" + platform::utf16_to_utf8(path) + ", " +
       std::to_string(event_code) + ")");
}

}  // namespace not_joined
