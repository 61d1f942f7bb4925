#include "common/dll_factory/setting.h"

#include <mutex>

#include "common/com_utility/setter.h"

namespace {

setting* s_setting = nullptr;
stat_data* s_stat_data = nullptr;
std::once_flag s_debug_once;
bool s_show_peer_id = false;
bool s_ignore_user_set_speed = false;

uint32_t len(const std::string& s) {
  return static_cast<uint32_t>(s.size());
}

}  // namespace

setting::setting(ISetting* service) : service_(service) {
  std::call_once(s_debug_once, [this] {
    int32_t v = 0;
    s_show_peer_id =
        SUCCEEDED(service_->GetInt(5, "debug", 12, "show_peer_id", &v)) &&
        v == 1;
    v = 0;
    s_ignore_user_set_speed =
        SUCCEEDED(
            service_->GetInt(5, "debug", 21, "ignore_user_set_speed", &v)) &&
        v == 1;
  });
}

void setting::Create(ISetting* service) {
  if (!s_setting && service)
    s_setting = new setting(service);
}

setting* setting::GetInstance() {
  return s_setting;
}

void setting::Destroy() {
  delete s_setting;
  s_setting = nullptr;
}

std::string setting::GetString(const std::string& section,
                               const std::string& key,
                               const std::string& fallback) {
  std::string value;
  HRESULT hr;
  {
    CStringSetter setter(value);
    hr = service_->GetString(len(section), section.data(), len(key), key.data(),
                             &setter);
  }
  return SUCCEEDED(hr) ? value : fallback;
}

uint32_t setting::GetNumber(const std::string& section,
                            const std::string& key,
                            uint32_t fallback) {
  int64_t value = 0;
  if (FAILED(service_->GetInt64(len(section), section.data(), len(key),
                                key.data(), &value)))
    return fallback;
  return static_cast<uint32_t>(value);
}

bool setting::GetBool(const std::string& section,
                      const std::string& key,
                      bool fallback) {
  int32_t value = 0;
  if (FAILED(service_->GetInt(len(section), section.data(), len(key),
                              key.data(), &value)))
    return fallback;
  return value == 1;
}

HRESULT setting::SetString(const std::string& section,
                           const std::string& key,
                           const std::string& value) {
  return service_->SetString(len(section), section.data(), len(key), key.data(),
                             len(value), value.data());
}

std::string setting::GetVexalVersion() {
  return GetString("env", "vexal_version", "");
}
uint32_t setting::GetProductFlag() {
  return GetNumber("env", "product_flag", 0);
}
uint32_t setting::GetProductReleaseId() {
  return GetNumber("env", "product_release_id", 0);
}
std::string setting::GetPartnerId() {
  return GetString("env", "partner_id", "");
}
std::string setting::GetUserName() {
  return GetString("env", "user_name", "");
}
uint32_t setting::GetUserUploadSpeedLimit() {
  return GetNumber("env", "user_upload_speed_limit", 0);
}
uint32_t setting::GetUserDownloadSpeedLimit() {
  return GetNumber("env", "user_download_speed_limit", 0);
}

bool setting::show_peer_id() {
  return s_show_peer_id;
}
bool setting::ignore_user_set_speed() {
  return s_ignore_user_set_speed;
}

void stat_data::Create(IStatDat2* service) {
  if (!s_stat_data && service)
    s_stat_data = new stat_data(service);
}

stat_data* stat_data::GetInstance() {
  return s_stat_data;
}

void stat_data::Destroy() {
  delete s_stat_data;
  s_stat_data = nullptr;
}
