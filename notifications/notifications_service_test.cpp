// The notifications service through its plugin entry, on a manual frame
// (timers and messages run when the test says, wall time fixed) with a host
// of the test's own. The item exchanges are answered by the test: the
// requests the handler would send are recorded, and the reply or failure is
// handed to the handler as the network would.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/manual_frame_test_util.h"
#include "common/com_utility/setting_test_util.h"
#include "common/dll_factory/test_host_test_util.h"
#include "interfaces/notifications.h"
#include "interfaces/stat.h"
#include "notifications/CDownloadLibPlugin.h"
#include "notifications/CMessageDispatcher.h"
#include "notifications/exchange_handlers.h"
#include "notifications/get_notifications_msg_handler.h"
#include "notifications/usage_reports.h"
#include "platform/base/clock.h"
#include "platform/com/bstr.h"
#include "platform/config/profile_file.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"
#include "tests/kit/fake_settings.h"

namespace notifications {

namespace {

namespace fs = std::filesystem;
using frame_client::frame_test::manual_frame;
using platform::com_ptr;
using platform::make_com_object;

// Now, as the manual clock starts: 2024-01-01 00:00:00 UTC.
constexpr int64_t kNow = 1704067200;

class statistics_stub : public setting_test::value_slots_stub<
                            platform::com_object_root<IStatDat2>> {
 public:
  HRESULT Remove(uint32_t, const char*, uint32_t, const char*) override {
    return E_FAIL;
  }
  HRESULT Save() override { return S_OK; }

 protected:
  void* query_more(REFIID iid) override {
    return iid == IStatDat::iid ? static_cast<IStatDat*>(this) : nullptr;
  }
};

class event_lines : public platform::com_object_root<INotificationsEvents> {
 public:
  HRESULT OnNotificationsReady(BSTR text) override {
    lines.push_back("ready " +
                    platform::utf16_to_utf8(std::u16string(
                        text, text ? SysStringLen(text) : 0)));
    return S_OK;
  }
  HRESULT OnGetIncrementalData(int32_t code, int32_t up, int32_t down) override {
    lines.push_back("incremental " + std::to_string(code) + " " +
                    std::to_string(up) + " " + std::to_string(down));
    return S_OK;
  }
  std::vector<std::string> lines;
};

// An analytics record that writes down every call made on it, in order.
class call_record : public platform::com_object_root<ICtData> {
 public:
  HRESULT SetName(uint32_t n, const char* name) override {
    return note("name=" + std::string(name, n));
  }
  HRESULT GetName(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT SetInt64(uint32_t n, const char* key, int64_t value) override {
    return note("int " + std::string(key, n) + "=" + std::to_string(value));
  }
  HRESULT GetInt64(uint32_t, const char*, int64_t*) override {
    return E_NOTIMPL;
  }
  HRESULT SetString(uint32_t n,
                    const char* key,
                    uint32_t m,
                    const char* value) override {
    return note("text " + std::string(key, n) + "=" + std::string(value, m));
  }
  HRESULT GetString(uint32_t, const char*, IStringSetter*) override {
    return E_NOTIMPL;
  }
  HRESULT SetData(uint32_t, const char*, ICtData*) override {
    return note("data");
  }
  HRESULT GetData(uint32_t, const char*, ICtData**) override {
    return E_NOTIMPL;
  }
  HRESULT Encode(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT Decode(uint32_t, const char*) override { return E_NOTIMPL; }
  HRESULT CopyTo(ICtData*) override { return E_NOTIMPL; }
  HRESULT Clear() override { return note("clear"); }
  HRESULT SetEvent(uint32_t n, const char* event) override {
    return note("event=" + std::string(event, n));
  }
  HRESULT GetEvent(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT SetProperty(uint32_t, const char*, uint32_t, const char*) override {
    return note("property");
  }
  HRESULT GetProperties(IStringSetter*) override { return E_NOTIMPL; }

  std::string calls;  // "; "-separated

 private:
  HRESULT note(const std::string& call) {
    calls += (calls.empty() ? "" : "; ") + call;
    return S_OK;
  }
};

// The test's host, which also makes analytics records (call_record).
class record_host : public dll_factory::test_host {
 public:
  HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** object) override {
    if (clsid != CLSID_CtData || iid != ICtData::iid)
      return dll_factory::test_host::CreateObject(clsid, iid, object);
    *object = static_cast<ICtData*>(make_com_object<call_record>().detach());
    return S_OK;
  }
};

// The statistics service: "<module>: <the record's calls>" per record.
class recording_statistics : public platform::com_object_root<ICtStatistics> {
 public:
  HRESULT AddPassiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT RemovePassiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT AddActiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT RemoveActiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT ReportSource(GUID, IStatObject*) override { return E_NOTIMPL; }
  HRESULT AddCtData(uint32_t n, const char* name, ICtData* record) override {
    reports.push_back(std::string(name, n) + ": " +
                      static_cast<call_record*>(record)->calls);
    return S_OK;
  }
  std::vector<std::string> reports;
};

template <class T>
com_ptr<IUnknown> unknown_of(com_ptr<T> object) {
  com_ptr<IUnknown> u;
  object->QueryInterface(IUnknown::iid, u.put_void());
  return u;
}

// A reply body of the item server for one item.
std::string item_reply(uint64_t id,
                       int64_t start = kNow - 60,
                       int64_t end = kNow + 3600,
                       const std::string& code = "0") {
  return R"({"code":)" + code + R"(,"data":{"id":)" + std::to_string(id) +
         R"(,"title":"T)" + std::to_string(id) +
         R"(","body":"B","created_at":1,"sended_at":)" +
         std::to_string(start) + R"(,"expired_at":)" + std::to_string(end) +
         R"(,"h5_url":"h","img_url":"i","type":"activity"}})";
}

class NotificationsService : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_current_clock_for_testing(&clock_);
    host_->publish(SID_AsynFrame, unknown_of(frame_).get(), IAsynFrame::iid);
    host_->publish(SID_Setting, unknown_of(settings_).get(), ISetting::iid);
    host_->publish(SID_StatDat,
                   unknown_of(make_com_object<statistics_stub>()).get(),
                   IStatDat::iid);
    host_->publish(ICtStatistics::iid, unknown_of(statistics_).get(),
                   ICtStatistics::iid);
    settings_->set_number("notifications", "https_port", 8443);
    get_notifications_msg_handler::set_exchange_for_testing(
        [this](const std::string& text) { requests_.push_back(text); });
    folder_ = fresh_test_folder();
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void TearDown() override {
    if (service_)
      service_->Unadvise(events_.get());
    service_.reset();
    if (plugin_) {
      EXPECT_EQ(plugin_->Uninit(), S_OK);
    }
    plugin_.reset();
    get_notifications_msg_handler::set_exchange_for_testing(nullptr);
    platform::set_current_clock_for_testing(nullptr);
  }
  void start() {
    plugin_ = make_com_object<CDownloadLibPlugin>();
    ASSERT_EQ(plugin_->Init(host_.get()), S_OK);
    ASSERT_EQ(host_->QueryService(SID_Notifications, service_.put_void()),
              S_OK);
    ASSERT_EQ(service_->Advise(events_.get()), S_OK);
  }
  // A fresh plugin, dispatcher and statistics service.
  void restart() {
    service_->Unadvise(events_.get());
    service_.reset();
    EXPECT_EQ(plugin_->Uninit(), S_OK);
    statistics_ = make_com_object<recording_statistics>();
    host_->publish(ICtStatistics::iid, unknown_of(statistics_).get(),
                   ICtStatistics::iid);
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void set_user() {
    const std::u16string f = platform::utf8_to_utf16(folder_.string());
    BSTR folder = SysAllocStringLen(f.data(), static_cast<UINT>(f.size()));
    EXPECT_EQ(service_->SetUserInfo(99, "1234", 1, "ab", folder), S_OK);
    SysFreeString(folder);
  }
  void set_server() { EXPECT_EQ(service_->SetServer(9, "127.0.0.1", 80), S_OK); }
  void fetch(uint64_t id) {
    EXPECT_EQ(service_->FetchNotification(8, "activity",
                                          static_cast<uint32_t>(id),
                                          static_cast<uint32_t>(id >> 32)),
              S_OK);
  }
  static get_notifications_msg_handler* handler() {
    return get_notifications_msg_handler::GetInstance();
  }
  static void reply(const std::string& body) {
    handler()->handle_response(reinterpret_cast<const uint8_t*>(body.data()),
                               static_cast<uint32_t>(body.size()));
  }
  // The ids of the requests sent so far, from their request lines.
  std::vector<std::string> asked_ids() const {
    std::vector<std::string> ids;
    for (const std::string& r : requests_) {
      const size_t at = r.find("&id=");
      ids.push_back(r.substr(at + 4, r.find(' ', at) - at - 4));
    }
    return ids;
  }
  std::string json_dat() const {
    std::string bytes;
    platform::read_whole_file((folder_ / "json.dat").string(), &bytes);
    return bytes;
  }
  std::string ready_line() const {
    return "ready |config_path = " + folder_.string();
  }

  platform::manual_clock clock_;
  com_ptr<manual_frame> frame_ = make_com_object<manual_frame>(clock_);
  com_ptr<test_kit::fake_settings> settings_ =
      make_com_object<test_kit::fake_settings>();
  com_ptr<record_host> host_ = make_com_object<record_host>();
  com_ptr<recording_statistics> statistics_ =
      make_com_object<recording_statistics>();
  com_ptr<CDownloadLibPlugin> plugin_;
  com_ptr<INotifications> service_;
  com_ptr<event_lines> events_ = make_com_object<event_lines>();
  std::vector<std::string> requests_;
  fs::path folder_;
};

TEST_F(NotificationsService, FetchWaitsForTheServerThenMergesAndAnnounces) {
  set_user();
  fetch(7);
  EXPECT_TRUE(requests_.empty());
  set_server();
  EXPECT_TRUE(requests_.empty()) << "setting the server starts nothing";
  fetch(uint64_t{1} << 63);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].substr(0, requests_[0].find("\r\n")),
            "GET /notifications/item.json?uid=1234&type=activity&id=7 "
            "HTTP/1.1");
  EXPECT_EQ(handler()->port(), 8443);
  EXPECT_TRUE(handler()->secure());
  EXPECT_TRUE(frame_->has_timer(handler()->timer_events(), 10007));

