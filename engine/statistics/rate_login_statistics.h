// Three small analytics records beside the statistic_* records: how often
// the measured transfer speed fell into each speed band ("uprate01",
// "dlrate01"), and how the account and login steps went ("login01"), each
// since its last report. All three open with the same identity fields:
// "LoginID" (32 lower-case hex digits, new each engine start), "UserID",
// "OSInfo" (a system version code) and "IIP" (the first address of the
// machine's physical network adapters).
//
// Speed bands, bytes per second; the keys are "L" and the band number:
//   upload    0 | 1..5120 | ..10240 | ..20480 | ..51200 | above: bands 0-5
//   download  0 | 1..20480 | ..61440 | ..102400 | ..204800 | ..512000 |
//             ..1048576 | above: bands 0-7
//
//   count_download_rate(bytes_per_second);          // every sample
//   ct_data record;
//   if (report_download_rates(record)) { clear_download_rates(); ... send ... }
//
// The login record folds its success counters to 0 or 1 and carries the
// failure counters as they are.
//
// The system version code ("OSInfo") follows the table the statistics
// service knows (0 older than 5.1; 1 for 5.1; 2 for 5.2 and later 5.x;
// 3 for 6.0 and 4 for any 6.x on a server; 5 for 6.1 and later on a
// workstation and for any major version above 6), fed with the running
// kernel's release numbers as a workstation's, as the engine's other
// machine facts are.
//
// Thread-safety: every function may be called from any thread. The login
// counters share one lock, the band maps another, the identity values a
// third.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class ct_data;

// The band of a speed, and its key ("L3").
int32_t upload_rate_band(uint64_t bytes_per_second);
int32_t download_rate_band(uint64_t bytes_per_second);

void count_upload_rate(uint64_t bytes_per_second);
void count_download_rate(uint64_t bytes_per_second);
// The identity fields, the name "uprate01" / "dlrate01" and one number per
// band seen, in key order; false, and nothing written, when no sample was
// counted since the maps were last cleared.
bool report_upload_rates(ct_data& record);
bool report_download_rates(ct_data& record);
// Empties the map after its report.
void clear_upload_rates();
void clear_download_rates();

// The counters of "login01", named after the fields they feed.
enum class login_counter {
  F_net,
  S_net,
  F_refboth,
  S_refboth,
  F_refone,
  S_uid,
  F_uid,
  S_str,
  F_str,
  S_login,
  F_login,
};
void count_login_event(login_counter counter);
uint32_t login_event_count(login_counter counter);
void reset_login_counters();
// The identity fields, then, unless every counter is 0 (false, no name
// set): the name "login01", "S_net", "S_uid", "S_str", "S_login" as 1 when
// counted and 0 otherwise, and "F_net", "F_uid", "F_str", "F_login",
// "F_refboth", "S_refboth", "F_refone" with their counts.
bool report_login_counters(ct_data& record);

// The signed-in account's user id ("UserID").
void set_statistics_user_id(int64_t user_id);
// At each engine start: the system version code, the machine's first
// physical adapter address (kept from before when there is none) and a new
// login id.
void init_statistics_identity();
// The same from given facts: `guid_bytes` are the 16 bytes written as the
// login id.
void set_statistics_identity(int32_t os_version,
                             const std::vector<std::string>& adapter_addresses,
                             const std::string& guid_bytes);
// "LoginID", "UserID", "OSInfo", "IIP".
void add_common_statistics_fields(ct_data& record);

// The version code of a system release (see above).
int32_t statistics_os_version(uint32_t major, uint32_t minor, bool server);

}  // namespace engine
