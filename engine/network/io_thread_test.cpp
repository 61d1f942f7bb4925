// The network command object on the engine's manual frame with the frame
// client's scripted sockets: its message table, timers, connectivity and
// keep-alive rules, the quit sequence, and its account, share and
// cloud-file requests with the events they raise through a real engine
// object and recording parts around it.
#include "engine/network/io_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "common/asyn_io_frame/scripted_frame_test_util.h"
#include "common/dll_factory/BaseComFactory.h"
#include "engine/core/ct_data.h"
#include "engine/core/worker_threads.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/test/plexa_fixture.h"
#include "engine/network/io_thread_links.h"
#include "engine/protocol/cmd_plexa_authcode.h"
#include "engine/protocol/protocol_agent_handler.h"
#include "engine/statistics/rate_login_statistics.h"
#include "engine/test/neutral_io_thread_links.h"
#include "engine/web/public_link_handlers.h"
#include "engine/web/web_commands.h"
#include "engine/web/web_test_util.h"
#include "platform/config/service_ini.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"

namespace engine {

namespace {

using web_test::body_of;

// The parts around io_thread, recording each call as one line.
class recording_io_links : public engine_test::neutral_io_thread_links {
 public:
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    lines_.clear();
  }
  size_t count(const std::string& prefix) {
    const auto all = lines();
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(),
        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  void stop_transfers_for_quit(io_thread* io) override {
    add("stop_for_quit");
    if (downloads_stop_at_once)
      io->finish_quit(0);
  }
  void quit_timed_out() override { add("quit_timed_out"); }
  bool transfer_message(uint32_t code, uintptr_t first, void*) override {
    add("transfer " + std::to_string(code) + " " + std::to_string(first));
    return true;
  }
  void discard_payload(uint32_t code, uintptr_t, void*) override {
    add("discard " + std::to_string(code));
  }
  void lan_message(uint32_t code, uintptr_t, void*) override {
    add("lan " + std::to_string(code));
  }
  bool add_ct_data(const ct_data&) override {
    add("ct_data");
    return true;
  }
  bool has_notifications() override { return notifications; }
  void notifications_set_server(const std::string& host,
                                uint16_t port) override {
    add("set_server " + host + ":" + std::to_string(port));
  }
  void notifications_fetch(const std::string& type,
                           int32_t number,
                           bool) override {
    add("fetch " + type + " " + std::to_string(number));
  }
  void notifications_set_user_info(const std::string& user,
                                   const std::string& session,
                                   const std::u16string& folder) override {
    add("user_info " + user + " " + session + " " +
        platform::utf16_to_utf8(folder));
  }
  void set_cache_root(const std::u16string& folder) override {
    add("cache_root " + platform::utf16_to_utf8(folder));
  }
  web_links web_receivers() override { return receivers; }
  bool journal_entry(const std::u16string& local,
                     file_journal_entry* out) override {
    auto it = journal.find(local);
    if (it == journal.end())
      return false;
    *out = it->second;
    return true;
  }
  server_path local_to_server_path(const std::u16string& local) override {
    return server_path(u"/srv" + local);
  }
  void network_state(bool up) override {
    add(std::string("network ") + (up ? "up" : "down"));
  }
  void refresh_cloud_tree() override { add("refresh_tree"); }
  void on_session_lost() override { add("session_lost"); }
  void build_status_json() override { add("status_json"); }

  bool downloads_stop_at_once = true;
  bool notifications = true;
  web_links receivers;
  std::map<std::u16string, file_journal_entry> journal;

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> g(lock_);
    lines_.push_back(std::move(line));
  }
  std::mutex lock_;
  std::vector<std::string> lines_;
};

class fake_tester : public connectivity_tester {
 public:
  explicit fake_tester(int* runs) : runs_(runs) {}
  void run(const std::string&, const std::string&, uint16_t) override {
    ++*runs_;
  }

 private:
  int* runs_;
};

// An analytics record that counts its destruction.
class counted_record : public ct_data {
 public:
  explicit counted_record(int* deaths) : deaths_(deaths) {}
  ~counted_record() override { ++*deaths_; }

