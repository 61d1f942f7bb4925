// The plugin's settings, all of section "cloudtally", read when used through
// the module's settings reader; the default when there is no reader or the
// read fails.
//
// Thread-safety: any thread (the reader is made at plugin start, before any
// component runs, and destroyed after they are gone).
#pragma once

#include <cstdint>
#include <string>

#include "common/dll_factory/setting.h"
#include "platform/config/service_ini.h"

namespace cloudtally {

inline int32_t setting_number(const char* key, int32_t fallback) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  if (!s)
    return fallback;
  return static_cast<int32_t>(
      s->GetNumber("cloudtally", key, static_cast<uint32_t>(fallback)));
}

inline std::string setting_text(const char* key, const char* fallback) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  if (!s)
    return fallback;
  return s->GetString("cloudtally", key, fallback);
}

// A server host of the deployment, the default of a host setting: `key` of
// section "cloudtally" of the modules' service.ini; empty (no request is
// sent) when the deployment names none.
inline std::string deployment_host(const char* key) {
  return platform::service_ini_value("cloudtally", key, "");
}

}  // namespace cloudtally
