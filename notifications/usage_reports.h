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
// sent. Without the service (a host whose stat.so is missing or did not
// start, which the host says itself) the record is dropped: the first drop
// of a run is logged, later ones only counted.
void send_ct_data(const ct_data& record);

// Records dropped for want of the statistics service since the start (or
// the last reset). For tests. The frame thread.
uint64_t statistics_records_dropped();
void reset_statistics_records_dropped();

}  // namespace notifications
