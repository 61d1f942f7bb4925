// The sync dispatcher on the engine's real sync thread (on the manual
// clock), over recording links, raising its events through a real engine
// object to a recording sink.
#include "engine/dispatcher/sync_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "common/dll_factory/locale_resources.h"
#include "common/sqlite/StoreSqlite.h"
#include "engine/core/worker_threads.h"
#include "engine/dispatcher/dispatcher_test_util.h"
#include "engine/facade/CPlexa.h"
#include "engine/facade/test/recording_sink.h"
#include "engine/database/journal_entry_states.h"
#include "engine/test/frame_env.h"
#include "engine/test/neutral_tree_links.h"
#include "platform/base/at_exit.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;
using dispatcher_test::recording_links;

class closure_task : public WaitableTask {
 public:
  explicit closure_task(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

// Keeps the accounts of the merge events, copied during the call as the
// client's sink must.
class merge_sink : public engine_test::recording_sink {
 public:
  static std::vector<user_merge_account_info> copy(
      const merge_account_list* list) {
    std::vector<user_merge_account_info> out;
    for (uint32_t i = 0; list && i < list->count; ++i) {
      const merge_account_entry& e = list->entries[i];
      out.push_back({e.handle, e.kind,
                     std::string(e.texts[0], e.text_sizes[0]),
                     std::string(e.texts[1], e.text_sizes[1]),
                     std::string(e.texts[2], e.text_sizes[2])});
    }
    return out;
  }
  HRESULT OnSendMergeInfo(merge_account_list* accounts) override {
    seen.push_back(copy(accounts));
    return recording_sink::OnSendMergeInfo(accounts);
  }
  HRESULT OnAdjustAccountInfo(merge_account_list* accounts,
                              int32_t a,
                              int32_t b,
                              int32_t c,
                              int32_t d) override {
    seen.push_back(copy(accounts));
    return recording_sink::OnAdjustAccountInfo(accounts, a, b, c, d);
  }
  std::vector<std::vector<user_merge_account_info>> seen;
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    plexa_ = new CPlexa();
    sink_ = new merge_sink();
    EXPECT_EQ(plexa_->AddEventSink(sink_.get()), S_OK);
    exits_.emplace();
    d_ = sync_dispatcher::GetInstance();
    d_->set_links(&links_);
    d_->set_facade(plexa_.get());
    EXPECT_TRUE(start_engine_threads());
  }
  ~DispatcherTest() override {
    // The timers belong to the sync thread.
    on_sync([this] {
      d_->stop_timers();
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
  }

  // Runs `fn` on the sync thread and waits for it.
  void on_sync(std::function<void()> fn) {
    sync_thread::RunWaitableTask(FROM_HERE,
                                 std::make_unique<closure_task>(std::move(fn)));
  }
  void on_history(std::function<void()> fn) {
    history_db_thread::RunWaitableTask(
        FROM_HERE, std::make_unique<closure_task>(std::move(fn)));
  }
  void advance(uint64_t ms) {
    env_.clock().advance(ms);
    on_sync([] {});
  }
  std::vector<std::string> events() const { return sink_->events(); }

  engine_test::frame_env env_;
  std::optional<platform::at_exit_list> exits_;
  recording_links links_;
  platform::com_ptr<CPlexa> plexa_;
  platform::com_ptr<merge_sink> sink_;
  sync_dispatcher* d_ = nullptr;
};

TEST(DispatcherSingleton, ContendedCallersShareOneInstance) {
  platform::at_exit_list exits;
  std::vector<sync_dispatcher*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back(
        [&seen, i] { seen[i] = sync_dispatcher::GetInstance(); });
  for (auto& t : threads)
    t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto* p : seen)
    EXPECT_EQ(p, seen[0]);
  const sync_dispatcher* d = seen[0];
  // Fresh flags as constructed.
  EXPECT_EQ(d->signed_out, 1u);
  EXPECT_EQ(d->first_listing_pending, 1u);
  EXPECT_TRUE(d->network_ok);
  EXPECT_EQ(d->account.email_activated, 1u);
  EXPECT_EQ(d->account.phone_activated, 0u);
}

TEST_F(DispatcherTest, DownloadQueueDrainsInBatchesWithTheirTargets) {
  on_sync([this] {
    for (int i = 0; i < 250; ++i)
      d_->queue_download(
          platform::utf8_to_utf16("/f" + std::to_string(i)),
          download_target{platform::utf8_to_utf16("/t" + std::to_string(i)),
                          static_cast<uint8_t>(i % 2), 1});
    d_->poll_queues();  // before the first scan: nothing moves
    EXPECT_TRUE(links_.handed_paths.empty());
    d_->scan_complete = true;
    for (int run = 0; run < 4; ++run)
      d_->poll_queues();
  });
  ASSERT_EQ(links_.handed_paths.size(), 3u);
  const size_t sizes[] = {100, 100, 50};
  int n = 0;
  for (size_t run = 0; run < 3; ++run) {
    ASSERT_EQ(links_.handed_paths[run].size(), sizes[run]);
    ASSERT_EQ(links_.handed_targets[run].size(), sizes[run]);
    for (size_t i = 0; i < sizes[run]; ++i, ++n) {
      EXPECT_EQ(links_.handed_paths[run][i],
                platform::utf8_to_utf16("/f" + std::to_string(n)));
      EXPECT_EQ(links_.handed_targets[run][i].text,
                platform::utf8_to_utf16("/t" + std::to_string(n)));
      EXPECT_EQ(links_.handed_targets[run][i].first, n % 2);
    }
  }
  const auto marks = links_.calls_named("update_icon_state");
  ASSERT_EQ(marks.size(), 250u);
  EXPECT_EQ(marks[0], "update_icon_state /f0 68");  // 0x44
  EXPECT_EQ(marks[249], "update_icon_state /f249 68");
}

TEST_F(DispatcherTest, PollersReturnWhileHalted) {
  on_sync([this] {
    d_->scan_complete = true;
    d_->queue_download(u"/a", {});
    d_->halt();
    d_->poll_queues();
    d_->queue_pending_path(u"/b");
    d_->poll_pending_paths();
    EXPECT_EQ(d_->download_queue.size(), 1u);
    EXPECT_EQ(d_->pending_paths.size(), 1u);
  });
  EXPECT_TRUE(links_.handed_paths.empty());
}

TEST_F(DispatcherTest, FastTimerRunsOnlyWhileSomethingWaits) {
  bool running = true;
  on_sync([&] { running = d_->fast_queue_timer.is_running(); });
  EXPECT_FALSE(running) << "an idle engine does not wake every millisecond";
  on_sync([&] {
    d_->queue_pending_path(u"/x");
    running = d_->fast_queue_timer.is_running();
  });
  EXPECT_TRUE(running);
  on_sync([&] { d_->pending_paths.clear(); });
  advance(1);
  on_sync([&] { running = d_->fast_queue_timer.is_running(); });
  EXPECT_FALSE(running);
}

TEST_F(DispatcherTest, TimerPeriodsComeFromSettings) {
  EXPECT_EQ(sync_dispatcher::ping_period_ms(), 180000u);
  EXPECT_EQ(sync_dispatcher::stat_period_ms(), 900000u);
  env_.settings().set_number("plexa", "ping_timer_setting_timeout", 5000);
  env_.settings().set_number("plexa", "stat_timer_setting_timeout", 7000);
  EXPECT_EQ(sync_dispatcher::ping_period_ms(), 5000u);
  EXPECT_EQ(sync_dispatcher::stat_period_ms(), 7000u);
}

TEST_F(DispatcherTest, StartAndStopRunTheirStepsInOrder) {
  on_sync([this] {
    EXPECT_TRUE(d_->start());
    EXPECT_TRUE(d_->running);
    EXPECT_TRUE(d_->icon_queue);
    d_->start_lan_sync(false);
    links_.clear();
    EXPECT_TRUE(d_->stop());
    EXPECT_FALSE(d_->running);
    EXPECT_FALSE(d_->icon_queue);
  });
  EXPECT_EQ(
      links_.calls(),
      (std::vector<std::string>{
          "stop_change_batching", "stop_usb_import", "stop_lan_server",
          "stop_lan_manager", "stop_update_agent", "cancel_command_handlers",
          "stop_network", "stop_selective_sync", "stop_caches",
          "stop_downloads", "shut_down_uploads", "delete_icon_queue"}));
  const auto ev = events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].rfind("OnLoginStatusChanged(4, ", 0), 0u) << ev[0];
  EXPECT_EQ(ev[1].rfind("OnSyncStatusChanged(1, 1, ", 0), 0u) << ev[1];
}

