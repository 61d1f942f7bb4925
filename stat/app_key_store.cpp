/*
 * Serves two configured texts by slot, where an empty cache means not found yet.
 */
#include "stat/app_key_store.h"

#include "platform/config/service_ini.h"

namespace stat_service {

std::string AppKeySlot::Value() {
  if (!cached_.empty())
    return cached_;
  cached_ = platform::service_ini_value(
      "stat", slot_ == 0 ? "app_key" : "app_secret", "");
  return cached_;
}

std::string AppKeyStore::Get(int slot) {
  if (slot != 0 && slot != 1)
    return std::string();
  // Both slots are made together, so testing the first covers the second.
  if (!slots_[0]) {
    slots_[0] = std::make_unique<AppKeySlot>(0);
    slots_[1] = std::make_unique<AppKeySlot>(1);
  }
  return slots_[slot]->Value();
}

}  // namespace stat_service
