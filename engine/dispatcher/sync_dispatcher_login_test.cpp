// The sign-in results and the start of the sync, run on the engine's sync
// thread against recording links and a real engine object's events. Each
// locale text reads "<id>".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/dll_factory/locale_resources.h"
#include "engine/core/worker_threads.h"
#include "engine/dispatcher/dispatcher_test_util.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/facade/test/recording_sink.h"
#include "engine/test/frame_env.h"
#include "platform/base/at_exit.h"
#include "platform/config/service_ini.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

using u8 = std::string;

// Turns each overridden call into one line of text, in call order, so a test can compare a whole
// list and check the order of the dispatcher's steps as well as their arguments.
class login_links : public dispatcher_test::recording_links {
 public:
  // Locked because the dispatcher calls in on the sync thread while the test thread empties the
  // list through `taken`.
  void note(std::string s) {
    std::lock_guard<std::mutex> hold(lock);
    requests.push_back(std::move(s));
  }
  // Swaps the list out, so each check sees just the calls made since the last one. Calling it and
  // dropping the result clears what the setup left behind.
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> out;
    out.swap(requests);
    return out;
  }

  void send_ping() override { note("ping"); }
  void post_captcha_request(std::string address, int32_t code) override {
    note("123 " + address + " " + std::to_string(code));
  }
  void post_folder(uint8_t flag, std::u16string folder) override {
    note("112 " + std::to_string(flag) + " " + platform::utf16_to_utf8(folder));
  }
  void post_account_refresh() override { note("111"); }
  void post_first_sync_start() override { note("128"); }
  // The real time differs from run to run, so it is reduced to a fixed text; a value of zero or
  // below reads differently and fails the comparison.
  void store_login_time(int64_t seconds) override {
    note(seconds > 0 ? "login_time" : "login_time 0");
  }
  bool store_login_values(const std::string& user,
                          const std::string& token,
                          int64_t id,
                          const std::string& session) override {
    note("pref " + user + " " + token + " " + std::to_string(id) + " " +
         session);
    return true;
  }
  void store_space(int64_t used, int64_t total) override {
    note("space " + std::to_string(used) + " " + std::to_string(total));
  }
  void set_upload_free_space(uint64_t bytes) override {
    note("free " + std::to_string(bytes));
  }
  void start_downloads() override { note("start_downloads"); }
  void start_uploads() override { note("start_uploads"); }
  void resume_hashing() override { note("resume_hashing"); }
  void resume_uploads() override { note("resume_uploads"); }
  void resume_downloads() override { note("resume_downloads"); }
  void prepare_sync_root(const std::u16string& root) override {
    note("prepare " + platform::utf16_to_utf8(root));
  }
  void share_sync_root(const std::u16string& root) override {
    note("share " + platform::utf16_to_utf8(root));
  }
  void set_lan_ready() override { note("lan_ready"); }
  void resync_cloud_operations() override { note("resync"); }
  void post_account_details(int64_t id) override {
    note("122 " + std::to_string(id));
  }
  void clear_token_request_busy() override { note("token_done"); }
  bool post_token_applied() override {
    note("137");
    return true;
  }
  // An empty `root` plays the missing sync folder: this returns false and leaves `out` alone,
  // which sends `start_file_ctrl` out early.
  bool read_sync_root(std::u16string* out) override {
    if (root.empty())
      return false;
    *out = root;
    return true;
  }

  // Not covered by `lock`: the test sets it between `on_sync` calls, when no call that reads it is
  // running.
  std::u16string root;
  std::mutex lock;
  std::vector<std::string> requests;  // guarded
};