TEST_F(DispatcherTest, StartCallsThePartsInOrder) {
  on_sync([this] { d_->start(); });
  EXPECT_EQ(links_.calls(),
            (std::vector<std::string>{
                "record_start_facts", "fill_ignored_extensions",
                "clear_login_statistics", "reset_proxy", "create_speed_limit",
                "start_upload_timers", "create_icon_queue",
                "give_thumbnails_facade"}));
}

TEST_F(DispatcherTest, SetUpTasksAnswer) {
  const fs::path dir = fresh_test_folder();
  const std::u16string folder = platform::utf8_to_utf16(dir.string());
  on_sync([&] {
    EXPECT_FALSE(d_->init_cfg(u""));
    EXPECT_FALSE(d_->init_sync_db(u""));
    EXPECT_TRUE(links_.calls().empty()) << "empty folders change nothing";

    links_.pref_db_opens = false;
    EXPECT_TRUE(d_->init_cfg(folder));
    EXPECT_FALSE(d_->pref_db_ok);
    EXPECT_TRUE(d_->machine_name.empty());
    links_.pref_db_opens = true;
    EXPECT_TRUE(d_->init_cfg(folder));
    EXPECT_TRUE(d_->pref_db_ok);
    EXPECT_EQ(d_->machine_name, "host-1");

    links_.stored_root_version = 42;
    EXPECT_TRUE(d_->init_sync_db(folder));
    EXPECT_TRUE(d_->sync_db_ok);
    EXPECT_EQ(d_->root_version, 42);
  });
  EXPECT_EQ(links_.calls_named("set_settings_file"),
            std::vector<std::string>{"set_settings_file " +
                                     (dir / "info.dat").string()});
  EXPECT_EQ(links_.calls_named("start_cloud_operations").size(), 1u);
}

