// The status report: what the client shows of the whole engine (a tooltip
// text, a panel text, a state code, a status object and a speed object in
// JSON), computed from a snapshot of the dispatcher's flags and the
// pipelines' counters. A pure function; sync_dispatcher::BuildStatusJson
// gathers the snapshot, raises the events and publishes the speed object.
//
// Every visible word is a locale text looked up by number through `text`;
// the report adds only numbers and the JSON keys. A blocked sync names
// what holds it in the key "sync_blocked" ("cloud_space" or "disk"); a
// sync whose cloud does not answer has "sync_unreachable" with the seconds
// until the next try ("retry_in").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

struct status_inputs {
  std::u16string version_line;  // starts the tooltip text
  bool network_ok = true;
  uint32_t signed_out = 1;
  bool sync_started = false;
  bool paused = false;
  bool scan_complete = false;
  bool get_tree_in_flight = false;
  bool first_listing_pending = true;
  bool idle = false;  // sync_dispatcher::is_sync_idle
  // The cloud does not answer: seconds until the next try (-1: it does).
  int64_t unreachable_retry_s = -1;
  uint64_t pending_changes = 0;

  uint32_t download_files = 0;
  int64_t download_bytes_left = 0;
  int64_t download_speed = 0;
  uint32_t download_blocked = 0;
  bool disk_full = false;

  uint32_t upload_files = 0;
  int64_t upload_bytes_left = 0;
  int64_t upload_speed = 0;
  uint32_t upload_in_state_32 = 0;
  bool capacity_exhausted = false;

  uint32_t hash_queued = 0;
  int64_t hash_bytes_left = 0;
  uint32_t unsyncable = 0;
  // Folders that could not be listed, tried again while the engine runs.
  uint32_t unreadable_folders = 0;
  // Whether the transfers' rates mean something yet: while files wait for
  // their first bytes the time would be guessed from a floor rate, and the
  // first measured rates are those of transfers getting under way (hours
  // for an upload done in half a minute). With transfers and false, no
  // time is said at all (sync_dispatcher: transfers moving for 5 s).
  bool transfer_rates_settled = true;
};

struct status_report {
  int32_t login_flag = 0;
  int32_t state_code = 0;
  int32_t transfer_flag = 0;
  std::u16string tooltip;
  std::u16string panel;
  std::string status_json;  // UTF-8
  std::string speed_json;   // UTF-8
  // The remaining-time estimate in seconds (0: none).
  int64_t remaining_seconds = 0;
};

using locale_text = std::function<std::u16string(uint32_t id)>;

status_report build_status_report(const status_inputs& in,
                                  const locale_text& text);

// Text of a remaining time: the nonzero hours, minutes and seconds, each
// followed by its unit text (13622, 13623, 13624).
std::u16string remaining_time_text(int64_t seconds, const locale_text& text);

}  // namespace engine
