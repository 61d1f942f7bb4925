/*
 * Gives a plugin two module-wide holders, one for the settings service and one for the statistics
 * service. Each is made by Create, reached through GetInstance and removed by Destroy. Setting
 * reads go through setting_view to the held service and turn a failure into the caller's fallback,
 * while writes hand back the HRESULT. The debug switches live outside the instance.
 */
#include "common/dll_factory/setting.h"

#include <mutex>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"

namespace dll_factory {

namespace {

// A plain pointer without a lock: Create and Destroy must not run while another thread uses the
// instance.
setting* s_setting = nullptr;
stat_data* s_stat_data = nullptr;
// Never reset, not even by Destroy, so a reader created later keeps the switches that the first
// one found, whatever its own service holds.
std::once_flag s_debug_once;
bool s_show_peer_id = false;
bool s_ignore_user_set_speed = false;

}  // namespace

setting::setting(ISetting* service) : service_(service) {
  std::call_once(s_debug_once, [this] {
    int32_t v = 0;
    s_show_peer_id = SUCCEEDED(setting_view::get_int(service_.get(), "debug",
                                                     "show_peer_id", &v)) &&
                     v == 1;
    // Cleared so that the answer for the first switch cannot pass for the second.
    v = 0;
    s_ignore_user_set_speed =
        SUCCEEDED(setting_view::get_int(service_.get(), "debug",
                                        "ignore_user_set_speed", &v)) &&
        v == 1;
  });
}

// With a null service nothing is made and GetInstance stays null, so callers must be ready for
// that.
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

std::string setting::GetString(std::string_view section,
                               std::string_view key,
                               const std::string& fallback) {
  std::string value;
  HRESULT hr;
  {
    // The setter writes into value and is gone before value is read below.
    CStringSetter setter(value);
    hr = setting_view::get_string(service_.get(), section, key, &setter);
  }
  return SUCCEEDED(hr) ? value : fallback;
}

uint32_t setting::GetNumber(std::string_view section,
                            std::string_view key,
                            uint32_t fallback) {
  int64_t value = 0;
  if (FAILED(setting_view::get_int64(service_.get(), section, key, &value)))
    return fallback;
  // Keeps the low 32 bits: a stored 4294967297 comes out as 1, and -1 as 4294967295.
  return static_cast<uint32_t>(value);
}

bool setting::GetBool(std::string_view section,
                      std::string_view key,
                      bool fallback) {
  int32_t value = 0;
  if (FAILED(setting_view::get_int(service_.get(), section, key, &value)))
    return fallback;
  // Only 1 counts as true. A stored 2 gives false even when the fallback is true, since the
  // fallback serves failed reads alone.
  return value == 1;
}

HRESULT setting::SetString(std::string_view section,
                           std::string_view key,
                           std::string_view value) {
  return setting_view::set_string(service_.get(), section, key, value);
}

// Passes all 64 bits on, but GetNumber hands back just the low 32 of them.
HRESULT setting::SetInt64(std::string_view section,
                          std::string_view key,
                          int64_t value) {
  return setting_view::set_int64(service_.get(), section, key, value);
}

std::string setting::GetVexalVersion() {
  return GetString(setting_name::kEnv, setting_name::kVexalVersion, "");
}
uint32_t setting::GetProductFlag() {
  return GetNumber(setting_name::kEnv, "product_flag", 0);
}
uint32_t setting::GetProductReleaseId() {
  return GetNumber(setting_name::kEnv, setting_name::kProductReleaseId, 0);
}
std::string setting::GetPartnerId() {
  return GetString(setting_name::kEnv, "partner_id", "");
}
std::string setting::GetUserName() {
  return GetString(setting_name::kEnv, setting_name::kUserName, "");
}
// A limit of 0 and a missing limit look the same to the caller.
uint32_t setting::GetUserUploadSpeedLimit() {
  return GetNumber(setting_name::kEnv, setting_name::kUserUploadSpeedLimit, 0);
}
uint32_t setting::GetUserDownloadSpeedLimit() {
  return GetNumber(setting_name::kEnv, setting_name::kUserDownloadSpeedLimit,
                   0);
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

// Drops the holder's reference to the service; pointers taken from GetInstance are dangling
// afterwards.
void stat_data::Destroy() {
  delete s_stat_data;
  s_stat_data = nullptr;
}

}  // namespace dll_factory