// The history thread's tasks read the dispatcher's links while the sync
// thread's stop takes them away and its start puts them back (a trim still
// running when the engine stops): ThreadSanitizer sees a race there unless
// the links are handed over atomically.
TEST_F(DispatcherTest, HistoryTasksReadTheLinksWhileTheSyncThreadChangesThem) {
  links_.history_rows = 10001;
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  history_db_thread::PostTask(FROM_HERE, [&] {
    while (!stop.load()) {
      d_->trim_operation_history();
      d_->refresh_operation_history();
      rounds.fetch_add(1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    on_sync([this] { d_->set_links(nullptr); });
    on_sync([this] { d_->set_links(&links_); });
  }
  stop.store(true);
  on_history([] {});  // the loop's task has ended
  EXPECT_GT(rounds.load(), 0);
}

// The history's trim runs after its opening, on the same thread: the
// opening, which the start waits for, does not wait for it.
TEST_F(DispatcherTest, HistoryTimerStartsOnceAndTrimKeepsTheNewest) {
  bool answer = true;
  on_history([&] { answer = d_->init_history_db(u""); });
  EXPECT_FALSE(answer);
  EXPECT_TRUE(links_.calls().empty());
  const std::pair<int32_t, const char*> rows[] = {
      {10000, nullptr}, {10001, "delete_oldest_history 5001"}};
  for (const auto& [count, expected] : rows) {
    links_.clear();
    links_.history_rows = count;
    on_history([this] {
      EXPECT_TRUE(d_->init_history_db(u"/h"));
      EXPECT_TRUE(links_.calls_named("delete_oldest_history").empty())
          << "the opening does not wait for the trim";
    });
    on_history([] {});  // the trim, posted after the opening
    on_sync([] {});     // the timer's start, posted there
    const auto deletes = links_.calls_named("delete_oldest_history");
    if (expected)
      EXPECT_EQ(deletes, std::vector<std::string>{expected});
    else
      EXPECT_TRUE(deletes.empty()) << count;
  }
  bool running = false;
  on_sync([&] { running = d_->history_timer.is_running(); });
  EXPECT_TRUE(running);
}

TEST_F(DispatcherTest, SyncStoreFailureDeletesOnlyExistingFilesEachTime) {
  const fs::path dir = fresh_test_folder();
  std::ofstream(dir / "historys.db") << "x";
  std::ofstream(dir / "other.db") << "x";
  links_.sync_db_opens = false;
  bool answer = true;
  on_sync([&] {
    answer = d_->init_sync_db(platform::utf8_to_utf16(dir.string()));
    // The handling is posted, not run inside the failing call.
    EXPECT_TRUE(fs::exists(dir / "historys.db"));
  });
  EXPECT_FALSE(answer);
  on_sync([] {});
  EXPECT_FALSE(fs::exists(dir / "historys.db"));
  EXPECT_TRUE(fs::exists(dir / "other.db"));
  EXPECT_EQ(links_.calls_named("close_sync_db").size(), 1u);
  EXPECT_EQ(links_.calls_named("close_history_db").size(), 1u);
  EXPECT_EQ(links_.calls_named("destroy_journal").size(), 1u);
  EXPECT_EQ(sink_->events(), std::vector<std::string>{"OnDBCorrupt()"});

  // Reported again: nothing left to delete, the event comes again.
  d_->notify_db_corrupt();
  on_sync([] {});
  EXPECT_EQ(sink_->events(),
            (std::vector<std::string>{"OnDBCorrupt()", "OnDBCorrupt()"}));
}

TEST_F(DispatcherTest, RepeatedReportsWhileOneWaitsHandleOnce) {
  // Hold the sync thread so that the reports pile up behind it.
  platform::completion_signal release;
  sync_thread::PostTask(FROM_HERE, [&release] { release.wait(); });
  d_->notify_db_corrupt();
  d_->notify_db_corrupt();
  d_->notify_db_corrupt();
  release.signal();
  on_sync([] {});
  EXPECT_EQ(sink_->events(), std::vector<std::string>{"OnDBCorrupt()"});
}

TEST_F(DispatcherTest, CorruptHandlingWithoutFacadeOnlyStopsTimers) {
  d_->set_facade(nullptr);
  d_->notify_db_corrupt();
  on_sync([] {});
  EXPECT_EQ(links_.calls(), std::vector<std::string>{"stop_change_batching"});
}

TEST_F(DispatcherTest, TipFromAWorkerThreadReachesTheClientOnce) {
  std::thread worker([this] {
    std::u16string text = u"DERUV__RESULT_9254E336-7415-4e3c-B2A8-C9A8809C4C36";
    std::u16string detail = u"d\u00e9tail";
    d_->PostATipAsync(17, text, detail);
    text.assign(u"changed");  // the tip holds its own copies
  });
  worker.join();
  on_sync([] {});
  EXPECT_EQ(events(),
            std::vector<std::string>{
                "OnTips(DERUV__RESULT_9254E336-7415-4e3c-B2A8-C9A8809C4C36, "
                "d\xc3\xa9tail, 0, 17, 0)"});
}

TEST_F(DispatcherTest, HaltIsOneWay) {
  on_sync([this] {
    d_->start_lan_sync(false);
    d_->halt();
    d_->halt();
    EXPECT_TRUE(d_->halted);
    EXPECT_FALSE(d_->lan_timer.is_running());
    links_.clear();
    // A pause after the halt still stops the hashing and the queue timer.
    d_->pause_sync(false);
  });
  EXPECT_EQ(links_.calls(), std::vector<std::string>{"cancel_hashing"});
  EXPECT_EQ(events(), std::vector<std::string>{"OnSyncStatusChanged(0, 4, )"});
}

TEST_F(DispatcherTest, HaltStepsInOrder) {
  on_sync([this] { d_->halt(); });
  EXPECT_EQ(links_.calls(),
            (std::vector<std::string>{"pause_downloads", "stop_uploads",
                                      "cancel_command_handlers"}));
}

TEST_F(DispatcherTest, PauseByUserAndByServer) {
  links_.large_upload = true;
  links_.upload_rate = 2000000;
  on_sync([this] {
    d_->sync_started = true;
    d_->pause_sync(false);
    EXPECT_FALSE(d_->paused);
  });
  EXPECT_EQ(links_.calls(), std::vector<std::string>{"cancel_hashing"});
  links_.clear();
  on_sync([this] {
    d_->pause_sync(true);
    EXPECT_TRUE(d_->paused);
  });
  EXPECT_EQ(links_.calls(),
            (std::vector<std::string>{"cancel_hashing",
                                      "add_upload_speed_sample 2000000",
                                      "pause_uploads", "pause_downloads"}));
}

TEST_F(DispatcherTest, UpdateCommandFailureHaltsOnlyOnSessionEnd) {
  on_sync([this] {
    d_->get_tree_in_flight = true;
    d_->on_update_command_failed(10211);
    EXPECT_FALSE(d_->get_tree_in_flight);
    EXPECT_FALSE(d_->halted);
    d_->on_update_command_failed(10223);
    EXPECT_TRUE(d_->halted);
  });
}

TEST_F(DispatcherTest, LanStartWaitsForThePort) {
  links_.ports = {0, 0, 4242};
  account_info a;
  a.user_id = 77;
  on_sync([&] {
    d_->account = a;
    d_->start_lan_sync(true);
    d_->start_lan_sync(false);  // running: only the tip flag changes
    EXPECT_FALSE(d_->pending_notice);
    EXPECT_TRUE(d_->lan_timer.is_running());
  });
  EXPECT_EQ(links_.calls(),
            (std::vector<std::string>{"lan_server_port",
                                      "start_lan_discovery 77 0"}));
  advance(3000);
  EXPECT_TRUE(links_.calls_named("set_lan_port").empty());
  advance(3000);
  EXPECT_EQ(links_.calls_named("set_lan_port"),
            std::vector<std::string>{"set_lan_port 4242"});
  bool running = true;
  on_sync([&] { running = d_->lan_timer.is_running(); });
  EXPECT_FALSE(running);
}

TEST_F(DispatcherTest, LanStartWithAListeningServerStartsNoTimer) {
  links_.ports = {5000};
  bool running = true;
  on_sync([&] {
    d_->start_lan_sync(false);
    running = d_->lan_timer.is_running();
  });
  EXPECT_FALSE(running);
  EXPECT_EQ(links_.calls_named("start_lan_discovery"),
            std::vector<std::string>{"start_lan_discovery 0 5000"});
}

TEST_F(DispatcherTest, SignInHandOffStoresTheNameAndPostsTheRequest) {
  on_sync([this] {
    d_->login("ann", "pw", "extra", std::make_unique<login_extra>());
    d_->auto_login("bob", "refresh");
  });
  ASSERT_EQ(links_.logins.size(), 2u);
  EXPECT_EQ(links_.logins[0].user_name, "ann");
  EXPECT_EQ(links_.logins[0].password, "pw");
  EXPECT_EQ(links_.logins[0].extra_text, "extra");
  EXPECT_EQ(links_.logins[0].refresh_token, "");
  EXPECT_EQ(links_.logins[1].user_name, "bob");
  EXPECT_EQ(links_.logins[1].refresh_token, "refresh");
  EXPECT_EQ(links_.logins[1].password, "");
  EXPECT_EQ(links_.calls_named("post_login"),
            (std::vector<std::string>{"post_login 120", "post_login 121"}));
  account_info shared;
  get_account_info(&shared);
  EXPECT_EQ(shared.user_name, "bob");
}

TEST_F(DispatcherTest, MergeNoticesPassTheAccountsThroughUnchanged) {
  const std::string binary("a\0b\xff", 4);
  std::vector<user_merge_account_info> accounts = {
      {0x0102030405060708ull, 7, binary, "", "c"}, {9, 0, "", "", ""}};
  on_sync([&] {
    d_->notify_send_merge_info(accounts);
    d_->notify_send_merge_info({});
    d_->notify_adjust_account_info({}, 0x1122334455667788ull,
                                   0x00000001FFFFFFFEull);
  });
  ASSERT_EQ(sink_->seen.size(), 3u);
  ASSERT_EQ(sink_->seen[0].size(), 2u);
  EXPECT_EQ(sink_->seen[0][0].account_id, 0x0102030405060708ull);
  EXPECT_EQ(sink_->seen[0][0].value, 7u);
  EXPECT_EQ(sink_->seen[0][0].text_a, binary);
  EXPECT_EQ(sink_->seen[0][0].text_b, "");
  EXPECT_EQ(sink_->seen[0][0].text_c, "c");
  EXPECT_EQ(sink_->seen[0][1].account_id, 9u);
  EXPECT_TRUE(sink_->seen[1].empty());
  EXPECT_TRUE(sink_->seen[2].empty());
  const auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[2], "OnAdjustAccountInfo(ptr, " +
                       std::to_string(static_cast<int32_t>(0x55667788)) + ", " +
                       std::to_string(static_cast<int32_t>(0x11223344)) +
                       ", -2, 1)");
}

class DispatcherReportTest : public DispatcherTest {
 protected:
  DispatcherReportTest() {
    dir_ = fresh_test_folder();
    fs::create_directories(dir_ / "locales");
    std::ofstream(dir_ / "locales" / "en-US.strings")
        << "10004=Version\n13631=Signed out\n13636=Up to date\n"
           "13648=Panel up to date\n10090=Syncing\n";
    EXPECT_TRUE(
        dll_factory::locale_resources::GetInstance()->LoadLocaleModuleFrom(
            dir_.string() + "/", 2));
    env_.clock().advance(10000);  // clear of the first event gap
  }
  ~DispatcherReportTest() override { dll_factory::locale_resources::Destroy(); }

  // Signed in, started, scanned, listed.
  void set_syncing() {
    on_sync([this] {
      d_->running = true;
      d_->client_version = u"1.2";
      d_->signed_out = 0;
      d_->sync_started = true;
      d_->scan_complete = true;
      d_->first_listing_pending = 0;
      d_->commit_retry = false;
    });
  }
  std::string published_text() {
    std::vector<SyncFileDetails> files;
    std::u16string text;
    d_->copy_sync_file_list(&files, &text);
    return platform::utf16_to_utf8(text);
  }
  size_t published_count() {
    std::vector<SyncFileDetails> files;
    std::u16string text;
    d_->copy_sync_file_list(&files, &text);
    return files.size();
  }

  fs::path dir_;
};

TEST_F(DispatcherReportTest, EventPairAtMostTwiceASecondSpeedObjectEveryRun) {
  set_syncing();
  links_.downloads = 3;
  on_sync([this] { d_->BuildStatusJson(); });
  EXPECT_EQ(published_text(), R"({"dl_count":3})");
  advance(300);
  links_.downloads = 4;
  on_sync([this] { d_->BuildStatusJson(); });
  EXPECT_EQ(published_text(), R"({"dl_count":4})") << "handed on every run";
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u) << "the second run falls inside 500 ms";
  // The download line (its words are not in the pack) under the version.
  EXPECT_EQ(ev[0], "OnSyncStatusChanged(0, 1, Version  1.2\r\n3)");
  EXPECT_EQ(ev[1].rfind("OnUpdateInfoChanged(1, 3, {", 0), 0u) << ev[1];
  EXPECT_NE(ev[1].find("\"sync_file_count\":3"), std::string::npos) << ev[1];
  EXPECT_TRUE(ev[1].ends_with("}, 1, 0)")) << "activation values";
  advance(200);
  on_sync([this] { d_->BuildStatusJson(); });
  ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[2], "OnSyncStatusChanged(0, 1, Version  1.2\r\n4)");
}

