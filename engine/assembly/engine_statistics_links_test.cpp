// The dispatcher's statistics sweep as the engine joins it: the speed
// samples feed the speed bands, each source fills its analytics record from
// the engine's counters, and a reported record starts again from nothing.
// The records are the real host's.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/not_joined/not_joined.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/statistics/rate_login_statistics.h"
#include "engine/statistics/statistic_records.h"
#include "engine/statistics/statistics_test_util.h"
#include "engine/test/neutral_dispatcher_links.h"
#include "engine/usb_import/usb_collection_mgr.h"

namespace engine {

namespace {

class StatisticsLinks : public statistics_test::host_fixture {
 protected:
  void SetUp() override {
    host_fixture::SetUp();
    clear_upload_rates();
    clear_download_rates();
    reset_login_counters();
    statistic_commit::GetInstance()->reset();
  }

  // The record the source fills, encoded; empty when it had nothing.
  std::string sweep(const std::string& source) {
    ct_data record;
    if (!links_.fill_statistics(source, &record))
      return std::string();
    links_.reset_statistics(source);
    return encoded(record);
  }

  engine_dispatcher_links links_{nullptr};
};

TEST_F(StatisticsLinks, SpeedSamplesReachTheirBandsOnce) {
  links_.add_upload_speed_sample(5121);
  links_.add_upload_speed_sample(-1);  // no speed: band 0
  links_.add_download_speed_sample(1048577);
  const std::string up = sweep("uprate01");
  EXPECT_NE(up.find("2:L0i1e2:L2i1e"), std::string::npos) << up;
  EXPECT_NE(up.find("4:name8:uprate01e"), std::string::npos) << up;
  const std::string down = sweep("dlrate01");
  EXPECT_NE(down.find("2:L7i1e"), std::string::npos) << down;
  // Swept: nothing until the next sample.
  EXPECT_EQ(sweep("uprate01"), "");
  EXPECT_EQ(sweep("dlrate01"), "");
}

TEST_F(StatisticsLinks, CounterRecordsAreReportedAndStartAgain) {
  statistic_commit::GetInstance()->count_send();
  statistic_commit::GetInstance()->add_failure(7);
  count_login_event(login_counter::S_login);
  const std::string commit = sweep("commit01");
  EXPECT_NE(commit.find("3:F_7i1e"), std::string::npos) << commit;
  EXPECT_NE(commit.find("4:name8:commit01"), std::string::npos) << commit;
  EXPECT_NE(sweep("login01").find("7:S_logini1e"), std::string::npos);
  EXPECT_EQ(statistic_commit::GetInstance()->send(), 0u);
  EXPECT_EQ(sweep("commit01"), "");
  EXPECT_EQ(sweep("login01"), "");
}

// The login id every record of a run carries ("7:LoginID32:<hex>").
std::string login_id_of(const std::string& record) {
  static const std::regex id("7:LoginID32:([0-9a-f]{32})");
  std::smatch m;
  return std::regex_search(record, m, id) ? m[1].str() : std::string();
}

// The dispatcher's start as the engine joins it: its statistics steps go to
// the engine's links, the rest of the start to neutral ones (they make the
// engine's upload timers, proxy and icon queue, which a test without an
// engine cannot have).
class start_links : public engine_test::neutral_dispatcher_links {
 public:
  explicit start_links(engine_dispatcher_links* engine) : engine_(engine) {}
  void record_start_facts() override { engine_->record_start_facts(); }
  void clear_login_statistics() override { engine_->clear_login_statistics(); }

 private:
  engine_dispatcher_links* const engine_;
};

TEST_F(StatisticsLinks, TheDispatchersStartGivesANewLoginIdAndClearsLogins) {
  start_links joined(&links_);
  sync_dispatcher* dispatcher = sync_dispatcher::GetInstance();
  dispatcher->set_links(&joined);
  count_login_event(login_counter::S_login);
  count_login_event(login_counter::F_net);
  ASSERT_TRUE(dispatcher->start());
  EXPECT_EQ(login_event_count(login_counter::S_login), 0u);
  EXPECT_EQ(login_event_count(login_counter::F_net), 0u);
  EXPECT_EQ(sweep("login01"), "") << "counts from before the start";

  count_login_event(login_counter::S_login);
  const std::string first = login_id_of(sweep("login01"));
  ASSERT_EQ(first.size(), 32u);
  // The next start is another run: a new id, on every record.
  ASSERT_TRUE(dispatcher->start());
  links_.add_upload_speed_sample(100);
  const std::string second = login_id_of(sweep("uprate01"));
  ASSERT_EQ(second.size(), 32u);
  EXPECT_NE(first, second);
  dispatcher->set_links(nullptr);
}

TEST_F(StatisticsLinks, DevicesAddedToTheImportAreReportedOnce) {
  reset_not_joined_uses();
  count_usb_add_event("disk");
  count_usb_add_event("disk");
  const std::string added = sweep("statistic_usbadd");
  EXPECT_NE(added.find("4:diski2e"), std::string::npos) << added;
  EXPECT_NE(added.find("4:name16:statistic_usbadd"), std::string::npos)
      << added;
  EXPECT_EQ(sweep("statistic_usbadd"), "");
  EXPECT_EQ(sweep("no-such-source"), "");
  EXPECT_TRUE(not_joined_uses().empty());
}

}  // namespace

}  // namespace engine