 private:
  int* deaths_;
};

class IoThreadTest : public engine_test::PlexaTest {
 protected:
  void SetUp() override {
    dll_factory::peer_id_text_set("PEERID0123456789");
    folder_ = fresh_test_folder();
    const std::string ini = (folder_ / "service.ini").string();
    ASSERT_TRUE(platform::write_file_atomic(ini, web_test::kServiceIni));
    platform::set_service_ini_path(ini);
    frame_client::set_proxy_info_for_testing(frame_client::proxy_info());
    frame_client::set_use_https_port(false);
    env_.settings().set_number("plexa", "https_port", 8443);
    env_.settings().set_text("plexa", "plexa_conn_server", "127.0.0.2");
    links_io_.receivers.dispatcher = &sync_side_;
    links_io_.receivers.thumbnails = &sync_side_;
    links_io_.receivers.storage_tokens = &sync_side_;
    set_io_thread_links(&links_io_);
    io_ = std::make_unique<io_thread>();
    io_->set_tester_for_testing(std::make_unique<fake_tester>(&test_runs_));
    io_->start(plexa_.get());
    start();  // the sync thread's start hook opens the message entry
  }
  void TearDown() override {
    plexa_->Uninitialize();
    io_.reset();
    set_io_thread_links(nullptr);
    set_account_info(account_info());
    frame_client::scripted::queue().clear();
    platform::set_service_ini_path(std::string());
    dll_factory::peer_id_text_release();
  }
  std::vector<std::string> io_lines() {
    sync_barrier();
    return links_io_.lines();
  }
  // Connections opened so far to the web hosts (127.0.0.1), or to the sync
  // connection server (127.0.0.2).
  size_t connects(const std::string& host = "127.0.0.1") {
    const auto& log = net_.w().log;
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& e) {
          return e.find(" connect " + host + ":") != std::string::npos;
        }));
  }
  void sign_in(const std::string& session,
               const std::string& email,
               const std::string& phone) {
    account_info a;
    a.user_id = 4242;
    a.session_id = session;
    a.text_e = email;
    a.text_f = phone;
    set_account_info(a);
  }
  std::vector<std::string> events() { return sink_->events(); }

  frame_client::scripted::frame net_;
  recording_io_links links_io_;
  web_test::recording_sync_side sync_side_;
  std::unique_ptr<io_thread> io_;
  int test_runs_ = 0;
  std::filesystem::path folder_;
};

TEST(IoEndpointsTest, DefaultsAndSettings) {
  engine_test::frame_env env;
  const io_endpoints d = io_endpoints::read();
  for (const std::string* host :
       {&d.conn_server, &d.captcha_server, &d.web_server, &d.vcmd_server,
        &d.share_server, &d.oauth_server})
    EXPECT_EQ(*host, "127.0.0.1");
  EXPECT_EQ(d.port, 80);
  EXPECT_EQ(d.https_port, 443);

  env.settings().set_text("plexa", "plexa_vcmd_server", "127.0.0.7");
  env.settings().set_number("plexa", "port", 65536 + 8080);  // 16 bits kept
  const io_endpoints s = io_endpoints::read();
  EXPECT_EQ(s.vcmd_server, "127.0.0.7");
  EXPECT_EQ(s.conn_server, "127.0.0.1");
  EXPECT_EQ(s.port, 8080);
}

// Codes outside the table change nothing; the pipelines' codes go to their
// receivers with the sub-code; the ping code takes the dedicated agent
// whatever kind its block names; a posted message reaches io_thread only
// through the frame.
TEST_F(IoThreadTest, RoutesMessagesByCode) {
  for (uint32_t code : {0u, 99u, 139u, 500u})
    EXPECT_EQ(io_thread::PostMessage(code, 1, nullptr), S_OK);
  for (uint32_t code : {104u, 105u, 106u, 125u, 126u, 127u, 128u, 132u, 134u})
    io_thread::PostMessage(code, 7, nullptr);
  pump();
  std::vector<std::string> want;
  for (int code : {104, 105, 106, 125, 126, 127, 128, 132, 134})
    want.push_back("transfer " + std::to_string(code) + " 7");
  EXPECT_EQ(io_lines(), want);

  auto block = std::make_unique<cmd_param>();
  block->kind = 6;
  block->timeout = 1000;
  block->command = std::make_unique<cmd_plexa_authcode>();
  io_->handle_message(100, 0, reinterpret_cast<uintptr_t>(block.release()));
  EXPECT_TRUE(io_->agents()->agent(6)->carrying());
  auto ping = std::make_unique<cmd_param>();
  ping->kind = 6;
  ping->timeout = 1000;
  ping->command = std::make_unique<cmd_plexa_authcode>();
  io_->handle_message(102, 0, reinterpret_cast<uintptr_t>(ping.release()));
  EXPECT_TRUE(io_->agents()->extra()->carrying());
  for (int kind = 0; kind < protocol_agents::kKinds; ++kind)
    EXPECT_EQ(io_->agents()->agent(kind)->carrying(), kind == 6) << kind;
}

