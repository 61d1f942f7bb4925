// The status report over snapshots of the engine: which state wins, the
// texts it builds, the estimate and the two JSON objects.
#include "engine/dispatcher/status_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/dll_factory/dll_utility.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// Each locale text reads as its number in brackets, so the expected texts
// show where each text went.
std::u16string bracket(uint32_t id) {
  return platform::utf8_to_utf16("[" + std::to_string(id) + "]");
}

std::string tooltip_of(const status_report& r) {
  return platform::utf16_to_utf8(r.tooltip);
}
std::string panel_of(const status_report& r) {
  return platform::utf16_to_utf8(r.panel);
}

// Signed in, started, scanned, nothing outstanding: the syncing state once
// `idle` is false.
status_inputs syncing() {
  status_inputs in;
  in.version_line = u"V|";
  // The default is 1, which would stop this snapshot at the signed-out state.
  in.signed_out = 0;
  in.sync_started = true;
  in.scan_complete = true;
  // The default is true, which would add the listing line and hide pending changes.
  in.first_listing_pending = false;
  return in;
}

// A change to the syncing() snapshot and what must come of it. `state_text` is expected in the
// tooltip, the panel and "sync_status", `panel_state` only in "sync_status_panel".
struct state_case {
  const char* name;
  std::function<void(status_inputs&)> set;
  int32_t code;
  const char* state_text;
  const char* panel_state;
  int32_t login_flag;
  const char* blocked = nullptr;  // "sync_blocked", when it holds
};

