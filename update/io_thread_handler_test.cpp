// The update controller with its plugin entry and service object, on a
// manual frame (timers and messages run when the test says) with the
// recording download service and a scripted version check: the events of a
// run and their 2 s steps, what a start while busy does, the check's
// outcomes, restarts and stops of the download, the install step's three
// answers, and the client's sink.
#include "update/io_thread_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/manual_frame_test_util.h"
#include "common/dll_factory/test_host_test_util.h"
#include "interfaces/tallomark.h"
#include "interfaces/zembra_update.h"
#include "platform/base/clock.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"
#include "tests/kit/fake_settings.h"
#include "update/CDownloadLibPlugin.h"
#include "update/test/fake_p2sp.h"
#include "update/test/zip_fixture.h"

namespace zembra_update {

namespace {

namespace fs = std::filesystem;
using frame_client::frame_test::manual_frame;
using platform::com_ptr;
using platform::make_com_object;
using update_test::fake_p2sp;
using update_test::fake_task;

// The check the controller makes; the test answers for the server.
class scripted_check;
// Null until the controller makes its check, so tests also read it to tell whether the check step
// has run.
scripted_check* g_check = nullptr;

// Records the versions it is started with and never answers by itself; a test answers through
// `listener`, at the moment it chooses.
class scripted_check : public version_check {
 public:
  explicit scripted_check(check_listener* listener) : listener(listener) {
    g_check = this;
  }
  // Clears the global only if it still points here, so the end of an older check cannot hide a
  // newer one.
  ~scripted_check() override {
    if (g_check == this)
      g_check = nullptr;
  }
  void start(const std::string& running_version) override {
    started.push_back(running_version);
  }
  check_listener* const listener;
  std::vector<std::string> started;
};

std::unique_ptr<version_check> make_scripted_check(check_listener* l) {
  return std::make_unique<scripted_check>(l);
}

// Gives the host a peer id service to publish, whose one method answers E_NOTIMPL.
class fixed_peer_id : public platform::com_object_root<IDownloadLibPeerId> {
 public:
  HRESULT GetPeerId(IStringSetter*) override { return E_NOTIMPL; }
};

// Every event as "<ms> <event> <arguments>".
class recording_sink : public platform::com_object_root<IZembraUpdateEvents> {
 public:
  explicit recording_sink(platform::clock* clock) : clock_(clock) {}
  HRESULT OnCheckingForUpdate() override { return note("checking"); }
  HRESULT OnUpdateAvailable(const char16_t* version, int32_t force) override {
    return note("available " + platform::utf16_to_utf8(version) + " " +
                std::to_string(force));
  }
  HRESULT OnWaitingToDownload() override { return note("waiting"); }
  HRESULT OnDownloading(const char16_t* progress) override {
    return note("downloading " + platform::utf16_to_utf8(progress));
  }
  HRESULT OnComplete(int32_t stage, int32_t code) override {
    return note("complete " + std::to_string(stage) + " " +
                std::to_string(code));
  }
  HRESULT OnPackageInfo(const char* version,
                        const char16_t* path,
                        int32_t force,
                        const char* url) override {
    return note(std::string("package ") + version + " " +
                platform::utf16_to_utf8(path) + " " + std::to_string(force) +
                " " + url);
  }
  // Empties the record as it returns it, so each expectation covers only the events since the
  // previous take.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(events_);
    return out;
  }

