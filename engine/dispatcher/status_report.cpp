/*
 * Builds the status texts, codes and JSON objects from one snapshot. A chain of tests first looks
 * for a state with a fixed text; if one holds, its texts replace all details. Otherwise the
 * syncing branch appends lines for the outstanding work, and hashing, changes and transfers each
 * raise a shared estimate of the time left. Both branches then meet for the unreachable notice,
 * the state code and the transfer flag, which is read back from the JSON keys written before.
 */
#include "engine/dispatcher/status_report.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/dll_factory/dll_utility.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// Hashing runs at about 50 MiB per second.
constexpr int64_t kHashBytesPerSecond = 52428800;

std::u16string number(uint64_t n) {
  return platform::utf8_to_utf16(std::to_string(n));
}

std::string utf8(const std::u16string& s) {
  return platform::utf16_to_utf8(s);
}

// Seconds to move `left` bytes at `speed`, or at `fallback` bytes per
// second when nothing moves now.
int64_t transfer_seconds(int64_t left, int64_t speed, int64_t fallback) {
  // `left` at or below zero still counts as 1 s while bytes move, but as 0 without speed. 5000
  // bytes without speed and a fallback of 512 give 9. `fallback` must not be zero.
  left = std::max<int64_t>(left, 0);
  if (speed > 0)
    return left < speed ? 1 : left / speed;
  return left / fallback;
}

// Text numbers of a state without details: `state_text` goes to the tooltip, the panel and
// "sync_status", `panel_text` only to "sync_status_panel". A `state_text` of 0 means that no such
// state holds.
struct simple_state {
  uint32_t state_text;
  uint32_t panel_text;
};

}  // namespace

std::u16string remaining_time_text(int64_t seconds, const locale_text& text) {
  // Below zero becomes 0, which yields an empty text; a value above the 32-bit range is held at
  // the maximum instead of wrapping in the cast.
  const auto clamped = static_cast<uint32_t>(
      std::clamp<int64_t>(seconds, 0, std::numeric_limits<uint32_t>::max()));
  const dll_factory::split_time t = dll_factory::split_seconds(clamped);
  std::u16string out;
  if (t.hours)
    out += number(t.hours) + text(13622);
  if (t.minutes)
    out += number(t.minutes) + text(13623);
  if (t.seconds)
    out += number(t.seconds) + text(13624);
  return out;
}