  reply(item_reply(7));
  EXPECT_EQ(asked_ids(), (std::vector<std::string>{"7", "9223372036854775808"}));
  EXPECT_TRUE(events_->lines.empty()) << "announced when the queue is empty";
  reply(item_reply(8));
  EXPECT_EQ(events_->lines, std::vector<std::string>{ready_line()});
  const std::string file = json_dat();
  EXPECT_EQ(file.rfind("1234|{\n\t\"platform\" : \"windows\",", 0), 0u) << file;
  EXPECT_NE(file.find("\"msgid\" : 7,"), std::string::npos);
  EXPECT_NE(file.find("\"msgid\" : 8,"), std::string::npos);
  EXPECT_FALSE(frame_->has_timer(handler()->timer_events(), 10007));
}

TEST_F(NotificationsService, FailuresResendUntilTheEleventhDropsTheRequest) {
  set_user();
  set_server();
  fetch(1);
  fetch(2);
  // Ten failures of every kind: each sends the same request again at once.
  for (int i = 0; i < 4; ++i)
    reply(R"({"code": 5, "data": {}})");
  for (int i = 0; i < 3; ++i)
    handler()->handle_network_error(101, -1);
  reply("not json");
  reply(R"({"code":0,"code":0})");
  frame_->advance(9999);
  EXPECT_EQ(requests_.size(), 10u);
  frame_->advance(1);  // the 10 s time-out: the tenth failure
  EXPECT_EQ(handler()->failures(), 10u);
  EXPECT_EQ(asked_ids(), std::vector<std::string>(11, "1"));
  // The eleventh drops it; the next request starts with a fresh count.
  handler()->handle_network_error(103, 0);
  EXPECT_EQ(asked_ids().back(), "2");
  EXPECT_EQ(handler()->failures(), 0u);
  EXPECT_EQ(handler()->queued(), 1u);
  // A code given as a text reads as 0: success.
  reply(item_reply(2, kNow - 60, kNow + 60, "\"7\""));
  EXPECT_EQ(handler()->queued(), 0u);
  EXPECT_EQ(events_->lines, std::vector<std::string>{ready_line()});
}

