// The decoding of the two server lists: the upload server list's table, and
// the ping task list's under a manual clock whose local time is UTC+8, with
// the settings it writes read back from an in-memory settings service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloudtally/ping_list_command.h"
#include "cloudtally/up_list_command.h"
#include "common/dll_factory/setting.h"
#include "platform/base/clock.h"
#include "platform/com/object.h"
#include "tests/kit/fake_settings.h"

namespace cloudtally {

namespace {

// Runs each reply through a fresh command and checks the result, the switch and the host table.
// The two numbers in a reply follow different rules: the switch text " 7x" gives 7 and "x" gives
// 0, while a kind of " 1" or "1 " fails the whole reply with 101. Signs are accepted in a kind, as
// "+2" and "-3" show, but "2147483648", one above the largest signed 32-bit value, is refused.
TEST(UpListDecode, Table) {
  struct row {
    const char* reply;
    int result;
    int32_t if_switch;
    std::map<std::string, int32_t> kinds;  // host -> kind
  } rows[] = {
      {R"({"ERRNO":"0","DATA":{"ifSwitch":"1","upList":[["0","a.test"],["1","b.test"]]}})",
       0,
       1,
       {{"a.test", 0}, {"b.test", 1}}},
      {R"({"ERRNO":"0","DATA":{"ifSwitch":"","upList":[]}})", 0, 0, {}},
      {R"({"ERRNO":"0","DATA":{"ifSwitch":1}})", 0, 0, {}},
      {R"({"ERRNO":"0","DATA":{}})", 0, 0, {}},
      {R"({"ERRNO":"0","DATA":{"ifSwitch":" 7x"}})", 0, 7, {}},
      {R"({"ERRNO":"0","DATA":{"ifSwitch":"x"}})", 0, 0, {}},
      {R"({"ERRNO":"0","DATA":{"upList":{"a":1}}})", 0, 0, {}},
      // The same host twice: the later item wins.
      {R"({"ERRNO":"0","DATA":{"upList":[["0","a"],["-3","a"]]}})",
       0,
       0,
       {{"a", -3}}},
      // An item with one element: an empty host.
      {R"({"ERRNO":"0","DATA":{"upList":[["+2"]]}})", 0, 0, {{"", 2}}},
      {R"({"ERRNO":"0","DATA":{"upList":[["0",7]]}})", 0, 0, {{"", 0}}},
      // Failures of the items: the whole reply.
      {R"({"ERRNO":"0","DATA":{"upList":[["x","a"]]}})", 101, 0, {}},
      {R"({"ERRNO":"0","DATA":{"upList":["0"]}})", 101, 0, {}},
      {R"({"ERRNO":"0","DATA":{"upList":[[0,"a"]]}})", 101, 0, {}},
      {R"({"ERRNO":"0","DATA":{"upList":[[" 1","a"]]}})", 101, 0, {}},
      {R"({"ERRNO":"0","DATA":{"upList":[["1 ","a"]]}})", 101, 0, {}},
      {R"({"ERRNO":"0","DATA":{"upList":[["2147483648","a"]]}})", 101, 0, {}},
      {R"({"ERRNO":"0","DATA":{"upList":[[]]}})", 101, 0, {}},
      // A server error: DATA not read.
      {R"({"ERRNO":"7","DATA":{"upList":[["x"]]}})", 7, 0, {}},
      {R"({"ERRNO":7})", 101, 0, {}},
      {"<html>", 101, 0, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.reply);
    vcmd_get_up_list cmd;
    int32_t error = 0;
    EXPECT_EQ(cmd.decode(r.reply, error), r.result);
    EXPECT_EQ(cmd.if_switch, r.if_switch);
    // The table is compared only after a success; a failing row checks just the result and the
    // switch, which is expected to stay 0.
    if (r.result != 0)
      continue;
    std::map<std::string, int32_t> kinds;
    for (const auto& [host, entry] : cmd.up_list) {
      // Each entry carries its own map key as host, the empty host included.
      EXPECT_EQ(entry.host, host);
      kinds[host] = entry.kind;
    }
    EXPECT_EQ(kinds, r.kinds);
  }
}

// 2024-03-05 12:00:00 local time (UTC+8).
constexpr int64_t kNowUtcSeconds = 1709611200;  // 2024-03-05 04:00:00 UTC
// The UTC constant seen through the clock's offset: 04:00 plus 8 hours is 12:00. The window rows
// below are written relative to this text, so the two constants must change together.
const char kNow[] = "20240305120000";

// Puts a fixed clock and an in-memory settings service behind the process-wide access points that
// decode uses, so that windows can be tested to the second and the written settings read back.
class PingListDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_current_clock_for_testing(&clock_);
    settings_ = platform::make_com_object<test_kit::fake_settings>();
    dll_factory::setting::Create(settings_.get());
  }
  void TearDown() override {
    dll_factory::setting::Destroy();
    // The process clock points at a member of this fixture, so it has to be detached before that
    // member is destroyed.
    platform::set_current_clock_for_testing(nullptr);
  }
  // The setting's value, or -1 when it was never written.
  int64_t written(const char* key) {
    int64_t value = -1;
    settings_->GetInt64(10, "cloudtally", static_cast<uint32_t>(strlen(key)),
                        key, &value);
    return value;
  }
  // The text goes in between the brackets as it is, so a caller can pass several tasks joined by
  // commas, or something that is no task at all.
  static std::string list_of(const std::string& tasks) {
    return R"({"lastmodifytime":"x","tasklist":[)" + tasks + "]}";
  }