// The status timer runs on the sync thread's grid, every 250 ms, and the
// pair goes out on every second run, 500 ms apart on the timer's schedule:
// a run that comes a few milliseconds late does not make the next pair wait
// a third run.
TEST_F(DispatcherReportTest, TheTimersPairKeepsItsPaceWhenARunIsLate) {
  set_syncing();
  links_.downloads = 1;  // busy: the report does not rest
  advance(37);  // an instant off the grid
  on_sync([this] { d_->start_status_timer(); });
  // The first run's due time: the first instant of the grid a period on.
  const uint64_t start = env_.clock().now_ms();
  const uint64_t first = (start + 250 + 249) / 250 * 250;
  const size_t before = events().size();
  std::vector<size_t> pairs_after;  // events after each run
  std::vector<uint64_t> due;
  for (uint64_t run = 0; run < 9; ++run) {
    // Every second run, the one that sends the pair, comes 3 ms late.
    const uint64_t at = first + 250 * run + (run % 2 == 0 ? 3 : 0);
    advance(at - env_.clock().now_ms());
    on_sync([&] { due.push_back(d_->status_timer.last_due_ms()); });
    pairs_after.push_back((events().size() - before) / 2);
  }
  for (uint64_t run = 0; run < 9; ++run)
    EXPECT_EQ(due[run], first + 250 * run) << "run " << run;
  EXPECT_EQ(pairs_after,
            (std::vector<size_t>{1, 1, 2, 2, 3, 3, 4, 4, 5}));
}