 private:
  // The time comes from the manual clock, which moves only when a test advances it, so expected
  // times are exact to the millisecond.
  HRESULT note(const std::string& e) {
    events_.push_back(std::to_string(clock_->now_ms()) + " " + e);
    return S_OK;
  }
  platform::clock* clock_;
  std::vector<std::string> events_;
};

typedef std::vector<std::string> lines;

constexpr char kUrl[] = "https://127.0.0.1/dl/zembra_upgrade.zip";

// Wires the plugin to a host whose frame, settings and download service are all test objects. Only
// the install thread is real. A test goes through start_plugin, then start_update or
// run_to_download, and reads the outcome from sink_ and p2sp_.
class UpdateController : public ::testing::Test {
 protected:
  // The clock and the check factory are process globals, replaced before the plugin starts and put
  // back in TearDown. The services are published here because Init is given this host.
  void SetUp() override {
    platform::set_current_clock_for_testing(&clock_);
    set_check_factory_for_testing(make_scripted_check);
    base_ = fresh_test_folder() / "updates";
    host_->publish(SID_AsynFrame, frame_.get(), IAsynFrame::iid);
    host_->publish(SID_Setting, settings_.get(), ISetting::iid);
    host_->publish(SID_DownloadLibPeerId,
                   make_com_object<fixed_peer_id>().get(),
                   IDownloadLibPeerId::iid);
    host_->publish(SID_P2sp, static_cast<IP2sp*>(p2sp_.get()), IP2sp::iid);
  }
  // A test that unloads the plugin itself clears started_, so Uninit does not run twice.
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(plugin_->Uninit(), S_OK);
    }
    service_.reset();
    set_check_factory_for_testing(nullptr);
    platform::set_current_clock_for_testing(nullptr);
  }
  // Its ASSERTs only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE. started_ is
  // set right after Init so that TearDown unloads the plugin even if a later step here fails.
  void start_plugin() {
    ASSERT_EQ(plugin_->Init(host_.get()), S_OK);
    started_ = true;
    ASSERT_EQ(host_->QueryService(SID_ZembraUpdate, service_.put_void()), S_OK);
    service_->SetEvents(sink_.get());
  }
  void start_update(const char16_t* version = u"1.0.0.5") {
    const std::u16string base = platform::utf8_to_utf16(base_.string());
    service_->StartUpdate(u"zembra", version, 0, u"10001", base.c_str());
    // Delivers the posted start request without moving the clock, so the 2 s step is still pending
    // afterwards.
    frame_->run_until_idle();
  }
  // The use ends on return, so the pointer is good only while the plugin is loaded and keeps the
  // controller alive; after Uninit the answer is null.
  io_thread_handler* controller() {
    controller_use use;
    return use.get();
  }
  // A usable version entry. Name "2.1" and build 9 make version "2.1.9", the folder that
  // package_folder expects. The default digest "0" suits tests that never get to the install step.
  static update_info chosen(const std::string& md5 = "0") {
    update_info info;
    info.name = "2.1";
    info.build = 9;
    info.size = 1000;
    info.force = 1;
    info.package_url = info.package_url_copy = kUrl;
    info.md5 = md5;
    return info;
  }
  // Start, check answered with `info`, then the two 2 s steps: the
  // download has begun.
  void run_to_download(const update_info& info) {
    start_update();
    frame_->advance(2000);
    ASSERT_NE(g_check, nullptr);
    g_check->listener->on_check_result(info, kCheckChosen);
    // Covers both remaining steps: waiting after 2 s and the download after 4 s, so the download
    // begins 6000 ms after the start.
    frame_->advance(4000);
    ASSERT_FALSE(p2sp_->tasks().empty());
  }
  fs::path package_folder() const { return base_ / "2.1.9"; }
  // Waits until the install thread has posted its answer, then delivers it.
  void deliver_install_answer() {
    // The answer is posted by a real thread, in real time that the manual clock does not measure,
    // so the queue is polled. The message stays queued until the frame is run.
    ASSERT_TRUE(test_kit::eventually(
        [&] { return frame_->queued_message_count() > 0; }));
    frame_->run_until_idle();
  }

  // Declared before the frame and the sink because both are built from it, and so destroyed after
  // them.
  platform::manual_clock clock_;
  com_ptr<manual_frame> frame_ = make_com_object<manual_frame>(clock_);
  com_ptr<test_kit::fake_settings> settings_ =
      make_com_object<test_kit::fake_settings>();
  com_ptr<fake_p2sp> p2sp_ = make_com_object<fake_p2sp>();
  com_ptr<dll_factory::test_host> host_ =
      make_com_object<dll_factory::test_host>();
  com_ptr<CDownloadLibPlugin> plugin_ = make_com_object<CDownloadLibPlugin>();
  com_ptr<recording_sink> sink_ = make_com_object<recording_sink>(&clock_);
  com_ptr<IZembraUpdate> service_;
  fs::path base_;
  bool started_ = false;
};