// Wires the dispatcher to recording links and a real engine object with a recording sink, then
// starts the engine threads. Tests drive the dispatcher inside `on_sync` and read the results
// after it returns. Setup attaches the links and the facade before the threads start, and teardown
// detaches them after the threads have stopped, so no task on those threads runs with one of them
// missing.
class LoginTest : public ::testing::Test {
 protected:
  LoginTest() {
    exits_.emplace();
    plexa_ = new CPlexa();
    sink_ = new engine_test::recording_sink();
    EXPECT_EQ(plexa_->AddEventSink(sink_.get()), S_OK);
    d_ = sync_dispatcher::GetInstance();
    d_->set_links(&links_);
    d_->set_facade(plexa_.get());
    // The version 1.2 turns up again in the expected status texts, after `<10004>`.
    d_->set_version_sources(
        {[] { return std::string("1.2"); }, nullptr, nullptr});
    EXPECT_TRUE(start_engine_threads());
    const fs::path dir = fresh_test_folder();
    fs::create_directories(dir / "locales");
    std::ofstream strings(dir / "locales" / "en-US.strings");
    // The three texts found in the expected login-status events: 10004 opens both, 10073 follows
    // when signed in and 13631 when signed out.
    for (int id : {10004, 10073, 13631})
      strings << id << "=<" << id << ">\n";
    strings.close();
    EXPECT_TRUE(
        dll_factory::locale_resources::GetInstance()->LoadLocaleModuleFrom(
            dir.string() + "/", 2));
  }
  ~LoginTest() override {
    // The timers are stopped on the sync thread, where the tests started them, and before that
    // thread ends. `fast_queue_timer` and `ping_retry_timer` are stopped by name besides the
    // common call.
    on_sync([this] {
      d_->stop_timers_and_transactions();
      d_->fast_queue_timer.stop();
      d_->ping_retry_timer.stop();
    });
    stop_engine_threads();
    d_->set_links(nullptr);
    d_->set_facade(nullptr);
    exits_.reset();
    plexa_->RemoveEventSink(sink_.get());
    plexa_->Uninitialize();
    plexa_.reset();
    dll_factory::locale_resources::Destroy();
  }

  // Runs `fn` on the sync thread and waits for it to finish, so lambdas may capture the test's
  // locals by reference. An empty `fn` serves as a barrier: once it has run, the notices posted
  // before it have run too.
  void on_sync(std::function<void()> fn) {
    class closure : public WaitableTask {
     public:
      explicit closure(std::function<void()> f) : f_(std::move(f)) {}
      void Run() override { f_(); }

     private:
      std::function<void()> f_;
    };
    sync_thread::RunWaitableTask(FROM_HERE,
                                 std::make_unique<closure>(std::move(fn)));
  }
  // The events since the last call.
  std::vector<std::string> fresh() {
    // The sink returns its whole history, so `taken_` remembers how many events were already
    // handed out. With 3 taken and 5 recorded, the last 2 are returned and `taken_` becomes 5.
    const auto ev = sink_->events();
    std::vector<std::string> out(ev.begin() + taken_, ev.end());
    taken_ = ev.size();
    return out;
  }
  // The login-status events since the last call (the status pair beside
  // them is throttled and not this code's).
  std::vector<std::string> fresh_logins() {
    // Built on `fresh`, so the events filtered out here count as taken and do not show up in a
    // later call.
    std::vector<std::string> out;
    for (auto& e : fresh())
      if (e.rfind("OnLoginStatusChanged(", 0) == 0)
        out.push_back(e);
    return out;
  }
  // `stoi` stops at the first comma, so `OnLoginStatusChanged(7, ...` gives 7.
  static int32_t status_of(const std::string& event) {
    const auto open = event.find('(');
    return std::stoi(event.substr(open + 1));
  }

  engine_test::frame_env env_;
  std::optional<platform::at_exit_list> exits_;
  login_links links_;
  platform::com_ptr<CPlexa> plexa_;
  platform::com_ptr<engine_test::recording_sink> sink_;
  sync_dispatcher* d_ = nullptr;
  size_t taken_ = 0;
};

TEST_F(LoginTest, FailedSignInsReportTheTableStatus) {
  // (code, status): the login handler's code 2 is a network failure and
  // stays 2; everything else goes by the table.
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {2, 2},      {13, 5},    {14, 2},    {21, 12},    {22, 13},
      {20002, 7},  {40012, 7}, {40013, 7}, {40008, 11}, {40014, 10},
      {40024, 14}, {6, 1},     {40009, 1}, {0, 1}};
  // Each code must raise exactly one login event. The pending flag is set by hand, as no request
  // was started, to show that the failure clears it.
  for (const auto& [code, status] : cases) {
    on_sync([&] {
      d_->login_pending = true;
      d_->notify_login_failed(code);
      EXPECT_FALSE(d_->login_pending);
      EXPECT_EQ(d_->signed_out, 1u);
    });
    const auto ev = fresh_logins();
    ASSERT_EQ(ev.size(), 1u) << code;
    EXPECT_EQ(ev.back(), "OnLoginStatusChanged(" + std::to_string(status) +
                             ", <10004>  1.2\r\n<13631>, 0, -1)")
        << code;
  }
  // The active-site and merge failures go by the table too (no code 2
  // special case there).
  on_sync([&] {
    // Code 2 has no table entry and comes out as 1 here, while 40014 is listed and gives 10.
    d_->active_site_pending = true;
    d_->notify_active_site_failed(2);
    EXPECT_FALSE(d_->active_site_pending);
    d_->merge_pending = true;
    d_->notify_merge_account_failed(40014);
    EXPECT_FALSE(d_->merge_pending);
  });
  auto ev = fresh_logins();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(status_of(ev[0]), 1);
  EXPECT_EQ(status_of(ev[1]), 10);
  EXPECT_EQ(d_->copy_login_state().signed_out, 1u);
}