// A report with nothing in transfer that says what the run before said
// rests: the timer runs on the whole seconds only (the sync thread's other
// timers wake it there anyway), and the client keeps getting the same pair
// from each run. The first change shows at the next run, and the 250 ms
// period and the pair every 500 ms come back until it rests again.
TEST_F(DispatcherReportTest, TheReportRestsWhileNothingChanges) {
  set_syncing();
  advance(1000 - env_.clock().now_ms() % 1000);  // a whole second
  on_sync([this] { d_->start_status_timer(); });
  struct run {
    uint64_t due;
    std::vector<std::string> said;  // the events that run sent
  };
  std::vector<run> runs;
  // Moves the clock by quarter seconds for `ms`, noting each run.
  auto pass = [&](uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 250) {
      const size_t before = events().size();
      advance(250);
      uint64_t due = 0;
      on_sync([&] { due = d_->status_timer.last_due_ms(); });
      if (runs.empty() || runs.back().due != due) {
        const std::vector<std::string> ev = events();
        runs.push_back({due, {ev.begin() + before, ev.end()}});
      }
    }
  };
  auto runs_since = [&](size_t from) {
    std::vector<uint64_t> dues;
    for (size_t i = from; i < runs.size(); ++i)
      dues.push_back(runs[i].due);
    return dues;
  };
  pass(1000);
  const uint64_t t0 = env_.clock().now_ms();
  size_t mark = runs.size();
  pass(4000);
  EXPECT_EQ(runs_since(mark),
            (std::vector<uint64_t>{t0 + 1000, t0 + 2000, t0 + 3000, t0 + 4000}))
      << "at rest: once a second, on whole seconds";
  const std::vector<std::string> up_to_date = {
      "OnSyncStatusChanged(0, 0, Version  1.2\r\nUp to date)",
      "OnUpdateInfoChanged(0, Up to date, "
      R"({"sync_status":"Up to date","sync_status_panel":)"
      R"("Panel up to date"}, 1, 0))"};
  for (size_t i = mark; i < runs.size(); ++i)
    EXPECT_EQ(runs[i].said, up_to_date) << "run " << i;

  // Work arrives right after a run: the next run shows it.
  links_.downloads = 2;
  mark = runs.size();
  pass(1000);
  ASSERT_EQ(runs.size(), mark + 1);
  EXPECT_EQ(runs[mark].due, t0 + 5000);
  ASSERT_EQ(runs[mark].said.size(), 2u);
  EXPECT_EQ(runs[mark].said[0], "OnSyncStatusChanged(0, 1, Version  1.2\r\n2)");
  // Busy: every 250 ms again, the pair on every second run.
  mark = runs.size();
  pass(2000);
  ASSERT_EQ(runs_since(mark).size(), 8u);
  for (size_t i = mark; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].due, t0 + 5000 + 250 * (i - mark + 1));
    EXPECT_EQ(runs[i].said.size(), (i - mark) % 2 == 1 ? 2u : 0u)
        << "run " << i;
  }
  // Done: after one more report of "up to date" it rests again.
  links_.downloads = 0;
  mark = runs.size();
  pass(3000);
  const std::vector<uint64_t> dues = runs_since(mark);
  ASSERT_GE(dues.size(), 3u);
  EXPECT_EQ(dues.back() - dues[dues.size() - 2], 1000u);
  EXPECT_EQ(dues.back() % 1000, 0u);
  EXPECT_EQ(runs.back().said, up_to_date);
}

// The report rests only once the client has what it says: "up to date"
// built while the pair's 500 ms held it back (work that ended between two
// runs) goes on the first run past the gap, not on the next whole second
// the resting timer would wait for.
TEST_F(DispatcherReportTest, AHeldReportIsSentBeforeTheReportRests) {
  set_syncing();
  advance(1000 - env_.clock().now_ms() % 1000);  // a whole second
  links_.downloads = 2;
  on_sync([this] { d_->start_status_timer(); });
  const std::string up_to_date =
      "OnSyncStatusChanged(0, 0, Version  1.2\r\nUp to date)";
  // Busy until a run sends the pair.
  uint64_t sent_at = 0;
  for (int step = 0; step < 4 && !sent_at; ++step) {
    const size_t before = events().size();
    advance(250);
    if (events().size() > before)
      sent_at = env_.clock().now_ms();
  }
  ASSERT_NE(sent_at, 0u);
  // The work ends 100 ms later, and the report built then is held.
  advance(100);
  links_.downloads = 0;
  const size_t before = events().size();
  on_sync([this] { d_->BuildStatusJson(); });
  EXPECT_EQ(events().size(), before) << "inside the pair's 500 ms";
  uint64_t said_at = 0;
  while (!said_at && env_.clock().now_ms() < sent_at + 2000) {
    advance(10);
    const std::vector<std::string> ev = events();
    if (std::find(ev.begin() + before, ev.end(), up_to_date) != ev.end())
      said_at = env_.clock().now_ms();
  }
  EXPECT_EQ(said_at, sent_at + 500) << "the first run past the gap";
  // Said: now it rests, on whole seconds.
  std::vector<uint64_t> dues;
  for (int step = 0; step < 300; ++step) {
    advance(10);
    uint64_t due = 0;
    on_sync([&] { due = d_->status_timer.last_due_ms(); });
    if (dues.empty() || dues.back() != due)
      dues.push_back(due);
  }
  ASSERT_GE(dues.size(), 3u);
  EXPECT_EQ(dues.back() - dues[dues.size() - 2], 1000u);
  EXPECT_EQ(dues.back() % 1000, 0u);
}

// A sync that comes to rest inside the pair's 500 ms after a pair that an
// event sent between two runs of the timer says so when the 500 ms end, not
// on the first run of the timer after them (up to a quarter second later).
TEST_F(DispatcherReportTest, ComingToRestInsideThePairsGapIsSaidWhenItEnds) {
  const std::string up_to_date =
      "OnSyncStatusChanged(0, 0, Version  1.2\r\nUp to date)";
  set_syncing();
  advance(1000 - env_.clock().now_ms() % 1000);  // a whole second
  on_sync([this] {
    d_->start_status_timer();
    d_->get_tree_in_flight = true;
  });
  for (int step = 0; step < 12; ++step)
    advance(250);
  // A pair sent by an event, off the timer's quarter seconds.
  advance(600);
  size_t before = events().size();
  on_sync([this] { d_->BuildStatusJson(); });
  ASSERT_EQ(events().size(), before + 2) << "the event's pair";
  const uint64_t sent_at = env_.clock().now_ms();
  // The listing comes 100 ms later: held by the pair's 500 ms.
  advance(100);
  before = events().size();
  on_sync([this] { d_->notify_tree_update(1, 1, {}, {}); });
  const std::vector<std::string> held = events();
  EXPECT_EQ(std::find(held.begin() + before, held.end(), up_to_date),
            held.end())
      << "inside the pair's 500 ms";
  uint64_t said_at = 0;
  while (!said_at && env_.clock().now_ms() < sent_at + 2000) {
    advance(10);
    const std::vector<std::string> ev = events();
    if (std::find(ev.begin() + before, ev.end(), up_to_date) != ev.end())
      said_at = env_.clock().now_ms();
  }
  EXPECT_EQ(said_at, sent_at + 500);
}