// Follows one run through every step: the check at 2 s, the download at 6 s, two progress ticks,
// and the unpacked package. Also pins the order of the calls made on the download service.
TEST_F(UpdateController, RunToThePackage) {
  ASSERT_NO_FATAL_FAILURE(start_plugin());
  start_update();
  EXPECT_EQ(sink_->take(), lines{"0 checking"});
  frame_->advance(1999);
  ASSERT_EQ(g_check, nullptr);  // the check begins 2 s after the start
  frame_->advance(1);
  ASSERT_NE(g_check, nullptr);
  EXPECT_EQ(g_check->started, lines{"1.0.0.5"});
  EXPECT_EQ(controller()->state(), state_checking);

  // The folder entry comes first, so "app" is the path OnPackageInfo is expected to report.
  const std::string zip =
      update_test::make_zip({{"app/", ""}, {"app/setup.exe", "new installer"}});
  g_check->listener->on_check_result(chosen(update_test::md5_hex(zip)),
                                     kCheckChosen);
  EXPECT_EQ(controller()->state(), state_available);
  frame_->advance(4000);
  EXPECT_EQ(sink_->take(), (lines{"2000 available 2.1.9 1", "4000 waiting",
                                  "6000 downloading ..."}));
  EXPECT_EQ(controller()->state(), state_downloading);
  const std::string folder = package_folder().string() + "/";
  // The sink is advised before the task is created, and files left from an earlier download are
  // deleted before the new one starts.
  EXPECT_EQ(p2sp_->log(),
            (lines{"advise", "delete " + folder + "zembra_upgrade.zip",
                   "create " + std::string(kUrl) + " " + folder +
                       " zembra_upgrade.zip 1000",
                   "mode 2", "start"}));
  EXPECT_TRUE(fs::is_directory(package_folder()));

  fake_task* task = p2sp_->tasks()[0].get();
  // 625 bytes are left at 100 bytes per second, 6.25 s, shown as 6 seconds. The rate is too low
  // for a figure and prints as "< 1KB/s".
  task->set_progress(375, 1000, 100);
  frame_->advance(1000);
  // 1000 bytes per second prints as 1.0KB/s, and a complete file shows 100% with no remaining
  // time.
  task->set_progress(1000, 1000, 1000);
  frame_->advance(1000);
  EXPECT_EQ(sink_->take(),
            (lines{"7000 downloading  < 1KB/s，37.50%，剩余时间：6秒",
                   "8000 downloading  1.0KB/s，100%"}));

  // The fake task transfers nothing, so the test puts the package where the install thread will
  // look before it ends the task.
  ASSERT_TRUE(platform::write_file_atomic(task->path(), zip));
  p2sp_->end_task(task, kP2spTaskCompleted);
  ASSERT_NO_FATAL_FAILURE(deliver_install_answer());
  // The time is still 8000 because waiting for the install thread does not move the manual clock.
  EXPECT_EQ(sink_->take(),
            lines{"8000 package 2.1.9 " + (package_folder() / "app").string() +
                  " 1 " + kUrl});
  std::string installer;
  ASSERT_TRUE(platform::read_whole_file(
      (package_folder() / "app" / "setup.exe").string(), &installer));
  EXPECT_EQ(installer, "new installer");

  // Nothing follows: no OnComplete, no more ticks, a new start ignored.
  start_update();
  // Long enough for ten progress ticks and for all three steps of a run, had either still been
  // active.
  frame_->advance(10000);
  EXPECT_EQ(sink_->take(), lines{});
  EXPECT_EQ(controller()->state(), state_downloading);
}