TEST_F(NotificationsService, FirstItemReplacesTheStoreLaterOutOfWindowOnesDoNot) {
  set_user();
  set_server();
  CMessageDispatcher* d = CMessageDispatcher::Peek();
  ASSERT_NE(d, nullptr);
  d->ReplaceDocument(document{
      {"platform", "windows"},
      {"message", {{{"msgid", 50}, {"starttime", 1}, {"endtime", kNow + 9}}}}});
  fetch(3);
  reply(item_reply(3));
  ASSERT_EQ(d->MessageArray().size(), 1u);
  EXPECT_EQ(member_uint64(d->MessageArray()[0], "msgid"), 3u);
  EXPECT_EQ(events_->lines.size(), 1u);

  // Not yet shown, or over: the store keeps what it had, the request is
  // done, and the store is announced again.
  fetch(4);
  reply(item_reply(4, kNow + 10, kNow + 20));
  fetch(5);
  reply(item_reply(5, kNow - 20, kNow));
  EXPECT_EQ(handler()->queued(), 0u);
  ASSERT_EQ(d->MessageArray().size(), 1u);
  EXPECT_EQ(member_uint64(d->MessageArray()[0], "msgid"), 3u);
  EXPECT_EQ(events_->lines.size(), 3u);
}

TEST_F(NotificationsService, PruneToNothingWritesNoFileAndTellsNobody) {
  set_user();
  set_server();
  ASSERT_TRUE(platform::profile_write_string(
      (folder_ / "pmsg.dat").string(), "msgid", "id_no[0]", "6"));
  fetch(6);
  reply(item_reply(6));
  EXPECT_FALSE(fs::exists(folder_ / "json.dat"));
  EXPECT_TRUE(events_->lines.empty());
  // The compaction kept the id that matched.
  EXPECT_EQ(platform::profile_get_string((folder_ / "pmsg.dat").string(),
                                         "msgid", "id_no[0]"),
            "6");
}

