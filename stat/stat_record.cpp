/*
 * Reads the process clock in milliseconds and packs a batch key into a GUID and back, beside one
 * fixed broadcast GUID.
 */
#include "stat/stat_record.h"

#include "common/com_utility/com_string.h"
#include "platform/base/clock.h"

namespace stat_service {

int64_t stat_record_time_now() {
  return platform::current_clock().wall_time_us() / 1000;
}

GUID batch_identifier(uint32_t key) {
  GUID id = GUID_NULL;
  id.Data1 = key;
  return id;
}

uint32_t batch_key(const GUID& identifier) {
  // The other words are not checked, so any identifier yields a key.
  return identifier.Data1;
}

GUID broadcast_identifier() {
  return string_to_iid("{D69684C8-7381-478C-A595-9FFBD8EA3506}");
}

}  // namespace stat_service