// Messages whose payload is required but missing are dropped; payloads of
// messages delivered or discarded are freed.
TEST_F(IoThreadTest, NullPayloadsIgnoredAndPayloadsFreed) {
  for (uint32_t code : {101u, 103u, 109u, 112u, 116u, 117u, 120u, 121u, 122u,
                        123u, 124u, 135u, 136u})
    io_thread::PostMessage(code, 0, nullptr);
  pump();
  EXPECT_TRUE(io_lines().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(io_->token_busy());

  // A password log-in without the machine facts: dropped, credentials freed
  // (the leak checker watches the rest).
  io_thread::PostMessage(120, reinterpret_cast<uintptr_t>(new login_request),
                         nullptr);
  pump();
  EXPECT_FALSE(io_->token_busy());

  int deaths = 0;
  io_thread::PostMessage(103, 0, new counted_record(&deaths));
  pump();
  EXPECT_EQ(deaths, 1) << "delivered: freed after use";
  EXPECT_TRUE(io_lines().empty()) << "a record without event name is dropped";

  // Undelivered: the sink is gone before the frame runs.
  io_thread::PostMessage(103, 0, new counted_record(&deaths));
  io_thread::PostMessage(123, 0, new captcha_request);
  io_thread::PostMessage(116, 0, new public_link_open_request);
  io_thread::PostMessage(130, 3, nullptr);
  io_->stop();
  pump();
  EXPECT_EQ(deaths, 2);
  EXPECT_EQ(links_io_.count("discard 130"), 1u);
}

// The tester runs once per period while no test is running; only the
// second failure in a row reports the network down, and every failure after
// it again; a success reports it up and starts the count anew.
TEST_F(IoThreadTest, ConnectivityNeedsTwoFailuresInARow) {
  env_.frame().advance(io_thread::kTestPeriodMs);
  EXPECT_EQ(test_runs_, 1);
  env_.frame().advance(io_thread::kTestPeriodMs);
  EXPECT_EQ(test_runs_, 1) << "a test is still running";

  struct step {
    int32_t result;
    int32_t listener;
    const char* reported;  // null: nothing
  };
  const step steps[] = {
      {2, 3, nullptr},        {2, 3, "network down"}, {2, 3, "network down"},
      {1, 3, "network up"},   {2, 3, nullptr},        {2, 7, nullptr},
      {2, 3, "network down"},
  };
  for (const step& s : steps) {
    links_io_.clear();
    io_->on_test_result(s.result, s.listener);
    const auto lines = io_lines();
    if (s.reported)
      EXPECT_EQ(lines, std::vector<std::string>{s.reported});
    else
      EXPECT_TRUE(lines.empty()) << lines.front();
  }
  env_.frame().advance(io_thread::kTestPeriodMs);
  EXPECT_EQ(test_runs_, 2);
}

// The keep-alive ping: sent on the dedicated agent; while one is in flight
// the next tick sends nothing; once it ended the next tick sends again.
TEST_F(IoThreadTest, KeepAlivePingNeverOverlaps) {
  net_.w().connect_error = 10061;  // the first exchange fails at once
  env_.frame().advance(io_thread::kPingPeriodMs);
  EXPECT_EQ(connects("127.0.0.2"), 1u);
  net_.pump();
  sync_barrier();  // the failure clears the mark on the sync thread
  EXPECT_FALSE(io_->ping_in_flight());

  net_.w().connect_error = 0;  // the next one waits for an answer
  env_.frame().advance(io_thread::kPingPeriodMs);
  EXPECT_EQ(connects("127.0.0.2"), 2u);
  EXPECT_TRUE(io_->ping_in_flight());
  EXPECT_TRUE(io_->agents()->extra()->carrying());
  io_->send_noreply_ping();  // what the next tick does
  pump();
  EXPECT_EQ(connects("127.0.0.2"), 2u) << "in flight: nothing sent";

  // No answer: the agent's time-out ends the ping, and the next goes out.
  env_.frame().advance(15000);
  sync_barrier();
  EXPECT_FALSE(io_->ping_in_flight());
  io_->send_noreply_ping();
  pump();
  EXPECT_EQ(connects("127.0.0.2"), 3u);
}

TEST_F(IoThreadTest, QuitWithoutRunningDownloadsAnswersAtOnce) {
  io_->stop_tasks_for_quit();
  EXPECT_EQ(events(), std::vector<std::string>{"OnQuitAfterTaskStopOk(0)"});
  env_.frame().advance(io_thread::kQuitWaitMs * 2);
  EXPECT_EQ(events().size(), 1u) << "the quit timer was killed";
  EXPECT_TRUE(io_->quitting());
  EXPECT_EQ(links_io_.count("quit_timed_out"), 0u);
}

TEST_F(IoThreadTest, QuitWaitRunsOutOnce) {
  links_io_.downloads_stop_at_once = false;
  io_->stop_tasks_for_quit();
  env_.frame().advance(io_thread::kQuitWaitMs - 1);
  EXPECT_TRUE(events().empty());
  env_.frame().advance(1);
  EXPECT_EQ(events(), std::vector<std::string>{"OnQuitAfterTaskStopOk(1)"});
  EXPECT_EQ(links_io_.count("quit_timed_out"), 1u);
  env_.frame().advance(io_thread::kQuitWaitMs * 2);
  EXPECT_EQ(events().size(), 1u);
}

// The notification server is named once per process; every fetch goes out.
// The notification target: selector 0 the user, 1 the cache root, others
// nothing.
TEST_F(IoThreadTest, NotificationServerSetOnceAndTargets) {
  sign_in(std::string("\x01\xab", 2), "a@x.cn", "");
  for (int i = 0; i < 2; ++i) {
    auto* r = new notification_request;
    r->type = "news";
    r->number = i;
    io_thread::PostMessage(136, 0, r);
  }
  io_thread::PostMessage(112, 2, new std::u16string(u"/other"));
  io_thread::PostMessage(112, 0, new std::u16string(u"/cfg"));
  io_thread::PostMessage(112, 1, new std::u16string(u"/cache"));
  pump();
  const auto lines = io_lines();
  ASSERT_GE(lines.size(), 4u);
  // Another test of this process may have named the server already.
  const size_t first = lines[0].rfind("set_server", 0) == 0 ? 1 : 0;
  EXPECT_EQ(links_io_.count("set_server"), first);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + first, lines.end()),
            (std::vector<std::string>{"fetch news 0", "fetch news 1",
                                      "user_info 4242 01ab /cfg",
                                      "cache_root /cache"}));
}

