// The analytics reporter: records made by a fake host and handed to a fake
// engine (client_shell_test_util.h), on the test's UI loop and manual clock.
#include "client/app/client_links.h"
#include "client/coresync/task_statistic.h"

#include <gtest/gtest.h>

#include "client/app/client_shell_test_util.h"
#include "client/app/client_test_util.h"
#include "client/common/command_line.h"
#include "client/qui/views/kit.h"
#include "platform/base/at_exit.h"
#include "platform/registry/registry.h"

namespace {

using client_test::FakeDownloadService;

// The expected kinds follow the row order in StartKind, not the order of the arguments: --package
// before --glintsync_auto_startup still gives V1007. The upper-case row needs switch names to
// match without regard to case, and an unknown switch leaves the default.
TEST(StartKind, TheLastSwitchOfTheListWins) {
  const struct {
    std::vector<std::string> switches;
    const char* kind;
  } cases[] = {
      {{}, "V1006"},
      {{"--glintsync_auto_startup"}, "V1001"},
      {{"--GLINTSYNC_INSTALL_STARTUP"}, "V1002"},
      {{"--glintsync_disk_startup"}, "V1003"},
      {{"--glintsync_quick_startup"}, "V1004"},
      {{"--glintsync_start_startup"}, "V1005"},
      {{"--package"}, "V1007"},
      {{"--package", "--glintsync_auto_startup"}, "V1007"},
      {{"--glintsync_main_startup", "--package"}, "V1006"},
      {{"--glintsync_disk_startup", "--glintsync_auto_startup"}, "V1003"},
      {{"--restart_by_yourself"}, "V1006"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"/opt/zembra"};
    argv.insert(argv.end(), c.switches.begin(), c.switches.end());
    EXPECT_EQ(c.kind, zembra_task_statistic::StartKind(CommandLine(argv)))
        << argv.size();
  }
}

class Reporter : public ::testing::Test {
 protected:
  zembra_task_statistic* reporter() {
    return zembra_task_statistic::GetInstance();
  }
  std::vector<platform::com_ptr<client_test::FakeCtData>> Records() {
    return service_.engine->Records();
  }

  // Members are destroyed in reverse order, so the fake service and the threads must be declared
  // before exits_ to outlive the reporter made in the test.
  client_test::ScopedHome home_;
  client_test::ClientThreads threads_{false};
  FakeDownloadService service_;
  platform::at_exit_list exits_;  // the reporter goes first
};

// The exact count of two also relies on the manual clock: it is not advanced here, so the online
// event adds no record.
TEST_F(Reporter, ThePendingPropertyGoesWithTheNextEventOnly) {
  service_.Init();
  reporter()->SetUserFields("P107", "V1040");
  reporter()->ReportEvent("", "");  // sends nothing, keeps the property
  reporter()->ReportEvent("E1082", "");
  reporter()->ReportEvent("E1083", "");
  const auto records = Records();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("E1082", records[0]->event);
  EXPECT_EQ((std::map<std::string, std::string>{{"P107", "V1040"}}),
            records[0]->properties);
  EXPECT_EQ("E1083", records[1]->event);
  EXPECT_TRUE(records[1]->properties.empty());
}

TEST_F(Reporter, TheKitReportsThroughTheReporter) {
  service_.Init();
  InstallKitHooks();
  // What a click on a list header's "大小" column sends.
  qui::GetHooks().analytics_user_fields("P106", "V1022");
  qui::GetHooks().analytics("E1102");
  // The hooks live outside the fixture, so they are emptied again to keep a later test from
  // calling the ones installed here.
  qui::SetHooks({});
  const auto records = Records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("E1102", records[0]->event);
  EXPECT_EQ((std::map<std::string, std::string>{{"P106", "V1022"}}),
            records[0]->properties);
}

TEST_F(Reporter, ValueAndPairRecordsCarryTheChannel) {
  service_.Init();
  ASSERT_TRUE(platform::registry_set_string(
      platform::registry_hive::local_machine,
      "SOFTWARE\\Zembra Network\\Zembra", "Channel", "20002"));
  reporter()->SetUserFields("P102", "V1");
  reporter()->ReportEventValue("tavsync_sync_end_shutdown_key", -2);
  reporter()->ReportEventPair("tavsync_pair", "text");
  // Empty keys return before a record is made, so the count below stays at two.
  reporter()->ReportEventValue("", 1);
  reporter()->ReportEventPair("", "x");
  const auto records = Records();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("tavsync_stat", records[0]->name);
  EXPECT_EQ(-2, records[0]->ints["tavsync_sync_end_shutdown_key"]);
  EXPECT_EQ("20002", records[0]->texts["tavsync_channel"]);
  EXPECT_EQ("text", records[1]->texts["tavsync_pair"]);
  EXPECT_EQ("20002", records[1]->texts["tavsync_channel"]);
  // The pending property was neither used nor cleared.
  reporter()->ReportEvent("E1003", "");
  // Records() is read again because the vector above was taken before this event, which is the
  // third record.
  EXPECT_EQ("V1", Records()[2]->properties["P102"]);
}

TEST_F(Reporter, OnlineAtHalfASecondThenEveryDay) {
  service_.Init();
  // Making the reporter is what arms the first 500 ms timer; without this call no timer would be
  // running when the clock moves.
  reporter();
  auto online = [&] {
    // The timer's callback runs on the UI loop, so the loop is run before the records are counted.
    threads_.RunUi();
    int n = 0;
    for (const auto& r : Records())
      n += r->event == "E1162";
    return n;
  };
  threads_.clock.advance(499);
  EXPECT_EQ(0, online());
  threads_.clock.advance(1);
  EXPECT_EQ(1, online());
  // The second period counts from the first firing at 500 ms: 86,399,999 ms later the count is
  // still 1, and one more millisecond makes it 2.
  threads_.clock.advance(24 * 3600 * 1000 - 1);
  EXPECT_EQ(1, online());
  threads_.clock.advance(1);
  EXPECT_EQ(2, online());
}

TEST_F(Reporter, WithoutAnEngineRecordsAreDroppedAndTheTimerGoesOn) {
  reporter()->ReportStartKind(CommandLine({"/opt/zembra", "--package"}));
  threads_.clock.advance(500);
  threads_.RunUi();
  // Both the start-kind record and the first online event were dropped, yet report_online armed
  // the timer again, as the event a day later shows.
  EXPECT_TRUE(Records().empty());
  service_.Init();  // an engine from now on
  threads_.clock.advance(24 * 3600 * 1000);
  threads_.RunUi();
  const auto records = Records();
  // Exactly one record: what was dropped before Init is not sent afterwards.
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("E1162", records[0]->event);
  reporter()->ReportStartKind(CommandLine({"/opt/zembra", "--package"}));
  EXPECT_EQ("E1002", Records()[1]->event);
  EXPECT_EQ("V1007", Records()[1]->properties["P101"]);
}

}  // namespace