// A sync that comes to rest between two runs of the report says so then:
// the last of its work (a listing taken in, a commit scan that finds
// nothing to send, a commit's answer taken in whole, a ping's answer with
// nothing to list) brings "up to date" at
// once, not on the report's next run, a second away while it rests. Once
// said, the same events say nothing more.
TEST_F(DispatcherReportTest, ComingToRestIsSaidAtOnce) {
  struct ending {
    const char* what;
    std::function<void(sync_dispatcher*)> busy;  // the work that ends
    std::function<void(sync_dispatcher*)> end;
  };
  const std::vector<ending> endings = {
      {"a listing taken in",
       [](sync_dispatcher* d) { d->get_tree_in_flight = true; },
       [](sync_dispatcher* d) { d->notify_tree_update(1, 1, {}, {}); }},
      {"a commit scan with nothing to send",
       [](sync_dispatcher* d) { d->commit_retry = true; },
       [](sync_dispatcher* d) { d->check_commit(); }},
      {"a commit's answer taken in",
       [](sync_dispatcher* d) {
         d->commit_retry = false;
         d->commit_in_flight = true;
       },
       [](sync_dispatcher* d) { d->notify_commit_success({}); }},
      {"a ping's answer with nothing to list",
       [](sync_dispatcher* d) { d->first_listing_pending = 1; },
       [](sync_dispatcher* d) {
         ping_reply current;
         current.namespaces.push_back({0, d->root_version, 0, u"/"});
         d->notify_ping_success(current);
       }},
  };
  const std::string up_to_date =
      "OnSyncStatusChanged(0, 0, Version  1.2\r\nUp to date)";
  // The clock moved by quarter seconds, so that every run of the timer
  // comes.
  auto pass = [this](uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 250)
      advance(250);
  };
  auto count = [](const std::vector<std::string>& ev, size_t from,
                  const std::string& line) {
    return std::count(ev.begin() + from, ev.end(), line);
  };
  set_syncing();
  advance(1000 - env_.clock().now_ms() % 1000);  // a whole second
  on_sync([this] { d_->start_status_timer(); });
  for (const ending& e : endings) {
    on_sync([&] { e.busy(d_); });
    // The busy report comes to rest (the same words twice): once a second,
    // on whole seconds.
    pass(3000);
    const size_t before = events().size();
    ASSERT_GE(before, 2u);
    EXPECT_NE(events()[before - 2], up_to_date) << e.what;
    advance(600);  // clear of the pair's 500 ms, before the next run
    EXPECT_EQ(events().size(), before) << e.what;
    on_sync([&] { e.end(d_); });
    const std::vector<std::string> ev = events();
    EXPECT_EQ(count(ev, before, up_to_date), 1) << e.what;
    // Said: the next such event says nothing.
    on_sync([&] {
      e.busy(d_);
      e.end(d_);
    });
    EXPECT_EQ(count(events(), ev.size(), up_to_date), 0) << e.what;
    pass(1000 - env_.clock().now_ms() % 1000);
  }
}

// Where a commit scan is the only work left (the first local scan of a
// restart has ended, or a listing was taken in), it runs at once, not on the
// queue poll's next run, which keeps to whole seconds and falls one to two
// seconds later, and the sync is at rest at once. While other work goes on
// (a transfer, hashing, the walker) the scan keeps to the poll, so that a
// first sync's commits still gather what a second brings. Uploads whose
// content the cloud holds and which wait only for this commit are no other
// work: the last batch of a first sync is committed at once.
TEST_F(DispatcherReportTest, TheLastCommitScanDoesNotWaitForTheQueuePoll) {
  struct other_work {
    const char* what;
    uint32_t recording_links::*count;  // none when null
    uint32_t n;                        // the count
    bool walking;
    uint32_t stored;  // of the uploads, those waiting for the commit
    bool scans_at_once;
  };
  const std::vector<other_work> cases = {
      {"nothing else", nullptr, 0, false, 0, true},
      {"an upload", &recording_links::uploads, 1, false, 0, false},
      {"an upload waiting for the commit", &recording_links::uploads, 1,
       false, 1, true},
      {"an upload waiting and one going", &recording_links::uploads, 2, false,
       1, false},
      {"a download", &recording_links::downloads, 1, false, 0, false},
      {"hashing", &recording_links::hashing, 1, false, 0, false},
      {"the walker", nullptr, 0, true, 0, false},
      {"the walker, an upload waiting for the commit",
       &recording_links::uploads, 1, true, 1, false},
  };
  for (const other_work& c : cases) {
    set_syncing();
    if (c.count)
      links_.*c.count = c.n;
    links_.walking = c.walking;
    links_.uploads_stored = c.stored;
    // Just past a whole second: the poll's first run is 1,999 ms away.
    advance(1001 - env_.clock().now_ms() % 1000);
    on_sync([this] {
      d_->queue_timer.stop();
      d_->scan_complete = false;
      d_->commit_retry = true;
      d_->start_status_timer();
      d_->notify_is_sel_sync();
    });
    bool retry = true;
    on_sync([&] { retry = d_->commit_retry; });
    EXPECT_EQ(!retry, c.scans_at_once) << c.what;
    if (c.scans_at_once) {
      // Nothing waits any more: the report may say "up to date"; not while
      // an upload still waits for the answer that commits it.
      bool idle = false;
      on_sync([&] { idle = d_->is_sync_idle(); });
      EXPECT_EQ(idle, c.stored == 0) << c.what;
    }
    if (c.count)
      links_.*c.count = 0;
    links_.walking = false;
    links_.uploads_stored = 0;
    // The poll still scans what waits.
    advance(2000);
    on_sync([&] { retry = d_->commit_retry; });
    EXPECT_FALSE(retry) << c.what;
    on_sync([this] { d_->stop_timers(); });
  }
}