// One request of a kind at a time: a second one while the first runs is
// dropped without an event; the result clears the mark and the next request
// goes out.
TEST_F(IoThreadTest, BusyKindsDropSecondRequests) {
  sign_in("S1", "a@x.cn", "13800000000");
  struct kind {
    const char* name;
    std::function<void(io_thread&)> request;
    const char* event_prefix;
  };
  const kind kinds[] = {
      {"shared list", [](io_thread& io) { io.do_get_shared_list(); },
       "OnShareList(13"},
      {"accept", [](io_thread& io) { io.do_share_accept(5, 1); },
       "OnShareAccept(13"},
      {"invite",
       [](io_thread& io) { io.do_share_invite(u"/f", u"hi", {u"b@x.cn"}); },
       "OnShareInvite(13"},
      {"sms", [](io_thread& io) { io.do_send_phone_sms("13800000000", 2, ""); },
       "OnSendPhoneSMSResult(13"},
  };
  for (const kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const size_t before = connects();
    const size_t events_before = events().size();
    k.request(*io_);
    k.request(*io_);
    EXPECT_EQ(connects(), before + 1);
    // The server goes away: the one request fails.
    net_.w().read_error = 10054;
    frame_client::scripted::queue().clear();
    env_.frame().advance(300000);  // the handler's time-out ends it
    pump();
    const auto all = events();
    ASSERT_EQ(all.size(), events_before + 1);
    EXPECT_EQ(all.back().rfind(k.event_prefix, 0), 0u)
        << testing::PrintToString(all);
    k.request(*io_);
    EXPECT_EQ(connects(), before + 2) << "the mark was cleared";
    frame_client::scripted::queue().clear();
    env_.frame().advance(300000);
    pump();
  }
}