TEST_F(LoginTest, CaptchaDemandsGoToTheNetworkWithoutTheServicePrefix) {
  // Read from the same setting the dispatcher reads, so the expected addresses hold whatever the
  // setting contains, even nothing.
  const std::string prefix =
      platform::service_ini_value("web", "captcha_url_prefix", "");
  struct row {
    int32_t kind;
    int32_t error;
    std::string url;
    std::string expect;  // the request, or the status event's code
  };
  // In the kind 20 rows the error decides the outcome; in the last two rows the kind does, and
  // their error stays 0. The first two expect a captcha request, the rest a status event.
  const std::vector<row> rows = {
      {20, 20014, prefix + "/captcha/a.png", "123 /captcha/a.png 20014"},
      {20, 40010, prefix + "/captcha/b.png", "123 /captcha/b.png 40010"},
      {20, 40008, "", "status 11"},
      {20, 14, "", "status 2"},
      {13, 0, "", "status 5"},
      {14, 0, "", "status 2"},
  };
  for (const auto& r : rows) {
    on_sync([&] {
      auto info = std::make_unique<sync_dispatcher::access_token_failure>();
      info->error_code = r.error;
      info->captcha_url = r.url;
      d_->notify_access_token_failed(r.kind, std::move(info));
    });
    const auto calls = links_.taken();
    const auto ev = fresh_logins();
    // `token_done` comes first and `137` last in every row. A captcha request adds one call
    // between them and raises no login event; the other failures add no call and raise one.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), "token_done");
    EXPECT_EQ(calls.back(), "137");
    if (r.expect.rfind("123", 0) == 0) {
      ASSERT_EQ(calls.size(), 3u);
      EXPECT_EQ(calls[1], r.expect);
      EXPECT_TRUE(ev.empty()) << ev.front();
    } else {
      EXPECT_EQ(calls.size(), 2u);
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ("status " + std::to_string(status_of(ev[0])), r.expect);
    }
  }
}

TEST(CaptchaPrefix, OnlyTheFirstOccurrenceGoes) {
  const std::string p = "http://127.0.0.1:18080";
  // The rows cover a leading prefix, a prefix repeated later in the address, an address without
  // it, an empty prefix and an empty address.
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {p + "/captcha/1.png", p, "/captcha/1.png"},
      {p + "/x?next=" + p, p, "/x?next=" + p},
      {"https://other/captcha/1.png", p, "https://other/captcha/1.png"},
      {p + "/c", "", p + "/c"},
      {"", p, ""},
  };
  for (const auto& [url, prefix, out] : rows)
    EXPECT_EQ(sync_dispatcher::strip_captcha_prefix(url, prefix), out) << url;
}