// The time left is said once transfers have moved for five seconds: before,
// it would be guessed from a floor rate or from the first rates of
// transfers getting under way.
TEST_F(DispatcherReportTest, TheTimeLeftWaitsForTransfersToMoveFiveSeconds) {
  set_syncing();
  links_.downloads = 1;
  links_.download_left = 50 << 20;
  struct step {
    uint32_t after_ms;  // the clock moves on first
    int64_t rate;
    bool said;
  };
  const step steps[] = {
      {0, 0, false},        // waiting for its first bytes
      {1000, 1000, false},  // moving from here
      {2000, 1000, false},
      {2500, 1000, false},  // 4.5 s
      {500, 1000, true},    // five seconds of movement
      {1000, 0, false},     // stalled: starts over
      {1000, 1000, false},
      {5000, 1000, true},
  };
  for (const step& st : steps) {
    advance(st.after_ms);
    links_.download_rate = st.rate;
    const size_t before = events().size();
    on_sync([this] { d_->BuildStatusJson(); });
    std::string update;
    const std::vector<std::string> ev = events();
    for (size_t i = before; i < ev.size(); ++i)
      if (ev[i].rfind("OnUpdateInfoChanged", 0) == 0)
        update = ev[i];
    ASSERT_FALSE(update.empty()) << "no report after " << st.after_ms << " ms";
    EXPECT_EQ(update.find("sync_time_remaining") != std::string::npos,
              st.said)
        << "after " << st.after_ms << " ms at " << st.rate << ": " << update;
  }
}

TEST_F(DispatcherReportTest, IdleEngineIsUpToDateAndDropsItsChangeList) {
  set_syncing();
  on_sync([this] {
    EXPECT_TRUE(d_->is_sync_idle());
    d_->deferred_changes.push_back(u"/x");
    EXPECT_FALSE(d_->is_sync_idle());
    d_->deferred_changes.clear();
    links_.walking = true;
    EXPECT_FALSE(d_->is_sync_idle()) << "the walker still works";
    links_.walking = false;
    // A local change that waits for its commit (held back or refused: the
    // scan comes again), or a commit out.
    d_->commit_retry = true;
    EXPECT_FALSE(d_->is_sync_idle()) << "a commit scan is due";
    d_->commit_retry = false;
    d_->commit_in_flight = true;
    EXPECT_FALSE(d_->is_sync_idle()) << "a commit is out";
    d_->commit_in_flight = false;
    // A path the cloud refused, held until a listing or ping releases it,
    // while its local change waits; once the change is gone (the cloud's
    // version placed, the user's kept beside it) nothing of it waits.
    struct journal_of_one : engine_test::neutral_tree_links {
      file_journal_entry entry;
      bool journal_entry(const server_path& path,
                         file_journal_entry* out) override {
        if (path.str() != entry.path.str())
          return false;
        *out = entry;
        return true;
      }
    } journal;
    journal.entry.path = server_path(u"/refused");
    d_->set_tree_links(&journal);
    d_->commit_conflicts.insert(u"/refused");
    for (const auto& [state, waits] :
         std::vector<std::pair<uint8_t, bool>>{{kLocalStatePending, true},
                                               {kLocalStateFailed, true},
                                               {kLocalStateDeleted, true},
                                               {kLocalStateCommitted, false},
                                               {kLocalStateNone, false}}) {
      journal.entry.local.state = state;
      EXPECT_EQ(d_->is_sync_idle(), !waits)
          << "a refused path with local state " << int(state);
    }
    d_->commit_conflicts.clear();
    d_->set_tree_links(nullptr);
    d_->pending_paths.push_back(u"/waiting");
    EXPECT_FALSE(d_->is_sync_idle()) << "a cloud change waits";
    d_->pending_paths.clear();
    d_->queue_download(u"/queued", download_target{});
    EXPECT_FALSE(d_->is_sync_idle()) << "a download not handed on yet";
    d_->download_queue.clear();
    d_->download_queue_args.clear();
    d_->BuildStatusJson();
  });
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], "OnSyncStatusChanged(0, 0, Version  1.2\r\nUp to date)");
  EXPECT_EQ(ev[1],
            "OnUpdateInfoChanged(0, Up to date, "
            R"({"sync_status":"Up to date","sync_status_panel":)"
            R"("Panel up to date"}, 1, 0))");
}

// The allocator's freed memory goes back when the sync comes to rest and
// once a minute while it rests, not on every report of an idle engine; work
// or a pause ends the rest. Each time it comes to rest, with no download
// queued, the block cache's leftovers go.
TEST_F(DispatcherReportTest, FreedMemoryIsGivenBackWhenTheSyncRests) {
  int releases = 0;
  on_sync([this, &releases] {
    d_->set_memory_release([&releases] { ++releases; });
  });
  set_syncing();
  struct step {
    uint32_t after_ms;   // the clock moves on first
    uint32_t downloads;  // 0: idle
    bool paused;
    int releases;  // given back so far
    int cleanings;  // block cache cleanings so far
  };
  const step steps[] = {
      {0, 3, false, 0, 0},      // syncing
      {250, 0, false, 1, 1},    // comes to rest
      {250, 0, false, 1, 1},    // the status timer's next runs
      {59250, 0, false, 1, 1},  // 59.5 s at rest
      {500, 0, false, 2, 1},    // a minute
      {250, 0, false, 2, 1},
      {250, 2, false, 2, 1},  // work arrives
      {250, 0, false, 3, 2},  // rests again, however soon
      {250, 0, true, 3, 2},   // paused: not a rest of the sync
      {250, 0, false, 4, 3},
      {60000, 1, false, 4, 3},  // busy for a minute
      {250, 0, false, 5, 4},
  };
  for (const step& s : steps) {
    advance(s.after_ms);
    links_.downloads = s.downloads;
    on_sync([this, &s] {
      d_->paused = s.paused;
      d_->BuildStatusJson();
    });
    EXPECT_EQ(releases, s.releases) << "after " << s.after_ms << " ms, "
                                    << s.downloads << " downloads, paused "
                                    << s.paused;
    EXPECT_EQ(links_.download_cache_cleanings, s.cleanings)
        << "after " << s.after_ms << " ms";
  }
}