// A password grant carries the captcha id and the user's answer only once
// an account-server reply asked for a captcha; the token handler is made
// anew after the dispatcher released it.
TEST_F(IoThreadTest, CaptchaFieldsOnlyAfterACaptchaReply) {
  auto login = [&](const std::string& answer) {
    auto* r = new login_request;
    r->user_name = "ann";
    r->password = "pw";
    r->extra_text = answer;
    auto* extra = new login_extra{"1920x1080", "00-11", "5.0", "linux"};
    io_thread::PostMessage(120, reinterpret_cast<uintptr_t>(r), extra);
    pump();
    net_.pump();
  };
  login("");
  EXPECT_TRUE(io_->token_busy());
  const std::string first = body_of(net_.w().written);
  EXPECT_NE(first.find("username=ann"), std::string::npos) << first;
  EXPECT_EQ(first.find("cc_id"), std::string::npos);
  EXPECT_EQ(first.find("check_code"), std::string::npos);

  login("");  // busy: dropped
  EXPECT_EQ(connects(), 1u);

  io_->set_captcha_id("cc42");  // as the token handler does on such a reply
  io_->set_token_busy(false);   // the dispatcher handled the result ...
  io_thread::PostMessage(137, 0, nullptr);  // ... and released the handler
  pump();
  net_.w().written.clear();
  frame_client::scripted::queue().clear();
  login("7x9q");
  EXPECT_EQ(connects(), 2u);
  const std::string second = body_of(net_.w().written);
  EXPECT_NE(second.find("cc_id=cc42"), std::string::npos) << second;
  EXPECT_NE(second.find("check_code=7x9q"), std::string::npos) << second;
}

// The signed web address: session and authcode in lower-case hex, the
// e-mail as login name, the phone when there is no e-mail.
TEST_F(IoThreadTest, WebLoginUrlFromAnAuthcode) {
  cmd_plexa_authcode_resp reply;
  wire_out w;
  w.u16(0);
  w.str(std::string("\x0f\xa0", 2));
  ASSERT_TRUE(
      reply.decode_body(w.bytes.data(), static_cast<uint32_t>(w.bytes.size())));
  sign_in(std::string("\x01\xab", 2), "a@x.cn", "13800000000");
  io_->notify_authcode_success(reply, 0);
  sign_in(std::string("\x01\xab", 2), "", "13800000000");
  io_->notify_authcode_success(reply, 0);
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "OnGetWebLoginUrl(140, 01ab, 4242, 0fa0, a@x.cn)",
                "OnGetWebLoginUrl(140, 01ab, 4242, 0fa0, 13800000000)"}));
}

// Refusals of the authcode: some server codes need the dispatcher; the
// event follows in every case.
TEST_F(IoThreadTest, AuthcodeRefusalFollowUps) {
  struct row {
    int32_t code;
    int server;  // -1: no reply
    const char* follow_up;
  };
  const row rows[] = {
      {143, 10223, "session_lost"}, {143, 10301, "refresh_tree"},
      {143, 10304, "refresh_tree"}, {143, 10401, "refresh_tree"},
      {143, 10305, nullptr},        {143, -1, nullptr},
      {13, 10223, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.code * 100000 + r.server);
    links_io_.clear();
    const size_t before = events().size();
    cmd_plexa_authcode_resp reply;
    if (r.server >= 0) {
      wire_out w;
      w.u16(static_cast<uint16_t>(r.server));
      reply.decode_body(w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
    }
    io_->notify_authcode_failed(r.code, r.server >= 0 ? &reply : nullptr, 0);
    const auto lines = io_lines();
    if (r.follow_up)
      EXPECT_EQ(lines, std::vector<std::string>{r.follow_up});
    else
      EXPECT_TRUE(lines.empty());
    const auto all = events();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back(),
              "OnGetWebLoginUrl(" + std::to_string(r.code) + ", , 0, , )");
  }
  io_->notify_authcode_failed(14, nullptr, 1);
  EXPECT_EQ(events().back(),
            "OnCreateShareFolderInternalResult(1, 14, , 0, , )");
}

// A second folder link while the first waits for its authcode is dropped
// and the first path kept.
TEST_F(IoThreadTest, FolderLinkWaitsForItsAuthcode) {
  sign_in("S1", "a@x.cn", "");
  io_->do_share_folder_link(u"/home/u/Sync/a");
  io_->do_share_folder_link(u"/home/u/Sync/b");
  EXPECT_EQ(io_->link_path(), u"/home/u/Sync/a");
}