// Sends one reply object through the result codes in turn, changing its code and session in
// between. The steps depend on their order: the later checks build on the session and the emptied
// lists that the earlier steps left.
TEST_F(LoginTest, SignInRepliesByResultCode) {
  sync_dispatcher::login_by_token_reply reply;
  reply.fields.session_token = "sess-0";
  reply.account_id = 4242;
  reply.trailing_value = 7;
  reply.accounts.resize(2);
  reply.accounts[0].account_id = 11;
  reply.accounts[1].account_id = 12;
  account_info shared;
  on_sync([&] {
    account_info a;
    a.session_id = "old";
    // Both records start with the same session, so the checks below can tell which of them a
    // result code changes.
    set_account_info(a);
    d_->account.session_id = "old";
    d_->login_pending = true;
    std::string token;
    EXPECT_FALSE(d_->get_session_token(&token));  // no session yet
    d_->notify_login_by_token_success(reply);
    EXPECT_FALSE(d_->login_pending);
    EXPECT_TRUE(d_->flag_timer.is_running());
    EXPECT_EQ(d_->account.session_id, "sess-0");
    // The session is given out once signed in (the photo import's server
    // commands carry it).
    EXPECT_TRUE(d_->get_session_token(&token));
    EXPECT_EQ(token, "sess-0");
    get_account_info(&shared);
  });
  // The process-wide record gets the session at its next get/set only.
  EXPECT_EQ(shared.session_id, "old");
  EXPECT_EQ(links_.taken(), std::vector<std::string>{"122 4242"});

  // 10233: the merge notice, the session untouched.
  reply.result = 10233;
  reply.fields.session_token = "sess-1";
  on_sync([&] { d_->notify_login_by_token_success(reply); });
  on_sync([] {});  // the posted notice has run
  EXPECT_EQ(d_->account.session_id, "sess-0");
  auto ev = fresh();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].rfind("OnSendMergeInfo(", 0), 0u) << ev[0];

  // 10234 and 10235 alike: the session stored process-wide, then the
  // adjustment notice.
  for (uint16_t code : {10234, 10235}) {
    // Each code gets its own session text, so the second pass cannot succeed on the value the
    // first one stored.
    reply.result = code;
    reply.fields.session_token = "sess-" + std::to_string(code);
    on_sync([&] { d_->notify_login_by_token_success(reply); });
    on_sync([] {});
    get_account_info(&shared);
    EXPECT_EQ(shared.session_id, reply.fields.session_token);
    ev = fresh();
    ASSERT_EQ(ev.size(), 1u) << code;
    EXPECT_EQ(ev[0].rfind("OnAdjustAccountInfo(", 0), 0u) << ev[0];
  }

  reply.result = 10232;
  on_sync([&] { d_->notify_login_by_token_success(reply); });
  on_sync([] {});
  ev = fresh();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].rfind("OnSendAccountActive(", 0), 0u) << ev[0];

  reply.result = 10223;
  on_sync([&] {
    d_->notify_login_by_token_success(reply);
    EXPECT_TRUE(d_->halted);
    std::string token;
    EXPECT_FALSE(d_->get_session_token(&token));  // halted: no session
  });
  // The list was last emptied after result 0, so this covers every reply since then: none of them
  // called a recorded link.
  EXPECT_TRUE(links_.taken().empty());
}

TEST_F(LoginTest, WakeLoginStoresTheAccountAndBringsTheTransfersUp) {
  sync_dispatcher::login_by_token_reply reply;
  reply.fields.session_token = "sess";
  reply.account_id = 77;
  reply.total_space = 1000;
  reply.used_space = 400;
  on_sync([&] {
    account_info a;
    a.user_name = "ann";
    a.refresh_token = "rt";
    // `wake_login` copies this record back into `account`, which is where `ann` and `rt` in the
    // expected `pref` line come from.
    set_account_info(a);
    d_->pref_db_ok = true;
    d_->config_path = u"/cfg";
    d_->notify_login_by_token_success(reply);
  });
  // Drops the calls and events of the sign-in itself, such as `122 77`, leaving the lists below to
  // `wake_login`.
  links_.taken();
  fresh();
  on_sync([&] {
    d_->wake_login();
    EXPECT_EQ(d_->signed_out, 0u);
    EXPECT_EQ(d_->login_count, 1u);
    EXPECT_TRUE(d_->status_timer.is_running());
    EXPECT_TRUE(d_->queue_timer.is_running());
    EXPECT_FALSE(d_->paused);
  });
  // The full list fixes the order: the login is stored before transfers resume, and they resume
  // before downloads and uploads are started. The free space is 1000 - 400 = 600.
  EXPECT_EQ(
      links_.taken(),
      (std::vector<std::string>{
          "login_time", "pref ann rt 77 sess", "space 400 1000", "free 600",
          "resume_hashing", "resume_uploads", "resume_downloads",
          "start_downloads", "start_uploads", "112 0 /cfg", "111"}));
  account_info shared;
  get_account_info(&shared);
  EXPECT_EQ(shared.session_id, "sess");
  EXPECT_EQ(shared.used_space, 400);
  EXPECT_EQ(shared.total_space, 1000);
  const auto ev = fresh();
  ASSERT_FALSE(ev.empty());
  // The net-disk figures are not raised here; the last event is the
  // signed-in status with 1 as its last argument.
  for (const auto& e : ev)
    EXPECT_NE(e.rfind("OnNetDiskStatusChanged(", 0), 0u) << e;
  EXPECT_EQ(ev.back(),
            "OnLoginStatusChanged(0, <10004>  1.2\r\n<10073>, 0, 1)");
  EXPECT_EQ(d_->copy_login_state().signed_out, 0u);

  // Paused: nothing resumes, but stopped transfer managers still start.
  on_sync([&] {
    // The first run left this timer running; stopped here, it shows that a paused `wake_login`
    // does not start it again.
    d_->queue_timer.stop();
    d_->paused = true;
    d_->wake_login();
    EXPECT_TRUE(d_->paused);
    EXPECT_FALSE(d_->queue_timer.is_running());
  });
  const auto calls = links_.taken();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "resume_uploads"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start_downloads"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start_uploads"), 1);
}