// The rest is told to the client before the freed memory is given back,
// which takes a while after a large sync: the "up to date" pair does not
// wait for it.
TEST_F(DispatcherReportTest, TheRestIsToldBeforeTheFreedMemoryIsGivenBack) {
  std::vector<std::string> told;  // the events raised when it was given back
  on_sync([this, &told] {
    d_->set_memory_release([this, &told] { told = events(); });
  });
  set_syncing();
  links_.downloads = 3;
  on_sync([this] { d_->BuildStatusJson(); });
  advance(500);
  links_.downloads = 0;
  on_sync([this] { d_->BuildStatusJson(); });
  const std::vector<std::string> ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_NE(ev.back().find("Up to date"), std::string::npos) << ev.back();
  EXPECT_EQ(told, ev) << "given back before the pair was raised";
}

// The side files of downloads ended for good go once, at the first report
// after the start's first cloud listing, busy or not.
TEST_F(DispatcherReportTest, EndedDownloadsAreCleanedOnceAfterTheFirstListing) {
  set_syncing();
  on_sync([this] {
    d_->first_listing_pending = 1;
    links_.downloads = 2;
    d_->BuildStatusJson();
  });
  EXPECT_EQ(links_.ended_download_cleanings, 0) << "the listing is not in";
  for (int i = 0; i < 3; ++i) {
    on_sync([this] {
      d_->first_listing_pending = 0;
      d_->BuildStatusJson();
    });
    EXPECT_EQ(links_.ended_download_cleanings, 1);
  }
  EXPECT_EQ(links_.download_cache_cleanings, 0) << "not at rest";
}

TEST_F(DispatcherReportTest, SignedOutReportFollowsTheStatusPair) {
  set_syncing();
  on_sync([this] { d_->report_signed_out(7); });
  const auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0], "OnSyncStatusChanged(1, 1, Version  1.2\r\nSigned out)");
  EXPECT_EQ(ev[2],
            "OnLoginStatusChanged(7, Version  1.2\r\nSigned out, 0, -1)");
}

TEST_F(DispatcherReportTest, PanelListSplitsFiftyPlacesBetweenDirections) {
  struct split_case {
    uint32_t downloads, uploads, asked_down, asked_up;
  };
  const split_case cases[] = {
      {3, 100, 3, 47}, {100, 10, 40, 10}, {30, 30, 25, 25},
      {3, 4, 25, 25},  {25, 25, 25, 25},
  };
  set_syncing();
  for (const auto& c : cases) {
    links_.clear();
    links_.downloads = c.downloads;
    links_.uploads = c.uploads;
    on_sync([this] { d_->publish_sync_file_list(u"t"); });
    EXPECT_EQ(links_.calls(),
              (std::vector<std::string>{
                  "add_download_items " + std::to_string(c.asked_down),
                  "add_upload_items " + std::to_string(c.asked_up)}))
        << c.downloads << " " << c.uploads;
    EXPECT_EQ(published_count(), std::min(c.asked_down, c.downloads) +
                                     std::min(c.asked_up, c.uploads));
  }
}

TEST_F(DispatcherReportTest, PanelListIsEmptyWhilePausedOfflineOrNotStarted) {
  const std::function<void(sync_dispatcher*)> states[] = {
      [](sync_dispatcher* d) { d->paused = true; },
      [](sync_dispatcher* d) { d->network_ok = false; },
      [](sync_dispatcher* d) { d->sync_started = false; },
  };
  links_.downloads = 5;
  links_.uploads = 5;
  for (const auto& set : states) {
    set_syncing();
    on_sync([this] { d_->publish_sync_file_list(u"t"); });
    ASSERT_EQ(published_count(), 10u);
    links_.clear();
    on_sync([&] {
      set(d_);
      d_->publish_sync_file_list(u"now");
      d_->paused = false;
      d_->network_ok = true;
    });
    EXPECT_EQ(published_count(), 0u);
    EXPECT_EQ(published_text(), "now");
    EXPECT_TRUE(links_.calls().empty());
  }
  // Not running: nothing is published at all.
  on_sync([this] {
    d_->running = false;
    d_->publish_sync_file_list(u"later");
  });
  EXPECT_EQ(published_text(), "now");
}

TEST_F(DispatcherTest, RecentFilesRefreshEveryTwoSecondsOnTheHistoryThread) {
  for (uint8_t i = 0; i < 12; ++i) {
    recent_sync_file f{};
    f.bytes[0] = i;
    f.bytes[682] = static_cast<uint8_t>(100 + i);
    links_.history.push_back(f);
  }
  on_history([this] { d_->init_history_db(u"/h"); });
  on_sync([] {});  // the timer's start, posted there
  std::vector<recent_sync_file> copy;
  d_->copy_recent_files(&copy);
  EXPECT_TRUE(copy.empty()) << "nothing before the first tick";
  advance(1500);
  // A second opening keeps the running timer's beat.
  on_history([this] { d_->init_history_db(u"/h"); });
  on_sync([] {});
  advance(500);
  on_history([] {});  // the refresh the tick posted there
  d_->copy_recent_files(&copy);
  ASSERT_EQ(copy.size(), 10u) << "the block holds ten records";
  EXPECT_EQ(copy[0].bytes[0], 0);
  EXPECT_EQ(copy[9].bytes[0], 9);
  EXPECT_EQ(copy[9].bytes[682], 109);
}

TEST_F(DispatcherTest, StartedFlagAndLanTipAndFreeSpace) {
  EXPECT_FALSE(d_->is_started());
  on_sync([this] { d_->start(); });
  EXPECT_TRUE(d_->is_started());
  const size_t before = events().size();
  on_sync([this] {
    d_->show_moved_files_notice();  // none pending
    d_->start_lan_sync(true);
    d_->show_moved_files_notice();
    d_->show_moved_files_notice();  // once
    d_->account.used_space = 10;
    d_->account.total_space = 4;
    EXPECT_EQ(d_->compute_free_space(), -6);
    EXPECT_EQ(d_->free_space, -6);
  });
  const auto ev = events();
  EXPECT_EQ(std::vector<std::string>(ev.begin() + before, ev.end()),
            std::vector<std::string>{"OnTips(, , 10000, 13, 0)"});
  on_sync([this] { d_->stop(); });
  EXPECT_FALSE(d_->is_started());
}

TEST_F(DispatcherTest, StoresReportCorruptionToTheDispatcher) {
  std::thread store_thread([] { report_database_corrupt(); });
  store_thread.join();
  on_sync([] {});
  EXPECT_EQ(events(), std::vector<std::string>{"OnDBCorrupt()"});
}

}  // namespace

}  // namespace engine
