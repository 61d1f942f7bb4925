// Speed bands, login counters and the identity fields, filled into the real
// host's analytics records.
#include "engine/statistics/rate_login_statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "engine/statistics/statistics_test_util.h"
#include "platform/fs/whole_file.h"
#include "platform/sysinfo/sysinfo.h"

namespace engine {

namespace {

// 00 01 02 ... 0f.
std::string counting_bytes() {
  std::string bytes;
  // Starts at 0, so the first byte is a zero byte; appending byte by byte keeps it in the string,
  // where building from a literal would stop there.
  for (char c = 0; c < 16; ++c)
    bytes.push_back(c);
  return bytes;
}

// The bytes of counting_bytes as two lower-case hex digits apiece, leading zeros kept, which makes
// 32 digits from 16 bytes.
constexpr char kLoginId[] = "000102030405060708090a0b0c0d0e0f";

// The band maps, login counters and identity values are process-wide, so SetUp clears the first
// two and sets known identity values. The expected encodings below spell those values out and
// change with them.
class RateLoginStatistics : public statistics_test::host_fixture {
 protected:
  void SetUp() override {
    host_fixture::SetUp();
    clear_upload_rates();
    clear_download_rates();
    reset_login_counters();
    // Two addresses are given, but the expected records hold just the first; a record with the
    // second would fail the comparisons.
    set_statistics_identity(3, {"192.0.2.7", "198.51.100.1"}, counting_bytes());
    set_statistics_user_id(42);
  }
  void TearDown() override {
    // StartTakesTheKernelReleaseAndANewLoginId points the root at its own directory. Setting it
    // back here also covers a test that left early through a failed ASSERT.
    platform::set_sysinfo_root("/");
    host_fixture::TearDown();
  }
  // The identity fields as encoded, in key order between "F_..." and "S_...".
  static std::string identity() {
    return std::string("3:IIP9:192.0.2.77:LoginID32:") + kLoginId +
           "6:OSInfoi3e";
  }
};

TEST_F(RateLoginStatistics, SpeedsFallIntoTheirBands) {
  // The low 32 bits of this speed are all 0, so a band taken from a narrowed value would come out
  // as 0 instead of the top one.
  constexpr uint64_t kBig = uint64_t{1} << 32;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Rows stand on both sides of each limit, since a limit belongs to the band below it: 5120 is
  // still upload band 1, 5121 is band 2. The speeds at one table's limits also check that the
  // other table does not move there.
  const struct {
    uint64_t speed;
    int32_t upload, download;
  } rows[] = {
      {0, 0, 0},      {1, 1, 1},      {5120, 1, 1},    {5121, 2, 1},
      {10240, 2, 1},  {10241, 3, 1},  {20480, 3, 1},   {20481, 4, 2},
      {51200, 4, 2},  {51201, 5, 2},  {61440, 5, 2},   {61441, 5, 3},
      {102400, 5, 3}, {102401, 5, 4}, {204800, 5, 4},  {204801, 5, 5},
      {512000, 5, 5}, {512001, 5, 6}, {1048576, 5, 6}, {1048577, 5, 7},
      {kBig, 5, 7},   {kMax, 5, 7},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(upload_rate_band(r.speed), r.upload) << r.speed;
    EXPECT_EQ(download_rate_band(r.speed), r.download) << r.speed;
  }
}

TEST_F(RateLoginStatistics, RateRecordsCarryTheBandsSeen) {
  // Four samples fall into three bands: 0 gives L0, 1048576 twice gives L6 with 2, and one byte
  // more gives L7. Bands without a sample get no key, so L1 to L5 are missing below.
  count_download_rate(0);
  count_download_rate(1048576);
  count_download_rate(1048576);
  count_download_rate(1048577);
  ct_data record;
  ASSERT_TRUE(report_download_rates(record));
  EXPECT_EQ(encoded(record),
            "d3:IIP9:192.0.2.72:L0i1e2:L6i2e2:L7i1e"
            "7:LoginID32:" +
                std::string(kLoginId) +
                "6:OSInfoi3e6:UserIDi42e4:name8:dlrate01e");

  count_upload_rate(5120);
  count_upload_rate(5121);
  ct_data up;
  ASSERT_TRUE(report_upload_rates(up));
  // The two keys must be adjacent, which also shows that the download samples counted above did
  // not reach the upload map.
  EXPECT_NE(encoded(up).find("2:L1i1e2:L2i1e"), std::string::npos);
  EXPECT_NE(encoded(up).find("4:name8:uprate01e"), std::string::npos);

  // Cleared maps report nothing and leave the record untouched.
  clear_download_rates();
  clear_upload_rates();
  for (auto report : {&report_download_rates, &report_upload_rates}) {
    ct_data empty;
    EXPECT_FALSE(report(empty));
    // An untouched record still encodes its "name" key, with an empty text, so this is what
    // "nothing written" looks like.
    EXPECT_EQ(encoded(empty), "d4:name0:e");
  }
}

TEST_F(RateLoginStatistics, SuccessesFoldToOneFailuresCount) {
  for (int i = 0; i < 3; ++i)
    count_login_event(login_counter::S_login);
  count_login_event(login_counter::F_login);
  count_login_event(login_counter::F_login);
  ct_data record;
  ASSERT_TRUE(report_login_counters(record));
  // Keys are in byte order, upper case before lower case, which puts "name" last. Three successful
  // logins are reported as 1, two failed ones as 2.
  EXPECT_EQ(encoded(record),
            "d7:F_logini2e5:F_neti0e9:F_refbothi0e8:F_refonei0e5:F_stri0e"
            "5:F_uidi0e" +
                identity() +
                "7:S_logini1e5:S_neti0e9:S_refbothi0e5:S_stri0e5:S_uidi0e"
                "6:UserIDi42e4:name7:login01e");

  // Every counter reaches its own field.
  reset_login_counters();
  // Two counts tell folding from counting, which a single count could not. "S_refboth" is expected
  // as 2 despite its prefix: it is carried as a count like the failures.
  const struct {
    login_counter counter;
    const char* field;
    int64_t reported;  // after two counts
  } rows[] = {
      {login_counter::F_net, "F_net", 2},
      {login_counter::S_net, "S_net", 1},
      {login_counter::F_refboth, "F_refboth", 2},
      {login_counter::S_refboth, "S_refboth", 2},
      {login_counter::F_refone, "F_refone", 2},
      {login_counter::S_uid, "S_uid", 1},
      {login_counter::F_uid, "F_uid", 2},
      {login_counter::S_str, "S_str", 1},
      {login_counter::F_str, "F_str", 2},
      {login_counter::S_login, "S_login", 1},
      {login_counter::F_login, "F_login", 2},
  };
  for (const auto& r : rows) {
    reset_login_counters();
    count_login_event(r.counter);
    count_login_event(r.counter);
    ct_data one;
    ASSERT_TRUE(report_login_counters(one)) << r.field;
    int64_t sum = 0;
    for (const auto& other : rows) {
      // Starts at -1 so that a field missing from the record does not pass for a reported 0.
      int64_t value = -1;
      one.record()->GetInt64(static_cast<uint32_t>(strlen(other.field)),
                             other.field, &value);
      EXPECT_EQ(value, other.field == r.field ? r.reported : 0)
          << r.field << " / " << other.field;
      sum += value;
    }
    EXPECT_EQ(sum, r.reported) << r.field;
  }
}

TEST_F(RateLoginStatistics, AllZeroLoginCountersReportNoRecord) {
  ct_data record;
  EXPECT_FALSE(report_login_counters(record));
  // The identity fields are written, the name is not.
  EXPECT_EQ(encoded(record), "d" + identity() + "6:UserIDi42e4:name0:e");

  // A counter that was raised and then reset must leave the same empty answer as one that was not
  // touched.
  count_login_event(login_counter::S_uid);
  reset_login_counters();
  ct_data after;
  EXPECT_FALSE(report_login_counters(after));
}

TEST_F(RateLoginStatistics, AnEmptyAdapterListKeepsTheAddress) {
  // Bytes of 0xff are negative where char is signed; widened without care they would print as more
  // than two digits. The address expected below is the one SetUp stored.
  set_statistics_identity(5, {}, std::string(16, '\xff'));
  ct_data record;
  add_common_statistics_fields(record);
  EXPECT_EQ(encoded(record),
            "d3:IIP9:192.0.2.77:LoginID32:ffffffffffffffffffffffffffffffff"
            "6:OSInfoi5e6:UserIDi42e4:name0:e");
}

TEST_F(RateLoginStatistics, VersionCodes) {
  // The server flag changes the code for major version 6 alone: 5.2 gives 2 with or without it,
  // and 7.0 on a server gives the workstation's 5.
  const struct {
    uint32_t major, minor;
    bool server;
    int32_t code;
  } rows[] = {
      {4, 0, false, 0}, {5, 0, false, 0}, {5, 1, false, 1}, {5, 2, false, 2},
      {5, 2, true, 2},  {6, 0, false, 3}, {6, 0, true, 4},  {6, 1, true, 4},
      {6, 1, false, 5}, {6, 3, false, 5}, {7, 0, true, 5},  {10, 0, false, 5},
  };
  for (const auto& r : rows)
    EXPECT_EQ(statistics_os_version(r.major, r.minor, r.server), r.code)
        << r.major << "." << r.minor << (r.server ? " server" : "");
}

TEST_F(RateLoginStatistics, StartTakesTheKernelReleaseAndANewLoginId) {
  const std::filesystem::path root = dir_ / "sys";
  std::filesystem::create_directories(root / "proc/sys/kernel");
  // Release 6.1 read as a workstation's gives code 5. The suffix and the line end after the
  // numbers must not disturb the parsing.
  ASSERT_TRUE(platform::write_file_atomic(
      (root / "proc/sys/kernel/osrelease").string(), "6.1.0-18-amd64\n"));
  platform::set_sysinfo_root(root.string());

  // Returns the login id and checks the version code on the way. SetUp stored 3, so finding 5
  // proves that init_statistics_identity replaced it.
  auto login_id_of = [&] {
    ct_data record;
    add_common_statistics_fields(record);
    std::string text;
    CStringSetter setter(text);
    record.record()->GetString(7, "LoginID", &setter);
    int64_t os = -1;
    record.record()->GetInt64(6, "OSInfo", &os);
    EXPECT_EQ(os, 5);
    return text;
  };
  // Started twice in one process, because the login id has to change with each start and not just
  // with each process.
  init_statistics_identity();
  const std::string first = login_id_of();
  init_statistics_identity();
  const std::string second = login_id_of();
  for (const std::string& id : {first, second}) {
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos)
        << id;
  }
  EXPECT_NE(first, second);
}

// Counts from several threads while reports are taken: none is lost.
TEST_F(RateLoginStatistics, CountsFromManyThreads) {
  // Four threads with 2000 rounds make 8000 counts, the number expected for both the login counter
  // and the band.
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) {
        count_login_event(login_counter::F_uid);
        // 100 bytes per second lies in upload band 1, so these samples all gather under "L1".
        count_upload_rate(100);
        // Stores the value already set, so that writes of the identity run against the reports
        // that read it without changing what they hold.
        set_statistics_user_id(42);
      }
    });
  }
  // The answers are ignored because they depend on timing: a report may come before the first
  // count. Reporting clears nothing, so the totals below stay whole.
  for (int i = 0; i < 50; ++i) {
    ct_data login, rates;
    report_login_counters(login);
    report_upload_rates(rates);
  }
  // The totals are final once the threads have ended, so the exact comparisons have to wait for
  // the joins.
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(login_event_count(login_counter::F_uid),
            static_cast<uint32_t>(kThreads * kEach));
  ct_data rates;
  ASSERT_TRUE(report_upload_rates(rates));
  int64_t l1 = -1;
  rates.record()->GetInt64(2, "L1", &l1);
  EXPECT_EQ(l1, kThreads * kEach);
}

}  // namespace

}  // namespace engine