status_report build_status_report(const status_inputs& in,
                                  const locale_text& text) {
  status_report r;
  nlohmann::json status = nlohmann::json::object();
  nlohmann::json speed = nlohmann::json::object();

  // Offline reports 1 whatever `signed_out` says; online the value of `signed_out` is passed on.
  r.login_flag = in.network_ok ? static_cast<int32_t>(in.signed_out) : 1;
  const uint64_t d = in.download_files;
  const uint64_t u = in.upload_files;
  if (d)
    speed["dl_count"] = d;
  if (u)
    speed["up_count"] = u;

  bool blocked = false;
  bool up_to_date = false;
  simple_state simple{0, 0};
  // The order is the priority: a full disk is tested before `idle`, so a blocked sync with nothing
  // moving does not read as up to date.
  if (!in.network_ok) {
    simple = {13630, 13640};
  } else if (in.signed_out) {
    simple = {13631, 13641};
  } else if (!in.sync_started) {
    simple = {13632, 13642};
  } else if (in.paused) {
    simple = {13633, 13643};
  } else if (!in.scan_complete) {
    simple = {13634, 13644};
  } else if (in.capacity_exhausted || in.disk_full) {
    blocked = true;
    simple = {13635, in.capacity_exhausted ? 13646u : 13645u};
  } else if (in.idle) {
    up_to_date = true;
    simple = {13636, 13648};
  }

  uint64_t cannot_sync = 0;
  if (simple.state_text) {
    const std::u16string state = text(simple.state_text);
    r.tooltip = in.version_line + state;
    r.panel = state;
    status["sync_status"] = utf8(state);
    status["sync_status_panel"] = utf8(text(simple.panel_text));
    // What holds the sync, for a client that words it itself.
    if (blocked)
      status["sync_blocked"] = in.capacity_exhausted ? "cloud_space" : "disk";
  } else {
    const std::u16string tip_end = text(10128);
    const std::u16string panel_end = text(10129);
    std::u16string body;
    std::u16string panel;
    // Each line brings its own separator; the one after the last line is cut off when the texts
    // are complete.
    auto line = [&](const std::u16string& s, bool on_panel) {
      body += s + tip_end;
      if (on_panel)
        panel += s + panel_end;
    };
    int64_t t = 0;

    std::u16string head = text(10090);
    if (d + u)
      head += number(d + u) + text(10104);
    status["sync_status"] = utf8(head);
    status["sync_status_panel"] = utf8(text(10090));
    status["sync_file_count"] = d + u;

    const bool listing = in.get_tree_in_flight || in.first_listing_pending;
    if (listing) {
      line(text(10106), true);
      status["sync_get_down_list"] = utf8(text(10106));
    }
    if (in.hash_queued) {
      line(text(10103) + number(in.hash_queued) + text(10107), true);
      status["sync_indexing_file"] = {{"head", utf8(text(10103))},
                                      {"count", in.hash_queued},
                                      {"tail", utf8(text(10107))}};
      const int64_t left = std::max<int64_t>(in.hash_bytes_left, 0);
      // Less than one second's worth counts as 1 and nothing left as 0; 157286407 bytes give 3.
      t = std::max(t, left >= kHashBytesPerSecond ? left / kHashBytesPerSecond
                      : left > 0                  ? 1
                                                  : 0);
    }
    const uint64_t p = in.pending_changes;
    if (!listing && p) {
      line(text(10090) + number(p) + text(10107), true);
      status["sync_change_count"] = {{"head", utf8(text(10090))},
                                     {"count", p},
                                     {"tail", utf8(text(10107))}};
      // Reckons 100 changes a second, with at least 1 s: 99 give 1, 250 give 2.
      t = std::max<int64_t>(t, p >= 100 ? static_cast<int64_t>(p / 100) : 1);
    }
    // One direction of transfer: its tooltip line, its JSON object, its
    // speed and its share of the estimate.
    auto direction = [&](uint64_t files, int64_t left, int64_t rate,
                         uint32_t head_id, const char* key,
                         const char* speed_key, int64_t fallback) {
      std::u16string tip = text(head_id) + number(files) + text(10104);
      nlohmann::json obj = {{"head", utf8(text(head_id))},
                            {"count", files},
                            {"tail", utf8(text(10104))}};
      if (rate > 0) {
        const std::u16string formatted =
            dll_factory::format_speed(static_cast<uint64_t>(rate));
        tip += text(10105) + formatted;
        obj["seperator"] = utf8(text(10825));
        obj["speed"] = utf8(formatted);
        speed[speed_key] = utf8(formatted);
      }
      // Tooltip only: the panel has no speeds, and with both directions it shows one summed line.
      line(tip, false);
      status[key] = std::move(obj);
      // The maximum, not the sum: 3 s of downloads beside 9 s of uploads give 9.
      t = std::max(t, transfer_seconds(left, rate, fallback));
    };
    if (d && u)
      panel += text(10126) + number(d + u) + text(10116) + panel_end;
    if (d) {
      direction(d, in.download_bytes_left, in.download_speed, 10088,
                "sync_downloading", "dl_speed", 1024);
      if (!u)
        panel += text(10088) + number(d) + text(10116) + panel_end;
    }
    if (u) {
      direction(u, in.upload_bytes_left, in.upload_speed, 10089,
                "sync_uploading", "up_speed", 512);
      if (!d)
        panel += text(10089) + number(u) + text(10116) + panel_end;
    }
    // The first operand is widened so that the sum of three 32-bit counts cannot wrap.
    cannot_sync =
        uint64_t{in.upload_in_state_32} + in.unsyncable + in.download_blocked;
    if (cannot_sync) {
      line(number(cannot_sync) + text(10127), true);
      status["sync_cannot_sync"] = {
          {"head", ""}, {"count", cannot_sync}, {"tail", utf8(text(10127))}};
    }
    // A folder that could not be listed may hold files of its own: the
    // sync cannot be up to date while one waits.
    if (in.unreadable_folders) {
      status["sync_unreadable_folders"] = {{"count", in.unreadable_folders}};
      // Added after the line and "sync_cannot_sync" are written: the number shown there leaves
      // these folders out, while the state code below still becomes 2.
      cannot_sync += in.unreadable_folders;
    }

    std::u16string time_line;
    // With files in transfer and unsettled rates, even the estimate from hashing or changes is
    // withheld, and `remaining_seconds` stays 0.
    if (t > 0 && (in.transfer_rates_settled || (d == 0 && u == 0))) {
      const std::u16string time = remaining_time_text(t, text);
      time_line = text(13621) + time + text(13625) + tip_end;
      status["sync_time_remaining"] = {{"head", utf8(text(13621))},
                                       {"time", utf8(time)},
                                       {"time_int64", t},
                                       {"tail", utf8(text(13625))}};
      speed["sync_time_remaining"] = utf8(time);
      r.remaining_seconds = t;
    }
    std::u16string tooltip = in.version_line + time_line + body;
    if (!tooltip.empty() && tooltip.ends_with(tip_end) && !tip_end.empty())
      tooltip.resize(tooltip.size() - tip_end.size());
    if (!panel.empty() && panel.ends_with(panel_end) && !panel_end.empty())
      panel.resize(panel.size() - panel_end.size());
    r.tooltip = std::move(tooltip);
    r.panel = std::move(panel);
  }

  // Whether offline or syncing: the cloud gave no answer to the last ping.
  if (in.unreachable_retry_s >= 0)
    status["sync_unreachable"] = {{"retry_in", in.unreachable_retry_s}};
  // Paused is tested first, so offline and paused gives 3 beside the offline texts. Offline,
  // signed out, not started and scanning all end as 1 unless paused.
  if (in.paused)
    r.state_code = 3;
  else if (blocked || cannot_sync)
    r.state_code = 2;
  else if (up_to_date)
    r.state_code = 0;
  else
    r.state_code = 1;
  // Only the syncing branch writes these keys, so the flag is 0 in the other states even when
  // files are counted.
  r.transfer_flag =
      status.contains("sync_downloading") || status.contains("sync_uploading");
  r.status_json = status.dump();
  r.speed_json = speed.dump();
  return r;
}

}  // namespace engine
