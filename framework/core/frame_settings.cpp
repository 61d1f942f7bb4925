/*
 * Wraps the host's settings and statistics services so that callers get plain values and a default
 * instead of result codes. Each wrapper takes a reference in its constructor and releases it in
 * its destructor, and tolerates a null service throughout. Reads and writes go through
 * setting_view; the numeric and boolean settings share read_int64.
 */
#include "framework/core/frame_settings.h"

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "interfaces/surfload.h"

namespace framework {

namespace asyn_frame {

setting::setting(ISetting* service) : service_(service) {
  if (service_)
    service_->AddRef();
}

setting::~setting() {
  if (service_)
    service_->Release();
}

bool setting::read_int64(std::string_view section,
                         std::string_view key,
                         int64_t* value) const {
  // The null test short-circuits, so setting_view is never called without a service.
  return service_ &&
         SUCCEEDED(setting_view::get_int64(service_, section, key, value));
}

uint32_t setting::get_number(std::string_view section,
                             std::string_view key,
                             uint32_t default_value) const {
  int64_t value = 0;
  // The cast keeps the low 32 bits: a stored 4294967297 reads as 1, and -1 as 4294967295.
  return read_int64(section, key, &value) ? static_cast<uint32_t>(value)
                                          : default_value;
}

bool setting::get_bool(std::string_view section,
                       std::string_view key,
                       bool default_value) const {
  int64_t value = 0;
  // A stored 2 gives false even when the default is true; the default applies only if the read
  // fails.
  return read_int64(section, key, &value) ? value == 1 : default_value;
}

std::string setting::get_string(std::string_view section,
                                std::string_view key,
                                std::string default_value) const {
  if (!service_)
    return default_value;
  std::string value;
  // The text is collected in a separate local, so a failed read still returns the caller's default
  // unchanged. A successful read of an empty text returns it empty, not the default.
  CStringSetter setter(value);
  if (FAILED(setting_view::get_string(service_, section, key, &setter)))
    return default_value;
  return value;
}

stat_data::stat_data(IStatDat* service) : service_(service) {
  if (service_)
    service_->AddRef();
}

stat_data::~stat_data() {
  if (service_)
    service_->Release();
}

int64_t stat_data::get_int64(std::string_view section,
                             std::string_view key,
                             int64_t default_value) const {
  if (!service_)
    return default_value;
  int64_t value = 0;
  if (FAILED(setting_view::get_int64(service_, section, key, &value)))
    return default_value;
  // Returned at full 64-bit width, unlike setting::get_number.
  return value;
}

void stat_data::set_int64(std::string_view section,
                          std::string_view key,
                          int64_t value) {
  if (service_)
    setting_view::set_int64(service_, section, key, value);
}

}  // namespace asyn_frame

}  // namespace framework
