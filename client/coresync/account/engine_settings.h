// Every setting the engine or the desktop must know passes ApplySetting
// (code, value, force): compare with the stored preference, store, hand the
// value on (the engine through IPlexa2, the desktop's autostart entry and
// bookmarks), report the analytics tied to it, commit. Codes 22, 23, 26 and
// 27 are moments rather than settings (start-up push, sync start, the two
// one-time "first" flags).
//
//   ApplySetting(8, 512, false);            // upload limit, KiB/s
//   ProxyConfig proxy(2, "127.0.0.1", 3128, "", "", false);
//   ApplySetting(10, &proxy, false);        // false: refused or unchanged
//
// The value is a number, or a pointer to the record the code reads; the
// caller keeps the record (it is only read during the call).
//
// Thread-safety: the UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/framework.h"

// The engine's 788-byte proxy record (interfaces/framework.h).
using ProxyRecord = proxy_record;

extern bool g_sync_tips_enabled;

struct ProxyConfig {
  ProxyConfig() { Reset(); }
  ProxyConfig(int mode,
              const std::string& host,
              int port,
              const std::string& user,
              const std::string& password,
              bool auth_enabled);
  ~ProxyConfig();
  void Reset();

  int32_t mode = 0;  // 0 none, 1 system, 2 HTTP, 3 SOCKS
  std::string host;
  int32_t port = 0;
  bool auth_enabled = false;
  std::string user;
  std::string password;  // in memory only
  bool invalid = false;
  int32_t use_system = 0;
  ProxyRecord record;
};

struct DeviceSetting {
  DeviceSetting(const std::string& key, int which, bool flag);
  DeviceSetting(const std::string& key, int which, const std::string& text);

  std::string key;
  std::string value_1, value_2, value_3;
  bool show_window = true;
  bool is_ignore = false;
};

struct SettingValue {
  SettingValue(int n) : number(n) {}  // NOLINT: numbers convert
  SettingValue(const ProxyConfig* p) : proxy(p) {}
  SettingValue(const DeviceSetting* d) : device(d) {}
  SettingValue(const std::string* t) : text(t) {}

  int number = 0;
  const ProxyConfig* proxy = nullptr;
  const DeviceSetting* device = nullptr;
  const std::string* text = nullptr;
};

bool ApplySetting(int code, SettingValue value, bool force);

namespace UserMgr {
inline bool ApplySetting(int code, SettingValue value, bool force) {
  return ::ApplySetting(code, value, force);
}
}  // namespace UserMgr