// The three stages of a cloud-file operation: the server's acceptance asks
// for a tree refresh, a newer namespace version waits for the fetch, the
// applied change list completes it with one event.
TEST_F(IoThreadTest, RenameCompletesOnlyAfterTheChangeList) {
  sign_in("S1", "a@x.cn", "");
  io_->do_rename_node(u"/nowhere", u"b.txt");
  EXPECT_EQ(events(), std::vector<std::string>{"OnRenameCloudFile(10723)"});

  file_journal_entry e;
  e.path = server_path(u"/docs/a.txt");
  e.local.state = 1;
  e.local.dir = 0;
  links_io_.journal[u"/l/a.txt"] = e;
  links_io_.clear();
  net_.w().inbound.push_back(web_test::http_reply(200, R"({"ERRNO":"0"})"));
  io_->do_rename_node(u"/l/a.txt", u"b.txt");
  net_.pump();  // the server accepts: stage 1
  EXPECT_NE(net_.w().written.find("rename"), std::string::npos);
  // The server path travels in base 64, the session in hex.
  EXPECT_NE(net_.w().written.find(R"("sid":"5331","path":"L2RvY3MvYS50eHQ=")"),
            std::string::npos)
      << net_.w().written;
  EXPECT_TRUE(io_->pending(io_thread::kRename));
  EXPECT_EQ(io_lines(), std::vector<std::string>{"refresh_tree"});
  io_->advance_pending_cloud_operations(1);
  EXPECT_EQ(io_lines(), std::vector<std::string>{"refresh_tree"});
  io_->advance_pending_cloud_operations(0);
  EXPECT_EQ(io_lines(),
            (std::vector<std::string>{"refresh_tree", "refresh_tree"}));
  EXPECT_EQ(events().size(), 1u) << "nothing raised before the change list";
  io_->complete_pending_cloud_operations();
  io_->complete_pending_cloud_operations();
  EXPECT_EQ(events(), (std::vector<std::string>{"OnRenameCloudFile(10723)",
                                                "OnRenameCloudFile(0)"}));
  EXPECT_FALSE(io_->pending(io_thread::kRename));
}

TEST_F(IoThreadTest, NodeFailuresAndEmptyLists) {
  sign_in("S1", "a@x.cn", "");
  io_->do_copy_node({u"/l/none"}, u"/dst");
  EXPECT_FALSE(io_->pending(io_thread::kCopy)) << "nothing to copy";
  EXPECT_EQ(connects(), 0u);

  io_->do_delete_node({});
  EXPECT_TRUE(io_->pending(io_thread::kDelete)) << "an empty list is sent";
  EXPECT_EQ(connects(), 1u);

  io_->notify_move_node_failed(13);
  io_->notify_move_node_failed(14);
  EXPECT_EQ(io_lines(), std::vector<std::string>{"refresh_tree"})
      << "only a time-out may have reached the server";
  io_->notify_delete_node_success(3);
  io_->notify_delete_node_failed(5);
  io_->notify_delete_node_success(3);  // clear: nothing
  io_->notify_add_cloud_dir_failed(13);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "OnMoveCloudFiles(13, null)",
                          "OnMoveCloudFiles(14, null)", "OnDeleteCloudFiles(0)",
                          "OnDeleteCloudFiles(5)", "OnAddCloudDir(, 13)"}));
  EXPECT_EQ(links_io_.count("refresh_tree"), 1u);
}

// Stage 3 arriving from the dispatcher and from a handler's report at the
// same time raises the event once.
TEST_F(IoThreadTest, CompletionFromTwoThreadsRaisesOnce) {
  for (int round = 0; round < 50; ++round) {
    io_->do_delete_node({});  // pending
    std::thread other([&] { io_->complete_pending_cloud_operations(); });
    io_->complete_pending_cloud_operations();
    other.join();
  }
  const auto all = events();
  EXPECT_EQ(std::count(all.begin(), all.end(), "OnDeleteCloudFiles(0)"), 50);
}

TEST_F(IoThreadTest, AccountDetailsFailureCountsUnlessCounted) {
  reset_login_counters();
  io_->notify_account_details_failed(14, false);
  io_->notify_account_details_failed(13, true);
  const auto lines = io_lines();
  EXPECT_EQ(login_event_count(login_counter::F_uid), 1u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "status_json"), 2);
  EXPECT_EQ(events().size(), 2u);
}

