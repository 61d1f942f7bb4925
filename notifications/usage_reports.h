// The service's usage reports to the host's statistics service
// (ICtStatistics): analytics records named "notifications_st_1", made by
// the host and handed over as module "notifications".
//
//   ct_data record;                      // a new record of the host's
//   record.set_name(kUsageRecordName);
//   record.add_text("userid", user_id);
//   send_ct_data(record);                // dropped without the service
//
// The dispatcher sends two of them: the start report the first time its
// user-group timer runs, and after each announced push cycle the counts of
// result_code_counters() (exchange_handlers.h), which it then empties.
//
// Thread-safety: the frame thread, while the plugin's factory exists.
#pragma once

#include <cstdint>
#include <string>

#include "common/dll_factory/ct_data.h"

namespace notifications {

inline constexpr char kUsageModuleName[] = "notifications";
inline constexpr char kUsageRecordName[] = "notifications_st_1";
inline constexpr char kStartGetMsgKey[] = "notification_start_get_msg";

// One analytics record made by the plugin's host (common/dll_factory).
using dll_factory::ct_data;

// Hands `record` to the host's statistics service; an empty record is not
// sent, and without the service the record is dropped (not_joined.h).
void send_ct_data(const ct_data& record);

}  // namespace notifications
