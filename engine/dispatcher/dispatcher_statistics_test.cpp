// The dispatcher's usage statistics over the real host's analytics records
// (surfload.so), on a manual clock for the once-per-day events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/com_utility/setter.h"
#include "common/dll_factory/host_test_util.h"
#include "engine/core/engine_plugin_host.h"
#include "engine/dispatcher/dispatcher_test_util.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/web/access_token_handlers.h"
#include "platform/base/at_exit.h"
#include "platform/base/clock.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"

namespace engine {

namespace {

namespace fs = std::filesystem;
using dispatcher_test::recording_links;

class DispatcherStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2026-03-10 23:59:00 UTC, read as UTC local time.
    clock_.set_wall_time_us(int64_t{1773187140} * 1000000);
    // With no offset the local day equals the UTC day, so local midnight is one minute ahead of
    // the starting time.
    clock_.set_utc_offset(0);
    platform::set_current_clock_for_testing(&clock_);
    dir_ = fresh_test_folder();
    fs::create_directories(dir_ / "base");
    // The variable must be set in the test's environment, since a path cannot be built from a null
    // pointer.
    const fs::path bin = std::getenv("ZEMBRA_BIN_DIR");
    // Linking the modules into the fresh folder lets the host start from dir_ without copying
    // them.
    for (const char* m :
         {"surfload.so", "framework.so", "stashwell.so", "tallomark.so"})
      fs::create_symlink(bin / m, dir_ / m);
    ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir_, &module_, &host_));
    set_engine_plugin_host(host_.get());
    exits_.emplace();
    d_ = sync_dispatcher::GetInstance();
    d_->set_links(&links_);
    account_info a;
    a.user_id = -12;  // signed: the text keeps the sign
    set_account_info(a);
  }
  // Goes roughly backwards through SetUp. The kept records go first because they wrap objects made
  // by the host, and the dispatcher is detached and ended before the host is withdrawn.
  void TearDown() override {
    links_.posted_records.clear();
    d_->set_links(nullptr);
    exits_.reset();
    set_account_info(account_info());
    set_engine_plugin_host(nullptr);
    if (host_) {
      host_->Uninit();
      host_.reset();
    }
    // Unloaded only after the last host reference is gone: releasing host_ runs code that lives in
    // this module.
    if (module_)
      platform::free_module(module_);
    platform::set_current_clock_for_testing(nullptr);
  }

  // Gives the record's bencoded form, in which each string follows its length and the keys are
  // sorted. This lets a test compare a whole record, including fields it did not expect.
  static std::string encoded(const ct_data& record) {
    std::string text;
    CStringSetter setter(text);
    record.record()->Encode(&setter);
    return text;
  }
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& r : links_.posted_records)
      out.push_back(encoded(*r));
    return out;
  }

  platform::manual_clock clock_;
  // Filled in SetUp only once the host is installed, and emptied in TearDown while the host still
  // exists.
  std::optional<platform::at_exit_list> exits_;
  fs::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  recording_links links_;
  sync_dispatcher* d_ = nullptr;
};

TEST_F(DispatcherStatisticsTest, RecordsWithAnEventOrANameLeaveWithTheUserId) {
  ct_data neither;
  neither.add_text("k", "v");
  // With neither an event nor a name the record is dropped, although it carries a text field.
  d_->post_statistics_record(neither);
  EXPECT_TRUE(links_.posted_records.empty());

  // A named record leaves too (its name becomes its event at the engine's
  // edge, docs/statistics.md).
  ct_data named;
  named.set_name("n");
  named.add_text("k", "v");
  d_->post_statistics_record(named);
  // Reads as k=v, name=n, userid=-12: the dispatcher added the user id, and "3:" counts the minus
  // sign along with the two digits.
  EXPECT_EQ(posted(), std::vector<std::string>{"d1:k1:v4:name1:n6:userid3:-12e"});
  links_.posted_records.clear();

  ct_data client;
  client.set_event("E9");
  // False leaves out the sweep over the other sources, so the client's record travels alone. Its
  // unset name is still encoded, as an empty string.
  d_->report_client_statistics(client, false);
  EXPECT_EQ(posted(),
            std::vector<std::string>{"d5:event2:E94:name0:6:userid3:-12e"});
  // Nothing but the client's record without the sweep.
  EXPECT_TRUE(links_.calls_named("fill_statistics").empty());
}

TEST_F(DispatcherStatisticsTest, LoginResultCarriesItsKind) {
  // Kinds 0, 1 and 2 map to V1045, V1046 and V1047 inside a JSON text of 21 characters, counting
  // its line breaks and tab. Kind 3 has no value of its own: the record still leaves, but without
  // properties.
  const std::pair<int32_t, const char*> cases[] = {
      {0,
       "d5:event5:E11264:name0:10:properties21:{\n\t\"P110\" : "
       "\"V1045\"\n}6:userid3:-12e"},
      {1,
       "d5:event5:E11264:name0:10:properties21:{\n\t\"P110\" : "
       "\"V1046\"\n}6:userid3:-12e"},
      {2,
       "d5:event5:E11264:name0:10:properties21:{\n\t\"P110\" : "
       "\"V1047\"\n}6:userid3:-12e"},
      {3, "d5:event5:E11264:name0:6:userid3:-12e"},
  };
  for (const auto& [kind, expected] : cases) {
    links_.posted_records.clear();
    d_->report_login_result(kind);
    EXPECT_EQ(posted(), std::vector<std::string>{expected}) << kind;
  }
}