// The account details reach the process-wide record before the client
// hears of them, and the login counters count the success.
TEST_F(IoThreadTest, AccountDetailsStoredBeforeTheEvent) {
  sign_in("S1", "", "");
  reset_login_counters();
  std::string seen_email;
  sink_->on_event = [&](engine_test::recording_sink*, const std::string& line) {
    if (line.rfind("OnAccountDetails", 0) == 0) {
      account_info now;
      get_account_info(&now);
      seen_email = now.text_e;
    }
  };
  vcmd_account_details reply;
  reply.uid = 4242;
  reply.email = "a@x.cn";
  reply.phone = "13800000000";
  reply.emAct = 1;
  reply.phAct = 0;
  reply.total = 1000;
  reply.used = 10;
  reply.package.bVip = 1;
  reply.package.growth = 0x123456789;
  reply.package.vipLevel = 3;
  reply.package.endTime = 1700000000;
  reply.package.bYear = 1;
  reply.package.spaceType = 520;
  reply.expireInfo[1] = 7;
  const size_t owned_before = sink_->owned().size();
  io_->notify_account_details_success(reply);
  sink_->on_event = nullptr;
  EXPECT_EQ(seen_email, "a@x.cn");
  // The membership block in the client's layout: 4-byte packing, the
  // expiry values, then total and used space.
  ASSERT_EQ(sink_->owned().size(), owned_before + 1);
  const auto* block = static_cast<const uint8_t*>(sink_->owned().back());
  auto i32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, block + at, sizeof v);
    return v;
  };
  auto i64 = [&](size_t at) {
    int64_t v;
    std::memcpy(&v, block + at, sizeof v);
    return v;
  };
  EXPECT_EQ(i32(4), 1);
  EXPECT_EQ(i64(12), 0x123456789);
  EXPECT_EQ(i32(24), 3);
  EXPECT_EQ(i64(44), 1700000000);
  EXPECT_EQ(i32(52), 1);
  EXPECT_EQ(i32(72), 520);
  EXPECT_EQ(i32(80), 7);
  EXPECT_EQ(i64(84), 1000);
  EXPECT_EQ(i64(92), 10);
  account_info now;
  get_account_info(&now);
  EXPECT_EQ(now.session_id, "S1") << "the rest of the record is kept";
  EXPECT_EQ(now.total_space, 1000);
  EXPECT_EQ(login_event_count(login_counter::S_uid), 1u);
  EXPECT_EQ(login_event_count(login_counter::F_uid), 0u);
}

// A phone code the handler cannot start is answered at once with 999 and
// leaves the kind free for the next request.
TEST_F(IoThreadTest, PhoneCodeNotStartedAnswersAtOnce) {
  io_->do_send_phone_code("12");
  io_->do_send_phone_code("12");
  EXPECT_EQ(events(), (std::vector<std::string>{"OnSendPhoneCode(999)",
                                                "OnSendPhoneCode(999)"}));
  EXPECT_EQ(connects(), 0u);
}

// The phone registration's outcomes as the client reads them: 150 is
// "registered" there, so only a success may carry it.
TEST_F(IoThreadTest, PhoneRegistrationReportsSuccessAs150Only) {
  io_->notify_register_phone_success("13800138000");
  io_->notify_register_phone_result(154);
  io_->notify_register_phone_failed();
  EXPECT_EQ(events(),
            (std::vector<std::string>{"OnRegisterAccountResult(150, )",
                                      "OnRegisterAccountResult(154, )",
                                      "OnRegisterAccountResult(152, )"}));
}

// Twenty thumbnails at once; the 21st goes back to the thumbnail manager.
TEST_F(IoThreadTest, ThumbnailPoolHandsBackThe21st) {
  for (int i = 0; i < 21; ++i)
    io_thread::request_thumbnail(
        std::string("/").append(std::to_string(i)).append(".jpg"), 0, "");
  io_thread::request_thumbnail("", 0, "");  // nothing to fetch
  pump();
  EXPECT_EQ(io_->thumbnail_pool_size(), 20u);
  sync_barrier();
  EXPECT_EQ(sync_side_.lines(),
            std::vector<std::string>{"thumb_failed /20.jpg 0"});
}

}  // namespace

}  // namespace engine