// Tells the 2 s before the check, when a start is still accepted, from the later states, when it
// is ignored.
TEST_F(UpdateController, StartWhileBusyRaisesNothing) {
  ASSERT_NO_FATAL_FAILURE(start_plugin());
  // Within the first 2 s a start is taken again and replaces the job.
  start_update();
  frame_->advance(1000);
  start_update(u"1.0.0.7");
  // The second start came at 1000 ms and set the timer anew, so the check is due at 3000 ms, not
  // 2000. This stops at 2999.
  frame_->advance(1999);
  EXPECT_EQ(g_check, nullptr);
  frame_->advance(1);
  ASSERT_NE(g_check, nullptr);
  EXPECT_EQ(g_check->started, lines{"1.0.0.7"});
  EXPECT_EQ(sink_->take(), (lines{"0 checking", "1000 checking"}));

  // Checking, update available, downloading: ignored.
  start_update();
  EXPECT_EQ(controller()->state(), state_checking);
  g_check->listener->on_check_result(chosen(), kCheckChosen);
  // Drops the "available" event, so the next expectation holds only the later steps.
  sink_->take();
  start_update();
  EXPECT_EQ(controller()->state(), state_available);
  frame_->advance(2000);
  start_update();
  frame_->advance(2000);
  // Counted from the answer at 3000 ms: waiting 2 s later, downloading 4 s later. The starts in
  // between moved neither step.
  EXPECT_EQ(sink_->take(), (lines{"5000 waiting", "7000 downloading ..."}));
  start_update();
  EXPECT_EQ(sink_->take(), lines{});
  // One check and one task in all: the ignored starts left nothing behind that ran later.
  EXPECT_EQ(g_check->started, lines{"1.0.0.7"});
  EXPECT_EQ(p2sp_->tasks().size(), 1u);
}

// Covers the answers that end a run before any download. One controller serves all rows, which
// works only because each outcome returns it to idle.
TEST_F(UpdateController, CheckOutcomes) {
  ASSERT_NO_FATAL_FAILURE(start_plugin());
  update_info empty_url = chosen();
  empty_url.package_url.clear();
  update_info no_size = chosen();
  no_size.size = 0;
  // As a folder name this would lead out of the base folder.
  update_info slash = chosen();
  slash.name = "../x";
  update_info plain = chosen();
  plain.package_url = "http://127.0.0.1/dl/zembra_upgrade.zip";
  struct row {
    const char* name;
    update_info info;
    int code;  // -1: the check failed
    const char* event;
  } rows[] = {
      {"nothing to apply", chosen(), kCheckNothing, "complete 1 5"},
      {"check failed", chosen(), -1, "complete 2 4"},
      {"empty URL", empty_url, kCheckChosen, "complete 2 4"},
      {"no size", no_size, kCheckChosen, "complete 2 4"},
      {"name escaping its folder", slash, kCheckChosen, "complete 2 4"},
      {"package over plain HTTP", plain, kCheckChosen, "complete 2 4"},
  };
  for (const row& r : rows) {
    // The clock runs on from row to row, so expected times are relative to the row's start.
    const uint64_t start = clock_.now_ms();
    start_update();
    frame_->advance(2000);
    ASSERT_NE(g_check, nullptr);
    if (r.code < 0)
      g_check->listener->on_check_failure();
    else
      g_check->listener->on_check_result(r.info, r.code);
    // Longer than the two steps that would follow a usable entry, so a run that wrongly went on
    // would show in the events.
    frame_->advance(10000);
    EXPECT_EQ(sink_->take(),
              (lines{std::to_string(start) + " checking",
                     std::to_string(start + 2000) + " " + r.event}))
        << r.name;
    EXPECT_EQ(controller()->state(), state_idle) << r.name;
  }
  // No row created a task or even the base folder: an entry is refused before anything touches the
  // disk.
  EXPECT_TRUE(p2sp_->tasks().empty());
  EXPECT_FALSE(fs::exists(base_));
}

// Uses update_commit_handler instead of the scripted check. The three-part version makes it report
// failure in the check step itself, at 2000 ms, and the controller is idle again.
TEST_F(UpdateController, RunningVersionWithoutFourPartsFailsTheCheck) {
  set_check_factory_for_testing(nullptr);  // the real check
  ASSERT_NO_FATAL_FAILURE(start_plugin());
  start_update(u"1.0.5");
  frame_->advance(2000);
  EXPECT_EQ(sink_->take(), (lines{"0 checking", "2000 complete 2 4"}));
  EXPECT_EQ(controller()->state(), state_idle);
}