  // The time is given in microseconds and the zone offset in seconds, here 28800.
  platform::manual_clock clock_{0, kNowUtcSeconds * 1000000, 8 * 3600};
  platform::com_ptr<test_kit::fake_settings> settings_;
};

TEST_F(PingListDecode, LocalTimeText) {
  EXPECT_EQ(current_time_text(), kNow);
}

// Both bounds are inclusive: a task that begins or expires at exactly 12:00:00 is kept, while a
// begin at 12:00:01 or an expiry at 11:59:59 drops it. A bound of the wrong JSON type reads as
// empty and so restricts nothing, even when its number lies far in the future.
TEST_F(PingListDecode, WindowsAndAddresses) {
  struct row {
    const char* name;
    std::string task;
    bool kept;
  } rows[] = {
      {"no bounds", R"({"taskid":"1"})", true},
      {"no members", "{}", true},
      {"begins this second", R"({"begintime":"20240305120000"})", true},
      {"expires this second", R"({"expiretime":"20240305120000"})", true},
      {"begins a second later", R"({"begintime":"20240305120001"})", false},
      {"expired a second ago", R"({"expiretime":"20240305115959"})", false},
      {"bounds given as numbers count as none",
       R"({"begintime":20990101000000})", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    vcmd_get_ping_list cmd;
    // Starts at a value decode never sets, so the 0 checked below proves that decode wrote it.
    int32_t error = 9;
    ASSERT_EQ(cmd.decode(list_of(r.task), error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(cmd.not_modified);
    EXPECT_EQ(cmd.tasks.size(), r.kept ? 1u : 0u);
  }
  vcmd_get_ping_list cmd;
  int32_t error = 0;
  // The address list mixes a duplicate, an empty text and a number with three usable hosts. The
  // number and the empty text are skipped without failing the task, and the set merges the
  // duplicate, which leaves three sorted entries.
  ASSERT_EQ(cmd.decode(list_of(R"({"taskid":"t","begintime":"20240101000000",
      "expiretime":"20250101000000","pingnum":"9","ping_interval":"600",
      "iplist":["9.9.9.9","","h.test","9.9.9.9",7,"1.1.1.1"]})"),
                       error),
            0);
  ASSERT_EQ(cmd.tasks.size(), 1u);
  const ping_task& t = cmd.tasks[0];
  EXPECT_EQ(t.task_id, "t");
  EXPECT_EQ(t.ping_num, "9");
  EXPECT_EQ(t.ping_interval, "600");
  EXPECT_EQ(t.ip_list, (std::set<std::string>{"1.1.1.1", "9.9.9.9", "h.test"}));
  EXPECT_TRUE(t.addresses.empty());
}

// Each row decodes one list and reads back both settings, with -1 for one that was not written.
// 299 is below the least interval and leaves no trace, whereas 86400 is cut to 86399 and stored as
// 86399000 ms. 4294967 s would be 4294967000 ms, too much for a signed 32-bit number, and is cut
// the same way. In the expired row only the interval appears, because pingnum is read after the
// window check.
TEST_F(PingListDecode, SettingsTheListWrites) {
  struct row {
    const char* name;
    std::string task;
    int64_t interval_ms;  // -1: not written
    int64_t groups;
  } rows[] = {
      {"300 s", R"({"ping_interval":"300"})", 300000, -1},
      {"299 s", R"({"ping_interval":"299"})", -1, -1},
      {"no leading digits", R"({"ping_interval":"x300"})", -1, -1},
      {"trailing text", R"({"ping_interval":"600s"})", -1, -1},
      {"a sign", R"({"ping_interval":"+600"})", -1, -1},
      {"a JSON number", R"({"ping_interval":600})", -1, -1},
      {"a day and more: cut to 86399 s", R"({"ping_interval":"86400"})",
       86399000, -1},
      {"32-bit overflow", R"({"ping_interval":"4294967"})", 86399000, -1},
      {"far past 64 bits", R"({"ping_interval":"99999999999999999999999999"})",
       86399000, -1},
      {"written though the task expired",
       R"({"ping_interval":"900","expiretime":"20000101000000","pingnum":"5"})",
       900000, -1},
      {"pingnum 4", R"({"pingnum":"4"})", -1, 4},
      {"pingnum 59", R"({"pingnum":"59"})", -1, 59},
      {"pingnum 3", R"({"pingnum":"3"})", -1, -1},
      {"pingnum 60", R"({"pingnum":"60"})", -1, -1},
      {"pingnum read as atol reads it", R"({"pingnum":" 12abc"})", -1, 12},
      {"the last task wins",
       R"({"pingnum":"5","ping_interval":"400"},{"pingnum":"6"},)"
       R"({"ping_interval":"500"})",
       500000, 6},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new settings service for every row; otherwise a value written by an earlier row would
    // still be there where -1 is expected.
    settings_ = platform::make_com_object<test_kit::fake_settings>();
    dll_factory::setting::Destroy();
    dll_factory::setting::Create(settings_.get());
    vcmd_get_ping_list cmd;
    int32_t error = 0;
    ASSERT_EQ(cmd.decode(list_of(r.task), error), 0);
    EXPECT_EQ(written("deploy_stat_get_list_interval_time"), r.interval_ms);
    EXPECT_EQ(written("ping_group_count"), r.groups);
  }
}

// Separates an empty body, which means unchanged, from a valid object without tasks, which is a
// new list that happens to be empty. A member named twice fails while the body is parsed, so no
// task is kept, even from an element before it. An element that is no object is found only while
// walking the list, so the task ahead of it stays.
TEST_F(PingListDecode, MalformedAndEmptyBodies) {
  struct row {
    const char* name;
    std::string body;
    int result;
    bool not_modified;
    size_t tasks;
  } rows[] = {
      {"empty body: unchanged", "", 0, true, 0},
      {"an empty object: a new, empty list", "{}", 0, false, 0},
      {"tasklist of another type", R"({"tasklist":{}})", 0, false, 0},
      {"text after the object", R"({"tasklist":[]} x)", 101, false, 0},
      {"a top-level array", R"([{"taskid":"1"}])", 101, false, 0},
      {"a member named twice", R"({"tasklist":[],"tasklist":[]})", 101, false,
       0},
      {"a task member named twice",
       R"({"tasklist":[{"taskid":"1"},{"taskid":"2","taskid":"3"}]})", 101,
       false, 0},
      {"a task that is no object", R"({"tasklist":[{"taskid":"1"},"x"]})", 101,
       false, 1},
      {"cut short", R"({"tasklist":[)", 101, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    vcmd_get_ping_list cmd;
    int32_t error = 9;
    EXPECT_EQ(cmd.decode(r.body, error), r.result);
    // The error number is 1 for a malformed body, while the returned result is 101; the two must
    // not be mixed up.
    EXPECT_EQ(error, r.result == 0 ? 0 : 1);
    EXPECT_EQ(cmd.error_number(), r.result == 0 ? 0 : 1);
    EXPECT_EQ(cmd.not_modified, r.not_modified);
    EXPECT_EQ(cmd.tasks.size(), r.tasks);
  }
}

}  // namespace

}  // namespace cloudtally