TEST_F(NotificationsService, NothingIsWrittenOrAnnouncedBeforeTheUserIsKnown) {
  set_server();
  fetch(11);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_NE(requests_[0].find("?uid=&type=activity&id=11 "), std::string::npos);
  reply(item_reply(11));
  EXPECT_TRUE(events_->lines.empty());
  EXPECT_TRUE(fs::is_empty(folder_));
  // Once the engine names them, the next announcement goes out.
  set_user();
  fetch(12);
  reply(item_reply(12));
  EXPECT_EQ(events_->lines, std::vector<std::string>{ready_line()});
}

TEST_F(NotificationsService, StartArmsTheIncrementalTimerOnce) {
  CMessageDispatcher* d = CMessageDispatcher::Peek();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(service_->Start(), S_OK);
  EXPECT_EQ(service_->Start(), S_OK);
  EXPECT_EQ(frame_->queued_message_count(), 2u);
  frame_->run_until_idle();
  EXPECT_EQ(frame_->timer_count(), 1u);
  frame_->advance(100);
  EXPECT_EQ(frame_->timer_count(), 0u);
  EXPECT_TRUE(requests_.empty());
}

TEST_F(NotificationsService, StartAndSinksFromAnotherThreadWhileEventsAreRaised) {
  CMessageDispatcher* d = CMessageDispatcher::Peek();
  ASSERT_NE(d, nullptr);
  std::thread client([&] {
    for (int i = 0; i < 50; ++i) {
      auto sink = make_com_object<event_lines>();
      EXPECT_EQ(service_->Advise(sink.get()), S_OK);
      EXPECT_EQ(service_->Start(), S_OK);
      EXPECT_EQ(service_->Unadvise(sink.get()), S_OK);
    }
  });
  // The frame thread raises events and runs the posted starts meanwhile.
  for (int i = 0; i < 50; ++i) {
    d->OnIncrementalData(i, 0);
    frame_->run_until_idle();
  }
  client.join();
  frame_->run_until_idle();
  EXPECT_EQ(events_->lines.size(), 50u);
  EXPECT_EQ(frame_->timer_count(), 1u);  // every start re-armed one timer
}