// Restarts a download whose old task does not stop at once, so two tasks exist side by side and
// only the new one may be heard.
TEST_F(UpdateController, RestartWhileTheOldTaskStops) {
  ASSERT_NO_FATAL_FAILURE(start_plugin());
  ASSERT_NO_FATAL_FAILURE(run_to_download(chosen()));
  sink_->take();
  fake_task* old_task = p2sp_->tasks()[0].get();
  // The task stays active after the stop request, so drop_download moves its object to deferred_
  // instead of releasing it.
  old_task->set_stops_at_once(false);
  p2sp_->clear_log();

  service_->Recheck(nullptr);
  frame_->run_until_idle();
  // The old task is asked to stop, the new one starts at once, without
  // "...".
  ASSERT_EQ(p2sp_->tasks().size(), 2u);
  // There is no "unadvise" between "stop" and "advise": the old object stays a sink while its task
  // is still stopping.
  EXPECT_EQ(
      p2sp_->log(),
      (lines{"stop", "advise",
             "delete " + package_folder().string() + "/zembra_upgrade.zip",
             "create " + std::string(kUrl) + " " + package_folder().string() +
                 "/ zembra_upgrade.zip 1000",
             "mode 2", "start"}));
  EXPECT_EQ(sink_->take(), lines{});

  // The old task's own end is no longer news; its tick is gone.
  old_task->set_progress(1, 1000, 0);
  // The old object recognizes its own task and calls the controller, which ignores it as no longer
  // current; the new object ignores the event as another task's.
  p2sp_->end_task(old_task, kP2spTaskStopped);
  fake_task* new_task = p2sp_->tasks()[1].get();
  new_task->set_progress(500, 1000, 0);
  frame_->advance(1000);
  // One line, from the new download alone: 500 of 1000 bytes is 50.00%, and at speed 0 no
  // remaining time is shown.
  EXPECT_EQ(sink_->take(), lines{std::to_string(clock_.now_ms()) +
                                 " downloading  < 1KB/s，50.00%"});
  p2sp_->end_task(new_task, kP2spTaskFailed);
  frame_->advance(3000);
  // The event bears the time at which the task ended, 3 s before now. No tick follows it in those
  // 3 s.
  EXPECT_EQ(sink_->take(),
            lines{std::to_string(clock_.now_ms() - 3000) + " complete 2 6"});
  EXPECT_EQ(controller()->state(), state_downloading);
}

// The task stops at once here, so its object is released rather than deferred.
TEST_F(UpdateController, StopReleasesTheDownload) {
  ASSERT_NO_FATAL_FAILURE(start_plugin());
  ASSERT_NO_FATAL_FAILURE(run_to_download(chosen()));
  sink_->take();
  p2sp_->clear_log();
  EXPECT_EQ(service_->Stop(), S_OK);
  // Read without running the frame: Stop called on the frame thread is handled before it returns.
  EXPECT_EQ(p2sp_->log(), (lines{"stop", "unadvise"}));
  EXPECT_EQ(p2sp_->sink_count(), 0u);
  frame_->advance(5000);
  EXPECT_EQ(sink_->take(), lines{});
  // With no download, a restart does nothing.
  service_->Recheck(nullptr);
  frame_->run_until_idle();
  // Still the first task only, as a restart needs a current download and Stop left none.
  EXPECT_EQ(p2sp_->tasks().size(), 1u);
}

