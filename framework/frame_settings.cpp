/*
 * Gives typed access to a settings service and a statistics service, either of which may be
 * absent. Each object holds its own reference to its service for its whole life. Section and key
 * are passed as length and pointer, so they need no terminator, and a missing service or a failed
 * read yields the caller's default.
 */
#include "framework/frame_settings.h"

#include "interfaces/surfload.h"

namespace asyn_frame {

setting::setting(ISetting* service) : service_(service) {
  if (service_)
    service_->AddRef();
}

setting::~setting() {
  if (service_)
    service_->Release();
}

uint32_t setting::get_number(std::string_view section,
                             std::string_view key,
                             uint32_t default_value) const {
  if (!service_)
    return default_value;
  int64_t value = 0;
  if (FAILED(service_->GetInt64(
          static_cast<uint32_t>(section.size()), section.data(),
          static_cast<uint32_t>(key.size()), key.data(), &value)))
    return default_value;
  // Keeps the low 32 bits, so a stored -1 reads as 4294967295.
  return static_cast<uint32_t>(value);
}

bool setting::get_bool(std::string_view section,
                       std::string_view key,
                       bool default_value) const {
  if (!service_)
    return default_value;
  int64_t value = 0;
  if (FAILED(service_->GetInt64(
          static_cast<uint32_t>(section.size()), section.data(),
          static_cast<uint32_t>(key.size()), key.data(), &value)))
    return default_value;
  // Only a stored 1 is true: a stored 2 gives false even when default_value is true, since the
  // default covers just failed reads.
  return value == 1;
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
  if (FAILED(service_->GetInt64(
          static_cast<uint32_t>(section.size()), section.data(),
          static_cast<uint32_t>(key.size()), key.data(), &value)))
    return default_value;
  return value;
}

void stat_data::set_int64(std::string_view section,
                          std::string_view key,
                          int64_t value) {
  // Without a service the value is dropped, and the result of the store is not reported to the
  // caller.
  if (service_)
    service_->SetInt64(static_cast<uint32_t>(section.size()), section.data(),
                       static_cast<uint32_t>(key.size()), key.data(), value);
}

}  // namespace asyn_frame