TEST_F(LoginTest, TheSyncStartsOnceAndReportsTheFirstStartOnce) {
  // No stored sync folder: nothing starts, a later call tries again.
  on_sync([&] {
    d_->start_file_ctrl();
    EXPECT_FALSE(d_->sync_started);
  });
  EXPECT_TRUE(links_.taken().empty());

  links_.root = u"/home/ann/sync";
  on_sync([&] {
    d_->start_file_ctrl();
    EXPECT_TRUE(d_->sync_started);
    EXPECT_EQ(d_->sync_root, u"/home/ann/sync");
    EXPECT_TRUE(d_->ping_timer.is_running());
    EXPECT_TRUE(d_->stat_timer.is_running());
    EXPECT_TRUE(d_->speed_timer.is_running());
  });
  // The root is prepared before it is posted and shared, the ping follows the start of the
  // transfers, and 128 comes at the end.
  EXPECT_EQ(links_.taken(),
            (std::vector<std::string>{
                "prepare /home/ann/sync", "112 1 /home/ann/sync",
                "share /home/ann/sync", "resume_hashing", "resume_uploads",
                "resume_downloads", "start_downloads", "start_uploads", "ping",
                "128"}));
  EXPECT_TRUE(d_->copy_login_state().sync_started);

  on_sync([&] { d_->start_file_ctrl(); });
  EXPECT_TRUE(links_.taken().empty());

  // Started again in the same process (after a sign-out): message 128 does
  // not go a second time.
  on_sync([&] {
    // Clearing the flag by hand gets past the early return, while the dispatcher's note that the
    // first start was reported stays set.
    d_->sync_started = false;
    d_->start_file_ctrl();
  });
  const auto calls = links_.taken();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ping"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "128"), 0);
}

TEST_F(LoginTest, FirstWalkEndStartsTheQueuesAndTellsTheClient) {
  on_sync([&] {
    d_->notify_is_sel_sync();
    EXPECT_TRUE(d_->scan_complete);
    EXPECT_TRUE(d_->queue_timer.is_running());
  });
  // The exact list also shows that ending the walk starts no downloads or uploads and does not
  // call the resume links.
  EXPECT_EQ(links_.taken(),
            (std::vector<std::string>{"lan_ready", "ping", "resync"}));
  const auto ev = fresh();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "OnIsSelSync(1)");
}

TEST_F(LoginTest, ANetworkComingBackSendsOnePing) {
  on_sync([&] {
    d_->set_network_ok(true);  // it was up: no ping
    d_->set_network_ok(false);
    d_->set_network_ok(true);
    d_->set_network_ok(true);
    EXPECT_TRUE(d_->network_ok);
  });
  // Of the four calls above, the third alone goes from down to up.
  EXPECT_EQ(links_.taken(), std::vector<std::string>{"ping"});
  EXPECT_TRUE(d_->copy_login_state().network_ok);
}

TEST_F(LoginTest, AccountDetailsRaiseTheSpaceFigures) {
  on_sync([&] {
    d_->account.user_id = 1;
    // The total comes before the used space in this call: 5000 - 1200 leaves 3800 free.
    d_->set_account_details(1, 0, 99, 5000, 1200);
    EXPECT_EQ(d_->account.user_id, 99);
    EXPECT_EQ(d_->account.email_activated, 1u);
    EXPECT_EQ(d_->account.phone_activated, 0u);
    EXPECT_EQ(d_->free_space, 3800);
    // More used than there is: the upload queue hears 0, the client both
    // figures.
    d_->set_account_details(0, 1, 99, 100, 250);
  });
  EXPECT_EQ(links_.taken(),
            (std::vector<std::string>{"space 1200 5000", "free 3800",
                                      "space 250 100", "free 0"}));
  std::vector<std::string> disk;
  for (const auto& e : fresh())
    if (e.rfind("OnNetDiskStatusChanged(", 0) == 0)
      disk.push_back(e);
  // The event gives the used space first and then the total, the reverse of the arguments above.
  EXPECT_EQ(disk,
            (std::vector<std::string>{"OnNetDiskStatusChanged(1200, 5000)",
                                      "OnNetDiskStatusChanged(250, 100)"}));
  // The process-wide record is not the details' to change.
  account_info shared;
  get_account_info(&shared);
  EXPECT_NE(shared.user_id, 99);
}

}  // namespace

}  // namespace engine
