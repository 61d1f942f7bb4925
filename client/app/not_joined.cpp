#include "client/app/not_joined.h"

#include "client/app/shell_trace.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace not_joined {

namespace {

void Note(const std::string& call) {
  ShellStep(call);
  ZLOG_INFO("not joined: " + call);
}

}  // namespace

void UserMgrCommand(int command, int64_t arg) {
  Note("UserMgr::Command(" + std::to_string(command) + ", " +
       std::to_string(arg) + ", 0)");
}

bool UserSyncDirReady() {
  Note("UserMgr::GetUserInfo");
  return false;
}

std::u16string UserSyncFolder() {
  Note("UserMgr::GetUserInfo");
  return std::u16string();
}

void UserMgrApplySetting(int code, int value, int force) {
  Note("UserMgr::ApplySetting(" + std::to_string(code) + ", " +
       std::to_string(value) + ", " + std::to_string(force) + ")");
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

void InitResourceBundle() {
  Note("CQDResourceBundle::InitSharedInstance");
}

void SetSkinFolder(const std::string& folder) {
  Note("SetSkinFolder(" + folder + ")");
}

void SetSkinArchive(const std::string& path) {
  Note("SetSkinResourceModule(" + path + ")");
}

void InstallViewsDelegate() {
  Note("ViewsDelegate");
}

void CloudDataOperation(const std::u16string& path, int64_t event_code) {
  Note("CloudDataOperation(" + platform::utf16_to_utf8(path) + ", " +
       std::to_string(event_code) + ")");
}

}  // namespace not_joined
