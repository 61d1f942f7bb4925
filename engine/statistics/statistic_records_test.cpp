// The server-work statistics records, filled into the real host's analytics
// records.
#include "engine/statistics/statistic_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "engine/statistics/statistics_test_util.h"

namespace engine {

namespace {

// The tests work on the process-wide records from GetInstance, and their expected numbers assume
// counters at 0 when a test begins.
class StatisticRecords : public statistics_test::host_fixture {
 protected:
  static int64_t number(const ct_data& record, const char* key) {
    // Stays -1 when the key is missing, which keeps a missing key apart from a count of 0.
    int64_t value = -1;
    record.record()->GetInt64(static_cast<uint32_t>(strlen(key)), key, &value);
    return value;
  }
};

TEST_F(StatisticRecords, UntouchedRecordsReportNothingButTheirNameAndZeros) {
  struct row {
    std::function<statistic_base*()> get;
    const char* encoded;
  };
  // In "8:commit014:recv" the name takes eight characters, "commit01", and the 4 after it is the
  // length of "recv". Kinds with fixed keys of their own, such as "timeout", must leave them out
  // while nothing was counted.
  const row rows[] = {
      {[] { return statistic_commit::GetInstance(); },
       "d4:name8:commit014:recvi0e4:sendi0ee"},
      {[] { return statistic_download::GetInstance(); },
       "d4:name10:download014:recvi0e4:sendi0ee"},
      {[] { return statistic_update::GetInstance(); },
       "d4:name8:update014:recvi0e4:sendi0ee"},
      {[] { return statistic_upinsec::GetInstance(); },
       "d4:name9:upinsec014:recvi0e4:sendi0ee"},
      {[] { return statistic_upload::GetInstance(); },
       "d4:name8:upload014:recvi0e4:sendi0ee"},
  };
  for (const row& r : rows) {
    ct_data record;
    EXPECT_FALSE(r.get()->report(record)) << r.encoded;
    EXPECT_EQ(encoded(record), r.encoded);
    ct_data again;
    EXPECT_FALSE(r.get()->report_and_reset(again)) << r.encoded;
  }
}

TEST_F(StatisticRecords, CommitCarriesItsCountersAndOneKeyPerFailureCode) {
  statistic_commit* c = statistic_commit::GetInstance();
  for (int i = 0; i < 3; ++i)
    c->count_send();
  c->count_recv();
  c->count_recv();
  c->count_timeout();
  c->count_neterr();
  c->count_neterr();
  c->add_failure(7);
  c->add_failure(7);
  // The code is written unsigned, as 4294967295. Its key comes before "F_7" in the record because
  // the order is by bytes, not by number.
  c->add_failure(-1);

  ct_data record;
  ASSERT_TRUE(c->report(record));
  EXPECT_EQ(encoded(record),
            "d12:F_4294967295i1e3:F_7i2e4:name8:commit016:neterri2e"
            "4:recvi2e4:sendi3e7:timeouti1ee");
  // report alone changes nothing; report_and_reset empties the record.
  ct_data second;
  // Getting the same encoding a second time proves that the plain report left the counters alone.
  ASSERT_TRUE(c->report_and_reset(second));
  EXPECT_EQ(encoded(second), encoded(record));
  ct_data after;
  EXPECT_FALSE(c->report(after));
  EXPECT_EQ(encoded(after), "d4:name8:commit014:recvi0e4:sendi0ee");
}

TEST_F(StatisticRecords, AFailureAloneIsWorthAReport) {
  // The same code with and without a text must give two entries of 1, not one of 2. "FF_5_disk"
  // sorts before "F_5" because "F" is a smaller byte than "_".
  statistic_download::GetInstance()->add_failure_text(5, "disk");
  statistic_download::GetInstance()->add_failure(5);
  statistic_upload::GetInstance()->add_failure(404);
  statistic_upinsec::GetInstance()->count_timeout();
  struct row {
    statistic_base* record;
    const char* encoded;
  };
  // "send" and "recv" are 0 in these records, so the true answers come from the kind's own members
  // alone.
  const row rows[] = {
      {statistic_download::GetInstance(),
       "d9:FF_5_diski1e3:F_5i1e4:name10:download014:recvi0e4:sendi0ee"},
      {statistic_upload::GetInstance(),
       "d5:F_404i1e4:name8:upload014:recvi0e4:sendi0ee"},
      {statistic_upinsec::GetInstance(),
       "d4:name9:upinsec016:neterri0e4:recvi0e4:sendi0e7:timeouti1ee"},
  };
  for (const row& r : rows) {
    ct_data record;
    EXPECT_TRUE(r.record->report_and_reset(record)) << r.encoded;
    EXPECT_EQ(encoded(record), r.encoded);
    ct_data after;
    EXPECT_FALSE(r.record->report(after)) << r.encoded;
  }
}

// The five counters get values through different calls, and the item count and cost differ from
// the rest, so mixing up those two fields would show.
TEST_F(StatisticRecords, UpdateCarriesItemsCostAndFailures) {
  statistic_update* u = statistic_update::GetInstance();
  u->count_send();
  u->count_recv();
  u->count_items(12);
  u->add_cost_ms(250);
  u->count_failure();
  ct_data record;
  ASSERT_TRUE(u->report(record));
  EXPECT_EQ(encoded(record),
            "d7:F_counti1e6:S_costi250e6:S_numsi12e4:name8:update01"
            "4:recvi1e4:sendi1ee");
}

TEST_F(StatisticRecords, CountsStayBetweenZeroAndTheTop) {
  statistic_download* d = statistic_download::GetInstance();
  d->count_send();
  d->count_send();
  d->count_send(-1);  // a withdrawn request
  EXPECT_EQ(d->send(), 1u);

  // A request sent before the last report and withdrawn after it.
  ct_data record;
  ASSERT_TRUE(d->report_and_reset(record));
  // The count is 0 after the reset, so this step would lead to -1; it has to stay at 0 and not
  // wrap to 4294967295.
  d->count_send(-1);
  EXPECT_EQ(d->send(), 0u);

  statistic_update* u = statistic_update::GetInstance();
  // Five times 2 to the 32nd has only zeros in its low 32 bits: cut to 32 bits it would store 0,
  // and the next step would make it 1. Stopping at the top gives 4294967295 both times.
  u->add_cost_ms(int64_t{5} << 32);
  u->add_cost_ms(1);
  EXPECT_EQ(u->cost_ms(), 4294967295u);
}

TEST_F(StatisticRecords, WithoutAnAnalyticsRecordTheAnswerIsTheSame) {
  statistic_commit::GetInstance()->count_send();
  // Without a host a ct_data holds no analytics record, so the fields have nowhere to go. The
  // answer comes from the counters and must not depend on that.
  set_engine_plugin_host(nullptr);
  ct_data none;
  ASSERT_EQ(none.record(), nullptr);
  EXPECT_TRUE(statistic_commit::GetInstance()->report(none));
  statistic_commit::GetInstance()->reset();
  EXPECT_FALSE(statistic_commit::GetInstance()->report(none));
}

// Reports taken while other threads count lose no count between the report
// and the reset.
TEST_F(StatisticRecords, NoCountFallsBetweenReportAndReset) {
  statistic_commit* c = statistic_commit::GetInstance();
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  // Counts the threads still at work; each lowers it after its last count, and the main thread
  // keeps taking reports until it reaches 0.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> counters;
  for (int t = 0; t < kThreads; ++t) {
    counters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        c->count_send();
        c->add_failure(1);
      }
      --running;
    });
  }
  int64_t sends = 0, failures = 0;
  auto take = [&] {
    ct_data record;
    if (c->report_and_reset(record)) {
      sends += number(record, "send");
      // A report can fall between a thread's count_send and its add_failure, so "F_1" may be
      // missing and read as -1, which must not be added. "send" needs no such check, as it is
      // written in every report.
      const int64_t f = number(record, "F_1");
      failures += f > 0 ? f : 0;
    }
  };
  while (running.load() > 0)
    take();
  for (std::thread& t : counters)
    t.join();
  // Collects what was counted after the last report in the loop; without it the sums could fall
  // short.
  take();
  // Four threads with 5000 rounds make 20000. A count made between a report and a separate reset
  // would be wiped unseen and leave the sum below that.
  EXPECT_EQ(sends, kThreads * kEach);
  EXPECT_EQ(failures, kThreads * kEach);
}

}  // namespace

}  // namespace engine
