// How the plugin's measuring components hand their analytics records to the
// host's statistics service (ICtStatistics of stat.so), held for the module
// from the plugin's Init to its Uninit.
//
//   dll_factory::ct_data record;          // made by the host
//   record.set_name("ping_stat");
//   record.add_int64("192.0.2.7", 31);
//   hand_report(record, "deploy_stat");
//
// A record leaves with its name as its event and its members as properties
// (name_as_event, common/com_utility/record_event.h): the service keeps only
// records with an event. Without the service the record is dropped; the
// first drop of a run writes one line to the log.
//
// Thread-safety: any thread; the held service is guarded by a lock.
#pragma once

#include <cstdint>

#include "common/dll_factory/ct_data.h"

struct ICtStatistics;

namespace cloudtally {

// Holds `service` (a reference; null lets go of the one held).
void set_statistics_service(ICtStatistics* service);

// Hands `record` to the held service under `source` (the module name the
// service is told). A holder without a record is not handed on.
void hand_report(const dll_factory::ct_data& record, const char* source);

// Records dropped for want of the service since the start (or the last
// reset). For tests.
uint64_t reports_dropped();
void reset_reports_dropped();

}  // namespace cloudtally