// Each case starts from a fresh syncing() snapshot, so only the fields its lambda sets can pick
// the state. Cases with two fields set prove which of them wins.
TEST(StatusReport, FirstMatchingStateWins) {
  const state_case cases[] = {
      {"offline", [](status_inputs& in) { in.network_ok = false; }, 1,
       "[13630]", "[13640]", 1},
      {"offline and paused",
       [](status_inputs& in) {
         // Texts and code part ways here: the texts follow the network test, the code follows
         // `paused`, which is checked first for it.
         in.network_ok = false;
         in.paused = true;
       },
       3, "[13630]", "[13640]", 1},
      {"signed out", [](status_inputs& in) { in.signed_out = 1; }, 1, "[13631]",
       "[13641]", 1},
      {"not started", [](status_inputs& in) { in.sync_started = false; }, 1,
       "[13632]", "[13642]", 0},
      {"paused", [](status_inputs& in) { in.paused = true; }, 3, "[13633]",
       "[13643]", 0},
      {"scanning", [](status_inputs& in) { in.scan_complete = false; }, 1,
       "[13634]", "[13644]", 0},
      {"disk full",
       [](status_inputs& in) {
         in.disk_full = true;
         in.idle = true;
       },
       2, "[13635]", "[13645]", 0, "disk"},
      {"cloud full beats disk full",
       [](status_inputs& in) {
         in.disk_full = true;
         in.capacity_exhausted = true;
       },
       2, "[13635]", "[13646]", 0, "cloud_space"},
      {"up to date", [](status_inputs& in) { in.idle = true; }, 0, "[13636]",
       "[13648]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status_inputs in = syncing();
    c.set(in);
    const status_report r = build_status_report(in, bracket);
    EXPECT_EQ(r.state_code, c.code);
    EXPECT_EQ(r.login_flag, c.login_flag);
    EXPECT_EQ(tooltip_of(r), std::string("V|") + c.state_text);
    // The panel text is the state text; the panel state goes only to JSON.
    EXPECT_EQ(panel_of(r), c.state_text);
    const auto json = nlohmann::json::parse(r.status_json);
    // The whole object is compared, so a stray key such as "sync_file_count" in a fixed state
    // fails too.
    nlohmann::json expected = {{"sync_status", c.state_text},
                               {"sync_status_panel", c.panel_state}};
    if (c.blocked)
      expected["sync_blocked"] = c.blocked;
    EXPECT_EQ(json, expected);
    EXPECT_EQ(r.transfer_flag, 0);
  }
}

// Nothing is outstanding but `idle` is false, so the syncing branch runs with empty counts. No
// line is added: the panel text is empty and the tooltip is the version line alone. The estimate
// is 0, so no time key appears.
TEST(StatusReport, SyncingWithoutTransfersReportsTheStateAlone) {
  status_inputs in = syncing();
  const status_report r = build_status_report(in, bracket);
  EXPECT_EQ(r.state_code, 1);
  EXPECT_EQ(nlohmann::json::parse(r.status_json),
            nlohmann::json({{"sync_status", "[10090]"},
                            {"sync_status_panel", "[10090]"},
                            {"sync_file_count", 0}}));
  EXPECT_EQ(r.speed_json, "{}");
  EXPECT_EQ(tooltip_of(r), "V|");
  EXPECT_EQ(panel_of(r), "");
}

// A cloud that gives no answer is said with the seconds until the next try,
// beside what waits; an answering one adds nothing.
TEST(StatusReport, AnUnreachableCloudIsNamedWithItsNextTry) {
  status_inputs in = syncing();
  // With no bytes left and no speed the upload adds nothing to the estimate, but the file count
  // alone writes "sync_uploading".
  in.upload_files = 1;
  in.unreachable_retry_s = 6;
  auto json = nlohmann::json::parse(build_status_report(in, bracket).status_json);
  EXPECT_EQ(json["sync_unreachable"], nlohmann::json({{"retry_in", 6}}));
  EXPECT_TRUE(json.contains("sync_uploading"));
  // Offline as well (the connection test failed too).
  in.network_ok = false;
  // The offline branch writes no details, yet the key is there, because it is set after both
  // branches.
  json = nlohmann::json::parse(build_status_report(in, bracket).status_json);
  EXPECT_EQ(json["sync_unreachable"], nlohmann::json({{"retry_in", 6}}));
  in.unreachable_retry_s = -1;
  json = nlohmann::json::parse(build_status_report(in, bracket).status_json);
  EXPECT_FALSE(json.contains("sync_unreachable"));
}

// Only the downloads have a speed, so the two directions show side by side what a rate adds: text
// 10105 and the speed in the tooltip, "seperator" and "speed" in the JSON, and "dl_speed" in the
// speed object.
TEST(StatusReport, BothDirectionsShareOnePanelLine) {
  status_inputs in = syncing();
  in.download_files = 2;
  in.download_bytes_left = 3 * 1048576;
  in.download_speed = 1048576;
  in.upload_files = 5;
  in.upload_bytes_left = 5000;
  const status_report r = build_status_report(in, bracket);
  const std::string speed =
      platform::utf16_to_utf8(dll_factory::format_speed(1048576));
  // Downloads: 3 s at their speed; uploads without speed: 5000 / 512 = 9 s.
  EXPECT_EQ(r.remaining_seconds, 9);
  // The separator [10128] follows the time line and the download line but not the upload line,
  // which is last.
  EXPECT_EQ(tooltip_of(r),
            "V|[13621]9[13624][13625][10128]"
            "[10088]2[10104][10105]" +
                speed +
                "[10128]"
                "[10089]5[10104]");
  EXPECT_EQ(panel_of(r), "[10126]7[10116]");
  EXPECT_EQ(r.transfer_flag, 1);
  EXPECT_EQ(r.state_code, 1);
  const auto json = nlohmann::json::parse(r.status_json);
  EXPECT_EQ(json["sync_status"], "[10090]7[10104]");
  EXPECT_EQ(json["sync_file_count"], 7);
  EXPECT_EQ(json["sync_downloading"], nlohmann::json({{"head", "[10088]"},
                                                      {"count", 2},
                                                      {"tail", "[10104]"},
                                                      {"seperator", "[10825]"},
                                                      {"speed", speed}}));
  EXPECT_EQ(
      json["sync_uploading"],
      nlohmann::json({{"head", "[10089]"}, {"count", 5}, {"tail", "[10104]"}}));
  EXPECT_EQ(json["sync_time_remaining"], nlohmann::json({{"head", "[13621]"},
                                                         {"time", "9[13624]"},
                                                         {"time_int64", 9},
                                                         {"tail", "[13625]"}}));
  EXPECT_EQ(nlohmann::json::parse(r.speed_json),
            nlohmann::json({{"dl_count", 2},
                            {"up_count", 5},
                            {"dl_speed", speed},
                            {"sync_time_remaining", "9[13624]"}}));
}

// Hashing, changes and transfers each offer a number of seconds and the largest is reported, never
// a sum. Integer division drops fractions, with a floor of 1 s for changes, for hashing with bytes
// left and for transfers with a speed.
TEST(StatusReport, EstimateTakesTheLongestContribution) {
  struct estimate_case {
    const char* name;
    std::function<void(status_inputs&)> set;
    int64_t seconds;
  };
  const estimate_case cases[] = {
      {"download without speed",
       [](status_inputs& in) {
         in.download_files = 1;
         // The download fallback is 1024 bytes per second: 5000 / 1024 = 4.
         in.download_bytes_left = 5000;
       },
       4},
      {"upload without speed",
       [](status_inputs& in) {
         in.upload_files = 1;
         // Uploads fall back to 512 bytes per second, so the same 5000 bytes take 9 s.
         in.upload_bytes_left = 5000;
       },
       9},
      {"less than a second at speed",
       [](status_inputs& in) {
         in.download_files = 1;
         // 10 / 100 would be 0; less than one second at a real speed counts as 1.
         in.download_bytes_left = 10;
         in.download_speed = 100;
       },
       1},
      {"99 changes", [](status_inputs& in) { in.pending_changes = 99; }, 1},
      {"150 changes", [](status_inputs& in) { in.pending_changes = 150; }, 1},
      {"250 changes", [](status_inputs& in) { in.pending_changes = 250; }, 2},
      {"a little hashing",
       [](status_inputs& in) {
         in.hash_queued = 1;
         in.hash_bytes_left = 10;
       },
       1},
      {"much hashing",
       [](status_inputs& in) {
         in.hash_queued = 1;
         in.hash_bytes_left = 3 * int64_t{52428800} + 7;
       },
       3},
      {"longest wins",
       [](status_inputs& in) {
         in.pending_changes = 250;
         in.upload_files = 1;
         in.upload_bytes_left = 5000;
       },
       9},
      {"transfers moving, their rates not settled yet",
       [](status_inputs& in) {
         in.upload_files = 1;
         in.upload_bytes_left = 5000;
         // 5000 / 100 would give 50 s; the unsettled flag withholds it, and the 2 s of the changes
         // with it.
         in.upload_speed = 100;
         in.pending_changes = 250;
         in.transfer_rates_settled = false;
       },
       0},
      {"rates not settled but no transfer",
       [](status_inputs& in) {
         in.pending_changes = 250;
         in.transfer_rates_settled = false;
       },
       2},
      {"changes hidden while listing",
       [](status_inputs& in) {
         // The listing hides the changes and has no estimate of its own, so no time is left to
         // report.
         in.pending_changes = 250;
         in.get_tree_in_flight = true;
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status_inputs in = syncing();
    c.set(in);
    const status_report r = build_status_report(in, bracket);
    EXPECT_EQ(r.remaining_seconds, c.seconds);
    const auto json = nlohmann::json::parse(r.status_json);
    // The key and the number go together: 0 seconds means no "sync_time_remaining" at all.
    EXPECT_EQ(json.contains("sync_time_remaining"), c.seconds > 0);
  }
}

TEST(StatusReport, LongDurationsShowOnlyTheirNonzeroParts) {
  // 3725 = 1 * 3600 + 2 * 60 + 5 shows all three parts; 120 and 7200 show that a zero part
  // vanishes together with its unit text.
  const std::pair<int64_t, const char*> cases[] = {
      {5, "5[13624]"},
      {120, "2[13623]"},
      {3725, "1[13622]2[13623]5[13624]"},
      {7200, "2[13622]"},
  };
  for (const auto& [seconds, expected] : cases)
    EXPECT_EQ(platform::utf16_to_utf8(remaining_time_text(seconds, bracket)),
              expected)
        << seconds;
}

// The bytes left to hash stay 0, so the four queued files make a line but no estimate, and the
// expected texts have no time line. The blocked count is 1 + 2 + 3 = 6, which alone turns the
// state code to 2.
TEST(StatusReport, ListingHashingChangesAndBlockedItemsMakeTheirLines) {
  status_inputs in = syncing();
  in.first_listing_pending = true;
  in.hash_queued = 4;
  in.pending_changes = 30;  // hidden: the first listing is pending
  in.upload_in_state_32 = 1;
  in.unsyncable = 2;
  in.download_blocked = 3;
  status_report r = build_status_report(in, bracket);
  EXPECT_EQ(r.state_code, 2);
  EXPECT_EQ(tooltip_of(r), "V|[10106][10128][10103]4[10107][10128]6[10127]");
  EXPECT_EQ(panel_of(r), "[10106][10129][10103]4[10107][10129]6[10127]");
  auto json = nlohmann::json::parse(r.status_json);
  EXPECT_EQ(json["sync_get_down_list"], "[10106]");
  EXPECT_EQ(json["sync_cannot_sync"],
            nlohmann::json({{"head", ""}, {"count", 6}, {"tail", "[10127]"}}));
  EXPECT_FALSE(json.contains("sync_change_count"));

  // With the listing done the same 30 changes appear, which shows that only the listing hid them.
  in.first_listing_pending = false;
  r = build_status_report(in, bracket);
  json = nlohmann::json::parse(r.status_json);
  EXPECT_EQ(json["sync_change_count"],
            nlohmann::json(
                {{"head", "[10090]"}, {"count", 30}, {"tail", "[10107]"}}));
  EXPECT_FALSE(json.contains("sync_get_down_list"));
  // Paused wins over the blocked code even in the same snapshot.
  in.paused = true;
  EXPECT_EQ(build_status_report(in, bracket).state_code, 3);
}

// The counts are written before the state is chosen, while speeds come from the syncing branch
// that a pause skips; `download_speed` is set here to prove that it stays out.
TEST(StatusReport, CountsReachTheSpeedObjectInEveryState) {
  status_inputs in = syncing();
  in.paused = true;
  in.download_files = 3;
  in.download_speed = 100;
  const status_report r = build_status_report(in, bracket);
  // Only the counts: speeds and time belong to the syncing state.
  EXPECT_EQ(nlohmann::json::parse(r.speed_json),
            nlohmann::json({{"dl_count", 3}}));
}

}  // namespace

}  // namespace engine