// Both ways a download can fail to begin end in OnComplete(2, 6), and both leave an object with
// which a recheck can try again.
TEST_F(UpdateController, DownloadThatCannotBeginEndsInSix) {
  struct row {
    const char* name;
    bool service;  // whether the host has a download service
  } rows[] = {{"task refused", true}, {"no download service", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!r.service)
      host_->withdraw(SID_P2sp);
    p2sp_->set_create_result(E_FAIL);
    // The fake service outlives each row's plugin and keeps its earlier tasks, so the count is
    // compared with its value here.
    const size_t tasks_before = p2sp_->tasks().size();
    ASSERT_NO_FATAL_FAILURE(start_plugin());
    const uint64_t t = clock_.now_ms();
    start_update();
    frame_->advance(2000);
    g_check->listener->on_check_result(chosen(), kCheckChosen);
    frame_->advance(4000);
    const auto at = [&](uint64_t ms) { return std::to_string(t + ms) + " "; };
    EXPECT_EQ(sink_->take(),
              (lines{at(0) + "checking", at(2000) + "available 2.1.9 1",
                     at(4000) + "waiting", at(6000) + "downloading ...",
                     at(6000) + "complete 2 6"}));
    // The failed start took its sink off again.
    EXPECT_EQ(p2sp_->sink_count(), 0u);
    frame_->advance(3000);  // no tick of a download that never began
    EXPECT_EQ(sink_->take(), lines{});
    // The download object stays: a restart tries again.
    p2sp_->set_create_result(S_OK);
    service_->Recheck(nullptr);
    frame_->run_until_idle();
    // With a service the retry creates one task and raises nothing. Without one it fails again at
    // once, 3 s after the first failure at 6000 ms, hence the second "complete 2 6" at 9000.
    EXPECT_EQ(p2sp_->tasks().size(), tasks_before + (r.service ? 1 : 0));
    EXPECT_EQ(sink_->take(),
              r.service ? lines{} : lines{at(9000) + "complete 2 6"});
    EXPECT_EQ(plugin_->Uninit(), S_OK);
    started_ = false;
  }
}

// Tells the digest failure, code 8, from the unpacking failures, code 9. The last two rows carry
// the right digest, so they get past the check and fail only in the unpacking: one is no archive,
// the other an archive without entries.
TEST_F(UpdateController, InstallAnswers) {
  const std::string good = update_test::make_zip({{"setup.exe", "x"}});
  const std::string empty = update_test::make_zip({});
  struct row {
    const char* name;
    std::string package;
    std::string md5;
    const char* event;
  } rows[] = {
      {"wrong digest", good, update_test::md5_hex("other"), "complete 2 8"},
      {"not a zip", "garbage", update_test::md5_hex("garbage"), "complete 2 9"},
      {"no entries", empty, update_test::md5_hex(empty), "complete 2 9"},
  };
  for (const row& r : rows) {
    // A plugin run per row: once downloading, a controller stays there.
    ASSERT_NO_FATAL_FAILURE(start_plugin());
    ASSERT_NO_FATAL_FAILURE(run_to_download(chosen(r.md5)));
    sink_->take();
    // The newest task, since those of earlier rows are still listed.
    fake_task* task = p2sp_->tasks().back().get();
    ASSERT_TRUE(platform::write_file_atomic(task->path(), r.package));
    p2sp_->end_task(task, kP2spTaskCompleted);
    ASSERT_NO_FATAL_FAILURE(deliver_install_answer());
    EXPECT_EQ(sink_->take(),
              lines{std::to_string(clock_.now_ms()) + " " + r.event})
        << r.name;
    EXPECT_FALSE(fs::exists(package_folder() / "setup.exe")) << r.name;
    EXPECT_EQ(plugin_->Uninit(), S_OK);
    started_ = false;
    // Removes the row's package so that the next one begins with an empty base folder.
    fs::remove_all(base_);
  }
}