TEST_F(NotificationsService, PushCycleThroughTheReplyHandlers) {
  set_user();
  CMessageDispatcher* d = CMessageDispatcher::Peek();
  auto* group = cmd_user_group_handler::GetInstance();
  auto* push = cmd_push_msg_handler::GetInstance();
  auto answer = [](plugin_client::cmd_http_data_handler* h,
                   const std::string& body) {
    h->handle_response(reinterpret_cast<const uint8_t*>(body.data()),
                       static_cast<uint32_t>(body.size()));
  };
  // An empty attribute list changes nothing; a failure asks again in 5 min.
  answer(group, R"({"ERRNO":"0","ATTRIBUTE":[]})");
  EXPECT_EQ(frame_->timer_count(), 0u);
  group->handle_network_error(101, -1);
  EXPECT_EQ(frame_->timer_count(), 1u);
  answer(group, R"({"ERRNO":"0","ATTRIBUTE":["a","b","c"]})");
  EXPECT_EQ(d->push_attributes(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(frame_->timer_count(), 2u);
  frame_->advance(1000);  // the first push request (sends nothing)

  const std::string doc =
      R"({"platform":"windows","message":[{"msgid":21,"starttime":1,"endtime":)" +
      std::to_string(kNow + 99) + "}]}";
  answer(push, doc);
  EXPECT_EQ(d->push_index(), 1u);
  push->handle_network_error(102, 0);  // the same attribute in 5 min
  push->on_timer(cmd_push_msg_handler::kTimeoutTimer);
  answer(push, "{bad");
  EXPECT_EQ(d->push_index(), 2u);
  EXPECT_TRUE(events_->lines.empty());
  answer(push, doc);
  // The cycle ends: announced, and the next one starts at index 0; the
  // results counted on the way are reported and emptied.
  EXPECT_EQ(d->push_index(), 0u);
  EXPECT_EQ(events_->lines, std::vector<std::string>{ready_line()});
  EXPECT_NE(json_dat().find("\"msgid\" : 21"), std::string::npos);
  EXPECT_EQ(statistics_->reports,
            std::vector<std::string>{
                "notifications: name=notifications_st_1; text userid=1234; "
                "int 34101=3; int 34102=1; int 34103=1; int 34104=2; "
                "int 34105=1; int 34201=1"});
  EXPECT_TRUE(result_code_counters().empty());

  // The incremental exchange's outcomes reach the sinks.
  auto* incremental = cmd_incremental_data_handler::GetInstance();
  answer(incremental, R"({"ERRNO":"0","DELTAUP":"15","DELTADL":"3"})");
  answer(incremental, R"({"ERRNO":"4"})");
  answer(incremental, "[]");
  incremental->on_timer(cmd_incremental_data_handler::kTimeoutTimer);
  EXPECT_EQ(std::vector<std::string>(events_->lines.begin() + 1,
                                     events_->lines.end()),
            (std::vector<std::string>{"incremental 0 15 3", "incremental 4 0 0",
                                      "incremental 34203 0 0",
                                      "incremental 34204 0 0"}));
}

// The usage reports, field by field, and when they go.
TEST_F(NotificationsService, UsageReportsCarryTheirFieldsAndGoWhenTheyShould) {
  const std::string start_report =
      "notifications: name=notifications_st_1; text userid=1234; "
      "text notification_start_get_msg=notification_start_get_msg";
  // The handlers of the running dispatcher (each case starts a new one).
  auto group = [] { return cmd_user_group_handler::GetInstance(); };
  auto push = [] { return cmd_push_msg_handler::GetInstance(); };
  auto answer = [](plugin_client::cmd_http_data_handler* h,
                   const std::string& body) {
    h->handle_response(reinterpret_cast<const uint8_t*>(body.data()),
                       static_cast<uint32_t>(body.size()));
  };
  // Shown for a week: the cases' timers move the shared clock on.
  const int64_t end = kNow + 7 * 86400;
  const std::string doc =
      R"({"platform":"windows","message":[{"msgid":21,"starttime":1,"endtime":)" +
      std::to_string(end) + "}]}";
  const std::string attributes = R"({"ERRNO":"0","ATTRIBUTE":["a"]})";
  struct usage_case {
    const char* name;
    std::function<void(CMessageDispatcher*)> run;
    std::vector<std::string> reports;
    uint64_t dropped;
    size_t counters_left;
  };
  const usage_case cases[] = {
      {"timer 10005 twice: one start report",
       [&](CMessageDispatcher*) {
         group()->handle_network_error(101, -1);  // 10005 in 5 min
         frame_->advance(CMessageDispatcher::kRetryDelayMs);
         group()->handle_network_error(101, -1);
         frame_->advance(CMessageDispatcher::kRetryDelayMs);
       },
       {start_report},
       0, 1},
      {"the start report with no user id yet",
       [&](CMessageDispatcher* d) {
         d->SetUserInfo("", "", u"");
         d->on_timer(CMessageDispatcher::kUserGroupTimer);
       },
       {"notifications: name=notifications_st_1; text userid=; "
        "text notification_start_get_msg=notification_start_get_msg"},
       0, 0},
      {"two push time-outs and a reply: counts in key order",
       [&](CMessageDispatcher*) {
         answer(group(), attributes);
         result_code_counters().clear();
         push()->on_timer(cmd_push_msg_handler::kTimeoutTimer);
         push()->on_timer(cmd_push_msg_handler::kTimeoutTimer);
         answer(push(), doc);  // the last attribute: the cycle ends
       },
       {"notifications: name=notifications_st_1; text userid=1234; "
        "int 34101=1; int 34103=2"},
       0, 0},
      {"a cycle with nothing counted sends nothing",
       [&](CMessageDispatcher* d) {
         d->ReplaceDocument(document{
             {"platform", "windows"},
             {"message",
              {{{"msgid", 21}, {"starttime", 1}, {"endtime", end}}}}});
         d->FinishPushCycle();
       },
       {},
       0, 0},
      {"a cycle that leaves no message sends nothing",
       [&](CMessageDispatcher*) {
         answer(group(), attributes);
         answer(push(), R"({"platform":"windows","message":[]})");
       },
       {},
       0, 2},
      {"without the statistics service: dropped, counters emptied",
       [&](CMessageDispatcher*) {
         host_->withdraw(ICtStatistics::iid);
         answer(group(), attributes);
         answer(push(), doc);
         frame_->advance(CMessageDispatcher::kUserGroupPeriodMs);
       },
       {},
       2, 0},
  };
  for (const usage_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(restart());
    set_user();
    reset_statistics_records_dropped();
    CMessageDispatcher* d = CMessageDispatcher::Peek();
    ASSERT_NE(d, nullptr);
    c.run(d);
    EXPECT_EQ(statistics_->reports, c.reports);
    EXPECT_EQ(statistics_records_dropped(), c.dropped);
    EXPECT_EQ(result_code_counters().size(), c.counters_left);
  }
}

TEST_F(NotificationsService, SinksAndTheEntrysRestart) {
  EXPECT_EQ(service_->Advise(events_.get()), E_UNEXPECTED);
  EXPECT_EQ(service_->Reserved(), S_OK);
  uint32_t untouched = 77;
  EXPECT_EQ(plugin_->GetReservedValue(&untouched), S_OK);
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(plugin_->CanUnload(), S_FALSE);

  // The old object outlives the plugin in its holder's hands and does
  // nothing more; a new Init publishes a fresh one.
  com_ptr<INotifications> old = service_;
  EXPECT_EQ(plugin_->Uninit(), S_OK);
  EXPECT_FALSE(host_->has(SID_Notifications));
  EXPECT_EQ(old->Start(), S_OK);
  EXPECT_EQ(frame_->queued_message_count(), 0u);
  service_.reset();
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_NE(service_.get(), old.get());
  EXPECT_EQ(old->Unadvise(events_.get()), S_OK);
  old.reset();
  set_user();
  set_server();
  fetch(1);
  EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(NotificationsService, InitFailsWithoutTheStatisticsService) {
  EXPECT_EQ(plugin_->Uninit(), S_OK);
  service_->Unadvise(events_.get());
  service_.reset();
  host_->withdraw(SID_StatDat);
  plugin_ = make_com_object<CDownloadLibPlugin>();
  EXPECT_EQ(plugin_->Init(host_.get()), E_FAIL);
  EXPECT_FALSE(host_->has(SID_Notifications));
  plugin_.reset();
}

}  // namespace

}  // namespace notifications
