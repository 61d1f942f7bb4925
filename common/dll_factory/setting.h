// setting: a plugin's reader of the host's settings service (ISetting). Reads
// never fail outward: when the service has no value, the caller's default
// (or 0, or the empty text) stands in. Numbers are read as 64-bit values and
// handed out as their low 32 bits; flags through the flag slot.
//
// Construction also reads, once per process, the two switches of section
// "debug": "show_peer_id" and "ignore_user_set_speed" (true only when the
// stored value is 1).
//
// A module singleton, made in the plugin's Init (later Creates keep the first)
// and destroyed in its Uninit. Thread-safety: the reads may be called from any
// thread while the instance exists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interfaces/surfload.h"
#include "platform/com/com.h"

namespace dll_factory {

class setting {
 public:
  static void Create(ISetting* service);
  static setting* GetInstance();  // null when not created
  static void Destroy();
  virtual ~setting() = default;

  std::string GetString(std::string_view section,
                        std::string_view key,
                        const std::string& fallback);
  uint32_t GetNumber(std::string_view section,
                     std::string_view key,
                     uint32_t fallback);
  bool GetBool(std::string_view section, std::string_view key, bool fallback);
  HRESULT SetString(std::string_view section,
                    std::string_view key,
                    std::string_view value);
  // The 64-bit setter (ISetting slot 3).
  HRESULT SetInt64(std::string_view section,
                   std::string_view key,
                   int64_t value);

  // Section "env".
  std::string GetVexalVersion();
  uint32_t GetProductFlag();
  uint32_t GetProductReleaseId();
  std::string GetPartnerId();
  std::string GetUserName();
  uint32_t GetUserUploadSpeedLimit();
  uint32_t GetUserDownloadSpeedLimit();

  // The "debug" switches, read when the first reader was made.
  static bool show_peer_id();
  static bool ignore_user_set_speed();

 private:
  explicit setting(ISetting* service);
  platform::com_ptr<ISetting> service_;
};

// stat_data: a plugin's holder of the host's statistics service (IStatDat2).
class stat_data {
 public:
  static void Create(IStatDat2* service);
  static stat_data* GetInstance();  // null when not created
  static void Destroy();
  virtual ~stat_data() = default;

  IStatDat2* service() const { return service_.get(); }

 private:
  explicit stat_data(IStatDat2* service) : service_(service) {}
  platform::com_ptr<IStatDat2> service_;
};

}  // namespace dll_factory