TEST_F(DispatcherStatisticsTest, VerificationOutcomeReportsItsKind) {
  const std::string v1045 =
      "d5:event5:E11264:name0:10:properties21:{\n\t\"P110\" : "
      "\"V1045\"\n}6:userid3:-12e";
  const std::string v1047 =
      "d5:event5:E11264:name0:10:properties21:{\n\t\"P110\" : "
      "\"V1047\"\n}6:userid3:-12e";
  struct row {
    int32_t code;
    int32_t reply_error;  // -1: no reply
    // A reference is enough, as both strings are declared before the table and outlive it.
    const std::string& want;
  };
  // Code 20 alone does not settle the outcome: with reply error 22 it reports V1047, with 40008 or
  // 20014 it reports V1045. Codes 14 and 13 are decided without a reply.
  const row rows[] = {
      {14, -1, v1047},     // network: status 2
      {13, -1, v1045},     // time-out: status 5
      {20, 22, v1047},     // status 13
      {20, 40008, v1045},  // status 11
      {20, 20014, v1045},  // a captcha first
  };
  for (const row& r : rows) {
    links_.posted_records.clear();
    std::unique_ptr<Access_Token_Info> reply;
    // A negative value leaves the pointer null, which is how the dispatcher is told that no reply
    // came.
    if (r.reply_error >= 0) {
      reply = std::make_unique<Access_Token_Info>();
      reply->error_code = r.reply_error;
    }
    d_->notify_verify_account_result(r.code, std::move(reply), 0);
    EXPECT_EQ(posted(), std::vector<std::string>{r.want})
        << r.code << " " << r.reply_error;
  }
}

// Eight calls leave five records: the repeats of E1123, E1125 and E1124 are dropped, each event
// having its own limit, while E1117 leaves both times.
TEST_F(DispatcherStatisticsTest, DailyEventsOncePerLocalDay) {
  d_->report_event_e1123();
  d_->report_event_e1125();
  d_->report_event_e1123();
  d_->report_event_e1125();
  d_->report_event_e1124();
  d_->report_event_e1124();
  d_->report_event_e1117();
  d_->report_event_e1117();  // not limited
  std::vector<std::string> events;
  for (const auto& r : links_.posted_records)
    events.push_back(r->to_text());
  EXPECT_EQ(events, (std::vector<std::string>{"E1123", "E1125", "E1124",
                                              "E1117", "E1117"}));
  links_.posted_records.clear();
  // Moves the clock from 23:59:00 to exactly 00:00:00 of the next day. One minute is enough to
  // allow the events again, so the limit follows the calendar day and not 24 elapsed hours. The
  // second E1123 after it is dropped once more.
  clock_.advance(60 * 1000);  // past local midnight
  d_->report_event_e1123();
  d_->report_event_e1125();
  d_->report_event_e1123();
  events.clear();
  for (const auto& r : links_.posted_records)
    events.push_back(r->to_text());
  EXPECT_EQ(events, (std::vector<std::string>{"E1123", "E1125"}));
}

// Just update01 is set to report. Its reset and its post come straight after its own fill, before
// commit01 is asked, so sources are handled one by one instead of being collected first. The other
// six are filled but not reset.
TEST_F(DispatcherStatisticsTest, SweepResetsOnlySourcesThatReport) {
  links_.sources["update01"] = true;
  d_->on_statistics_timer();
  EXPECT_EQ(links_.calls(),
            (std::vector<std::string>{
                "fill_statistics login01", "fill_statistics update01",
                "reset_statistics update01", "post_statistics_record ",
                "fill_statistics commit01", "fill_statistics upinsec01",
                "fill_statistics download01", "fill_statistics uprate01",
                "fill_statistics dlrate01"}));
  // The one source that reported leaves as its named record.
  EXPECT_EQ(links_.posted_records.size(), 1u);
}

// Of three timer calls just the middle one counts, when sync has started and is not paused. It
// adds the download rate of 200; the upload rate of 100 is left out because no large upload was
// set.
TEST_F(DispatcherStatisticsTest, SpeedSamplesOnlyFromLargeRunningTransfers) {
  links_.upload_rate = 100;
  links_.download_rate = 200;
  links_.large_download = true;
  d_->on_speed_sample_timer();  // before the sync timers: nothing
  d_->sync_started = true;
  d_->on_speed_sample_timer();
  d_->paused = true;
  d_->on_speed_sample_timer();
  d_->paused = false;
  d_->sync_started = false;
  EXPECT_EQ(links_.calls(),
            std::vector<std::string>{"add_download_speed_sample 200"});
}

// The sweep asks the seven sources of the timer's sweep and then statistic_usbadd. No source is
// set to report here, so the client's own record is the single one posted.
TEST_F(DispatcherStatisticsTest, ClientRecordWithSweepCollectsEverySource) {
  ct_data client;
  client.set_event("E5");
  d_->report_client_statistics(client, true);
  EXPECT_EQ(
      links_.calls_named("fill_statistics"),
      (std::vector<std::string>{
          "fill_statistics login01", "fill_statistics update01",
          "fill_statistics commit01", "fill_statistics upinsec01",
          "fill_statistics download01", "fill_statistics uprate01",
          "fill_statistics dlrate01", "fill_statistics statistic_usbadd"}));
  EXPECT_EQ(posted(),
            std::vector<std::string>{"d5:event2:E54:name0:6:userid3:-12e"});
}

}  // namespace

}  // namespace engine