// The most a package may unpack to comes from the setting "max_unpack_mib"
// (1 GiB when unset), whatever size the version list gives: a list naming
// 100 MiB would allow 1.6 GiB by its size alone.
TEST_F(UpdateController, TheUnpackCeilingIsASetting) {
  // The second entry is 2 MiB of zeros: over a ceiling of 1 MiB, far under the default.
  const std::string zip = update_test::make_zip(
      {{"setup.exe", "x"}, {"big.bin", std::string(2 << 20, '\0')}});
  update_info info = chosen(update_test::md5_hex(zip));
  // 104,857,600 bytes, large enough that the listed size is not the limit that stops the
  // unpacking.
  info.size = 100 << 20;
  struct row {
    const char* name;
    int64_t ceiling_mib;  // 0: unset
    const char* event;
  } rows[] = {
      {"unset", 0, "package"},
      {"1 MiB set", 1, "complete 2 9"},
  };
  // The unset row has to come first, because a number once set stays in settings_ for the rows
  // after it.
  for (const row& r : rows) {
    if (r.ceiling_mib)
      settings_->set_number("plexa_update", "max_unpack_mib", r.ceiling_mib);
    ASSERT_NO_FATAL_FAILURE(start_plugin());
    ASSERT_NO_FATAL_FAILURE(run_to_download(info));
    sink_->take();
    fake_task* task = p2sp_->tasks().back().get();
    ASSERT_TRUE(platform::write_file_atomic(task->path(), zip));
    p2sp_->end_task(task, kP2spTaskCompleted);
    ASSERT_NO_FATAL_FAILURE(deliver_install_answer());
    const lines events = sink_->take();
    ASSERT_EQ(events.size(), 1u) << r.name;
    // Skips the time and compares only as many characters as the row gives, so "package" matches
    // without its version and path.
    EXPECT_EQ(events[0].substr(events[0].find(' ') + 1, strlen(r.event)),
              r.event)
        << r.name << ": " << events[0];
    // The large entry is on disk only when the ceiling let it through.
    EXPECT_EQ(fs::exists(package_folder() / "big.bin"), r.ceiling_mib == 0)
        << r.name;
    EXPECT_EQ(plugin_->Uninit(), S_OK);
    started_ = false;
    fs::remove_all(base_);
  }
}

// Unloads the plugin right after the download completes. The 8 MiB entry gives the install thread
// real work, so Uninit may well meet it still running.
TEST_F(UpdateController, UninitWaitsForTheInstallThread) {
  ASSERT_NO_FATAL_FAILURE(start_plugin());
  const std::string zip = update_test::make_zip(
      {{"big.bin", std::string(8 << 20, 'b')}, {"setup.exe", "x"}});
  ASSERT_NO_FATAL_FAILURE(run_to_download(chosen(update_test::md5_hex(zip))));
  fake_task* task = p2sp_->tasks()[0].get();
  ASSERT_TRUE(platform::write_file_atomic(task->path(), zip));
  p2sp_->end_task(task, kP2spTaskCompleted);
  // Unloading now: the thread is joined, its answer discarded, and the
  // download service no longer holds the plugin's sink.
  EXPECT_EQ(plugin_->Uninit(), S_OK);
  started_ = false;
  // An empty queue shows that the thread's answer did not outlive the controller it was meant for.
  EXPECT_EQ(frame_->queued_message_count(), 0u);
  EXPECT_EQ(p2sp_->sink_count(), 0u);
  EXPECT_EQ(controller(), nullptr);
}

// Shows that a new sink replaces the old one, that the service keeps it alive, and that
// ClearEvents silences it.
TEST_F(UpdateController, SinkIsHeldAndClearedUnderItsLock) {
  ASSERT_NO_FATAL_FAILURE(start_plugin());
  // The service holds its own reference: the client may drop its own.
  com_ptr<recording_sink> second = make_com_object<recording_sink>(&clock_);
  service_->SetEvents(second.get());
  // Stays valid after the reset below only through the service's own reference. `second` takes a
  // reference again before ClearEvents, so that the sink can still be read afterwards.
  recording_sink* raw = second.get();
  second.reset();
  start_update();
  EXPECT_EQ(raw->take(), lines{"0 checking"});
  EXPECT_EQ(sink_->take(), lines{});
  // ClearEvents, whatever its argument: nothing more is raised.
  second = raw;
  service_->ClearEvents(nullptr);
  frame_->advance(2000);
  // The run itself goes on without a sink; the outcome is simply raised to nobody.
  g_check->listener->on_check_failure();
  EXPECT_EQ(second->take(), lines{});
  EXPECT_EQ(sink_->take(), lines{});
}

}  // namespace

}  // namespace zembra_update
