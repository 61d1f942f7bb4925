// The plugin's readers of the host's settings (ISetting) and persistent
// statistics (IStatDat), made in the plugin's Init and destroyed in its
// Uninit. Every read tolerates a missing reader or value: the caller's
// default then stands. A yes/no setting is yes only when its stored value is
// 1 (its low 32 bits); the host's own flag reading would count any non-zero
// value, so the readers take the 64-bit value and compare.
//
// Thread-safety: the readers are made and destroyed on the frame thread; the
// reads may be called from any thread while they exist (the services lock
// themselves).
#pragma once

#include <cstdint>
#include <string_view>

#include "interfaces/surfload.h"
#include "platform/com/com.h"

namespace dispatcher {

class setting {
 public:
  // Makes the reader around `service`; nothing when one exists or `service`
  // is null.
  static void Create(ISetting* service);
  static setting* instance();  // null when not made
  static void Destroy();
  virtual ~setting() = default;

  ISetting* service() const { return service_.get(); }

 private:
  explicit setting(ISetting* service) : service_(service) {}
  platform::com_ptr<ISetting> service_;
};

class stat_data {
 public:
  static void Create(IStatDat* service);
  static stat_data* instance();  // null when not made
  static void Destroy();
  virtual ~stat_data() = default;

  IStatDat* service() const { return service_.get(); }

 private:
  explicit stat_data(IStatDat* service) : service_(service) {}
  platform::com_ptr<IStatDat> service_;
};

// The stored 64-bit value of (section, key); `fallback` when there is no
// reader or no value.
int64_t read_setting(std::string_view section,
                     std::string_view key,
                     int64_t fallback);
// Yes when the stored value's low 32 bits are 1; `fallback` when the value is
// not stored (or there is no reader).
bool read_setting_flag(std::string_view section,
                       std::string_view key,
                       bool fallback);

// The statistics store's 64-bit value into *value; false (value untouched)
// when there is no reader or no value.
bool read_stat(std::string_view section, std::string_view key, int64_t* value);
// Stores a value; false when there is no reader or the store refused it.
bool write_stat(std::string_view section, std::string_view key, int64_t value);

}  // namespace dispatcher
