/*
 * Drives a download manager through its message entry points and checks what it asks of its tasks
 * and what it posts back. A test sends numbered messages for files, batches, pauses and quits; the
 * manager gets fake tasks from the recording links, and the test then inspects both sides. Nothing
 * completes by itself: a test plays the transfer's part by calling the notify functions, the
 * timer's part by calling on_progress_tick, and the frame's part by delivering a recorded restart.
 * Flags on the links shape the tasks created afterwards, so they have to be set before the message
 * that starts a download. Tasks are addressed by creation order, files and batches counted
 * together.
 */
#include "engine/download/io_dl_task_mgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/database/path_key.h"
#include "engine/download/batch_tiny_dl_item.h"
#include "engine/download/dl_file_item_ex.h"
#include "engine/download/do_dl_handler.h"
#include "engine/download/download_task.h"
#include "engine/test/neutral_io_dl_task_links.h"

namespace engine {
namespace {

// A task that records what the manager asks of it; whether a stop is
// immediate is the test's choice.
class fake_task : public download_task {
 public:
  void AddRef() override { ++refs; }
  // Counts down without deleting, so a test can still read a fake after the manager has let it go.
  // The links' vector owns the object, and refs reaching 0 shows that the one reference from
  // create_task was given back.
  void Release() override { --refs; }
  // Records the parameters and counts the call before answering, so a refused start shows in
  // starts too.
  bool start(const dl_task_params& p) override {
    params_ = p;
    ++starts;
    return starts_ok;
  }
  bool start_batch(batch_tiny_dl_item* b) override {
    batch = b;
    return starts_ok;
  }
  bool stop() override {
    // True means the transfer has ended here and no completion will follow. False leaves the
    // manager waiting until the test calls notify_download_complete for this task.
    ++stops;
    return stops_at_once;
  }
  void release_task() override { released = true; }
  void discard() override { ++discards; }
  void query_progress(uint64_t* r, uint32_t* s) override {
    *r = received;
    *s = speed;
  }
  // A fixed non-zero amount, so a result that carries it can be told from one left at 0.
  uint64_t lan_bytes() const override { return 55; }
  void set_lan_enabled(bool e) override { lan = e; }
  void set_result(int r, int c) override {
    result = r;
    code = c;
  }
  const dl_task_params& params() const override { return params_; }
  local_path partial_path() const override {
    return local_path(u"/t/partial.qd");
  }

  // Starts at 1 because create_task promises a task that already holds one reference for the
  // manager.
  int refs = 1;
  int starts = 0;
  bool starts_ok = true;
  int stops = 0;
  bool stops_at_once = true;
  bool released = false;
  int discards = 0;
  bool lan = false;
  uint64_t received = 0;
  uint32_t speed = 0;
  int result = 0;
  int code = 0;
  batch_tiny_dl_item* batch = nullptr;
  dl_task_params params_;
};

// Stores each post instead of delivering it, so no queue or handler reacts and a test sees the
// manager's own effects alone.
class recording_io_links : public engine_test::neutral_io_dl_task_links {
 public:
  download_task* create_task() override {
    tasks.push_back(std::make_unique<fake_task>());
    // The flags are copied at creation. Changing them on the links later leaves existing tasks as
    // they were; a test that wants to alter one sets the field on the task itself.
    tasks.back()->stops_at_once = stops_at_once;
    tasks.back()->starts_ok = starts_ok;
    return tasks.back().get();
  }
  bool has_token() override { return token; }
  std::string download_host() override { return "down.test"; }
  local_path block_cache_folder() override { return local_path(u"/c/l"); }
  void post_refused(const std::string& key, uint64_t size) override {
    refused.push_back({key, size});
  }
  void post_file_done(const server_path& p) override { done.push_back(p); }
  void post_batch_reply(batch_tiny_dl_item* b, void*, uint32_t) override {
    replies.push_back(b);
  }
  void post_server_error(const std::string&, bool v) override {
    server_errors.push_back(v);
  }
  void post_restart(const std::string& key, download_task* t) override {
    restarts.push_back({key, t});
  }
  void downloads_stopped() override { ++stopped; }
  void run_progress_tick(bool on) override { ticks.push_back(on); }

  bool token = true;
  bool stops_at_once = true;
  bool starts_ok = true;
  // Held through unique_ptr so that the raw pointers given to the manager stay valid when the
  // vector grows.
  std::vector<std::unique_ptr<fake_task>> tasks;
  std::vector<std::pair<std::string, uint64_t>> refused;
  std::vector<server_path> done;
  std::vector<batch_tiny_dl_item*> replies;
  std::vector<bool> server_errors;
  std::vector<std::pair<std::string, download_task*>> restarts;
  int stopped = 0;
  std::vector<bool> ticks;  // run_progress_tick's calls
};

class DownloadManager : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr_.set_links(&links_);
    mgr_.start();
  }
  // Stops the manager while everything it points to still exists. The members are then destroyed
  // in reverse order: the items first, then the manager, then the links with their tasks.
  void TearDown() override { mgr_.stop(); }

  // Builds a new item on each call, even for a path used before. The key is make_path_hash of the
  // path, the same value the tests pass to find_task and expect in refusals.
  dl_file_item_ex* item(const char16_t* path,
                        uint64_t size = 1000,
                        const char16_t* target = u"") {
    dl_file_item r;
    r.path_hash = make_path_hash(server_path(path));
    // Twenty bytes of 'g', which is 0x67, so the cache file name expected further down is "67"
    // repeated twenty times.
    r.content_hash = std::string(20, 'g');
    r.size = size;
    r.alt_destination = local_path(target);
    r.open_with = *target ? 0 : 1;
    // The manager's table doesn't own its items, so the fixture keeps them alive until the test is
    // over.
    items_.push_back(
        std::make_unique<dl_file_item_ex>(r, 0, server_path(path)));
    return items_.back().get();
  }
  fake_task* task(size_t i) { return links_.tasks.at(i).get(); }

  recording_io_links links_;
  io_dl_task_mgr mgr_;
  std::vector<std::unique_ptr<dl_file_item_ex>> items_;
};

TEST_F(DownloadManager, StartsAFileOnceAndOnlyWithAToken) {
  dl_file_item_ex* a = item(u"/a");
  mgr_.HandleSyncMessage(0, a);
  mgr_.HandleSyncMessage(0, a);  // a duplicate request
  ASSERT_EQ(links_.tasks.size(), 1u);
  EXPECT_EQ(a->task(), task(0));
  EXPECT_EQ(a->state(), 0);
  EXPECT_EQ(task(0)->params().server_url, "http://down.test/rest/1.0/file?");
  EXPECT_EQ(mgr_.find_task(make_path_hash(server_path(u"/a"))), task(0));

  // Without a token the manager creates no task at all. The refusal carries the key and the size,
  // 777 here, so that the size can be queued again, and the count stays at 1 for the first file.
  links_.token = false;
  dl_file_item_ex* b = item(u"/b", 777);
  mgr_.HandleSyncMessage(0, b);
  EXPECT_EQ(links_.tasks.size(), 1u) << "no waiting for a token";
  ASSERT_EQ(links_.refused.size(), 1u);
  EXPECT_EQ(links_.refused[0].first, make_path_hash(server_path(u"/b")));
  EXPECT_EQ(links_.refused[0].second, 777u);
  EXPECT_EQ(mgr_.count(), 1u);
}

// A start that fails brings no completion: the item must not stay in the
// table waiting for one, and a batch falls back to single files.
TEST_F(DownloadManager, AFailedStartIsRetriedNotWaitedFor) {
  links_.starts_ok = false;
  dl_file_item_ex* a = item(u"/a", 321);
  mgr_.HandleSyncMessage(0, a);
  EXPECT_EQ(mgr_.count(), 0u);
  ASSERT_EQ(links_.refused.size(), 1u);
  EXPECT_EQ(links_.refused[0].second, 321u);
  EXPECT_TRUE(task(0)->released);
  EXPECT_EQ(task(0)->refs, 0);
  EXPECT_EQ(a->task(), nullptr);

  batch_tiny_dl_item batch;
  // Preset so that the FAILED seen below can only come from the manager's handling of the refused
  // start.
  batch.state = batch_tiny_dl_item::STARTED;
  mgr_.HandleSyncMessage(6, &batch);
  ASSERT_EQ(links_.replies.size(), 1u);
  EXPECT_EQ(batch.state, batch_tiny_dl_item::FAILED);
  EXPECT_EQ(batch.task, nullptr);
  EXPECT_EQ(task(1)->refs, 0);

  // A restart on the existing task that fails leaves the table as well.
  links_.starts_ok = true;
  dl_file_item_ex* b = item(u"/b");
  mgr_.HandleSyncMessage(0, b);
  mgr_.HandleSyncMessage(4, nullptr);  // pause: stopped at once
  // Set on the task because resuming reuses it: create_task isn't called again, so the flag on the
  // links would have no effect.
  task(2)->starts_ok = false;
  mgr_.HandleSyncMessage(5, nullptr);  // resume on the same task
  EXPECT_EQ(mgr_.count(), 0u);
  // One refusal from the first file and one from this resume. The failed batch isn't among them,
  // as it was answered through a batch reply.
  EXPECT_EQ(links_.refused.size(), 2u);

  // Ignored cancels after the quit still free their path (checked by the
  // sanitizers' leak report).
  mgr_.prepare_quit();
  mgr_.HandleSyncMessage(1, new server_path(u"/gone"));
}

TEST_F(DownloadManager, FinishedDownloadsAndWhereTheirDataLies) {
  // The two sizes sit on either side of the limit: 0x7FFFF (524287) goes to the block cache under
  // its content hash although a target is given, while 0x80000 (524288) stays at the task's
  // partial path. Both failures leave the data path empty, and of the two codes only 10015 raises
  // the server-error flag.
  struct {
    const char* name;
    uint64_t size;
    const char16_t* target;
    int result;
    int code;
    const char16_t* data;
    bool server_error;
  } cases[] = {
      {"small into the cache", 0x7FFFF, u"/t/x", 11, 0,
       u"/c/l/6767676767676767676767676767676767676767", false},
      {"large to its target", 0x80000, u"/t/x", 11, 0, u"/t/partial.qd", false},
      {"not on the server", 100, u"", 12, 10015, u"", true},
      {"other failure", 100, u"", 12, 4, u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    links_.done.clear();
    links_.server_errors.clear();
    // The same path serves all cases. That works because each completion takes the item out of the
    // table; a leftover would make the next message a duplicate, and no new task would appear.
    dl_file_item_ex* a = item(u"/a", c.size, c.target);
    mgr_.HandleSyncMessage(0, a);
    fake_task* t = links_.tasks.back().get();
    mgr_.notify_download_complete(t, c.result, c.code);
    EXPECT_EQ(t->result, c.result);
    ASSERT_EQ(links_.done.size(), 1u);
    EXPECT_EQ(a->data_path(), local_path(c.data));
    EXPECT_EQ(a->get_result().result_code, c.code);
    EXPECT_EQ(a->get_result().lan_received, c.code == 0 ? 55u : 0u);
    // Exactly one post per completion, false included, so a success also reports the flag as not
    // set.
    EXPECT_EQ(links_.server_errors, std::vector<bool>{c.server_error});
    EXPECT_EQ(mgr_.count(), 0u);
    EXPECT_EQ(t->refs, 0) << "released";
  }
}

TEST_F(DownloadManager, CancelAtOnceOrThroughTheCompletion) {
  // A cancel for a path that isn't in the table posts nothing, not even a completion.
  mgr_.HandleSyncMessage(1, new server_path(u"/unknown"));
  EXPECT_TRUE(links_.done.empty());

  dl_file_item_ex* a = item(u"/a");
  mgr_.HandleSyncMessage(0, a);
  mgr_.HandleSyncMessage(1, new server_path(u"/a"));
  EXPECT_EQ(links_.done.size(), 1u);
  EXPECT_EQ(mgr_.count(), 0u);
  EXPECT_EQ(task(0)->refs, 0);
  EXPECT_EQ(task(0)->discards, 1) << "a cancel is for good: no side file";

  links_.stops_at_once = false;
  dl_file_item_ex* b = item(u"/b");
  mgr_.HandleSyncMessage(0, b);
  mgr_.HandleSyncMessage(1, new server_path(u"/b"));
  EXPECT_EQ(b->state(), io_dl_task_mgr::ITEM_CANCELLING);
  EXPECT_EQ(links_.done.size(), 1u);
  EXPECT_EQ(task(1)->discards, 0) << "not while the transfer still runs";
  // The completion reports a failure, yet the item is finished rather than restarted, because its
  // state says a cancel was waiting for it.
  mgr_.notify_download_complete(task(1), 12, 1);
  EXPECT_EQ(links_.done.size(), 2u);
  EXPECT_EQ(mgr_.count(), 0u);
  EXPECT_EQ(task(1)->discards, 1);

  // A pause and a quit keep what a later start continues from.
  links_.stops_at_once = true;
  mgr_.HandleSyncMessage(0, item(u"/c"));
  mgr_.HandleSyncMessage(4, nullptr);
  mgr_.prepare_quit();
  EXPECT_EQ(task(2)->discards, 0);
}

// After a sign-out the quit keeps nothing to continue from: a transfer
// that stops at once, one that stops at its completion, one started after
// the sign-out; a whole file is kept to be placed. Before the quit nothing
// is cancelled.
TEST_F(DownloadManager, AfterASignOutTheQuitKeepsNoSideFile) {
  mgr_.HandleSyncMessage(0, item(u"/a"));
  // From here the tasks differ by creation order: 0 stops at once, 1 and 2 stop late, and 3, made
  // after the flag is set back, stops at once again.
  links_.stops_at_once = false;
  mgr_.HandleSyncMessage(0, item(u"/b"));
  mgr_.HandleSyncMessage(0, item(u"/whole"));
  links_.stops_at_once = true;

  mgr_.HandleSyncMessage(7, nullptr);
  EXPECT_EQ(mgr_.count(), 3u);
  EXPECT_TRUE(links_.done.empty());
  mgr_.HandleSyncMessage(0, item(u"/c"));
  ASSERT_EQ(mgr_.count(), 4u);

  mgr_.prepare_quit();
  EXPECT_EQ(task(0)->discards, 1);
  EXPECT_EQ(task(3)->discards, 1);
  EXPECT_EQ(task(1)->discards, 0) << "not while the transfer still runs";
  mgr_.notify_download_complete(task(1), 12, 1);
  EXPECT_EQ(task(1)->discards, 1);
  mgr_.notify_download_complete(task(2), 11, 0);
  EXPECT_EQ(task(2)->discards, 0) << "a whole file is not thrown away";

  EXPECT_EQ(mgr_.count(), 0u);
  // The report waits for the last late completion, so it comes after task 2 and not from
  // prepare_quit itself.
  EXPECT_EQ(links_.stopped, 1);
}

TEST_F(DownloadManager, SuspendPauseAndResume) {
  dl_file_item_ex* a = item(u"/a");
  mgr_.HandleSyncMessage(0, a);
  mgr_.HandleSyncMessage(3, nullptr);  // not suspended: nothing
  EXPECT_EQ(task(0)->starts, 1);

  mgr_.HandleSyncMessage(2, nullptr);
  EXPECT_EQ(mgr_.state(), io_dl_task_mgr::SUSPENDED);
  EXPECT_EQ(a->state(), io_dl_task_mgr::ITEM_PAUSED);
  // Resume doesn't end a suspension; message 3 does, and it brings the item back on the task it
  // already had.
  mgr_.HandleSyncMessage(5, nullptr);  // resume while suspended: nothing
  EXPECT_EQ(task(0)->starts, 1);
  mgr_.HandleSyncMessage(3, nullptr);
  EXPECT_EQ(mgr_.state(), io_dl_task_mgr::RUNNING);
  EXPECT_EQ(task(0)->starts, 2) << "restarted on its own task";
  EXPECT_EQ(a->state(), 0);

  // A pause whose stop is late; the task then fails while not paused: the
  // item waits and is restarted on the same task through message 1000.
  task(0)->stops_at_once = false;
  mgr_.HandleSyncMessage(4, nullptr);
  EXPECT_EQ(a->state(), io_dl_task_mgr::ITEM_PAUSING);
  // The stop asked by the pause is still under way, so resuming can't start the task again yet.
  // The restart is posted once the completion arrives and finds the manager no longer paused.
  mgr_.HandleSyncMessage(5, nullptr);
  EXPECT_TRUE(links_.restarts.empty());
  mgr_.notify_download_complete(task(0), 12, 2);
  EXPECT_EQ(a->state(), io_dl_task_mgr::ITEM_STOPPED);
  ASSERT_EQ(links_.restarts.size(), 1u);
  // Plays the frame's part by handing the recorded key and task back. The third start is on the
  // same task, and no completion was posted for the file in between.
  mgr_.on_restart_message(links_.restarts[0].first, links_.restarts[0].second);
  EXPECT_EQ(task(0)->starts, 3);
  EXPECT_EQ(a->state(), 0);
  EXPECT_TRUE(links_.done.empty());
}

TEST_F(DownloadManager, RestartMakesNewTasks) {
  dl_file_item_ex* a = item(u"/a");
  mgr_.HandleSyncMessage(0, a);
  // Unlike a resume, this replaces the task: the old one stops at once and is released, the item
  // points to the new one, and started() counts both starts.
  mgr_.restart_transfers();
  ASSERT_EQ(links_.tasks.size(), 2u);
  EXPECT_EQ(a->task(), task(1));
  EXPECT_EQ(task(0)->refs, 0);
  EXPECT_EQ(a->state(), 0);
  EXPECT_EQ(mgr_.started(), 2u);
}

TEST_F(DownloadManager, ProgressAndTotalSpeed) {
  dl_file_item_ex* a = item(u"/a");
  dl_file_item_ex* b = item(u"/b");
  mgr_.HandleSyncMessage(0, a);
  mgr_.HandleSyncMessage(0, b);
  batch_tiny_dl_item batch;
  mgr_.HandleSyncMessage(6, &batch);
  task(0)->received = 10;
  task(0)->speed = 100;
  task(1)->received = 20;
  task(1)->speed = 200;
  task(2)->received = 30;
  task(2)->speed = 300;
  mgr_.on_progress_tick();
  int64_t speed = 0;
  uint64_t received = 0;
  b->get_progress(&speed, &received);
  EXPECT_EQ(received, 20u);
  EXPECT_EQ(speed, 200);
  EXPECT_EQ(batch.received.load(), 30u);
  EXPECT_EQ(batch.speed.load(), 300u);
  // The sum over both files and the batch: 100 + 200 + 300.
  EXPECT_EQ(total_download_speed(), 600u);

  // The batch is a local object and the manager holds a pointer to it, so it has to be completed
  // before the test returns and TearDown calls stop().
  mgr_.notify_batch_dl_complete(task(2), nullptr, 0, 11, 0);
  ASSERT_EQ(links_.replies.size(), 1u);
  EXPECT_EQ(links_.replies[0], &batch);
  EXPECT_EQ(task(2)->refs, 0);
}

// The progress tick runs only while something downloads: the first start
// (a file or a batch) starts it, and the tick that finds nothing left
// reports the total speed 0 and stops it.
TEST_F(DownloadManager, TheProgressTickRunsOnlyWhileADownloadDoes) {
  EXPECT_TRUE(links_.ticks.empty()) << "nothing downloads yet";
  dl_file_item_ex* a = item(u"/a");
  dl_file_item_ex* b = item(u"/b");
  mgr_.HandleSyncMessage(0, a);
  mgr_.HandleSyncMessage(0, b);
  EXPECT_EQ(links_.ticks, std::vector<bool>{true}) << "started once";
  task(0)->speed = 100;
  task(1)->speed = 50;
  mgr_.on_progress_tick();
  EXPECT_EQ(total_download_speed(), 150u);
  mgr_.notify_download_complete(task(0), io_dl_task_mgr::kSuccess, 0);
  mgr_.on_progress_tick();
  EXPECT_EQ(total_download_speed(), 50u);
  EXPECT_EQ(links_.ticks, std::vector<bool>{true}) << "one still downloads";
  mgr_.notify_download_complete(task(1), io_dl_task_mgr::kSuccess, 0);
  EXPECT_EQ(mgr_.count(), 0u);
  // The completion alone doesn't stop the timer. It takes one more tick, which finds the table
  // empty, sets the total to 0 and then switches the tick off.
  mgr_.on_progress_tick();
  EXPECT_EQ(total_download_speed(), 0u) << "the last tick says so";
  EXPECT_EQ(links_.ticks, (std::vector<bool>{true, false}));
  EXPECT_FALSE(mgr_.progress_ticking());

  // A batch starts it again, and its end stops it.
  batch_tiny_dl_item batch;
  mgr_.HandleSyncMessage(6, &batch);
  EXPECT_EQ(links_.ticks, (std::vector<bool>{true, false, true}));
  task(2)->speed = 70;
  mgr_.on_progress_tick();
  EXPECT_EQ(total_download_speed(), 70u);
  mgr_.notify_batch_dl_complete(task(2), nullptr, 0, io_dl_task_mgr::kSuccess,
                                0);
  mgr_.on_progress_tick();
  EXPECT_EQ(total_download_speed(), 0u);
  EXPECT_EQ(links_.ticks, (std::vector<bool>{true, false, true, false}));
}

TEST_F(DownloadManager, QuitIsReportedOnce) {
  // With late stops the quit stays open after prepare_quit, so the report can be watched arriving
  // with the second completion and not with the first.
  links_.stops_at_once = false;
  dl_file_item_ex* a = item(u"/a");
  dl_file_item_ex* b = item(u"/b");
  mgr_.HandleSyncMessage(0, a);
  mgr_.HandleSyncMessage(0, b);
  mgr_.prepare_quit();
  EXPECT_EQ(links_.stopped, 0);
  EXPECT_EQ(a->state(), io_dl_task_mgr::ITEM_QUITTING);
  mgr_.HandleSyncMessage(4, nullptr);  // ignored from now on
  EXPECT_FALSE(mgr_.paused());
  mgr_.notify_download_complete(task(0), 12, 2);
  EXPECT_EQ(links_.stopped, 0);
  mgr_.notify_download_complete(task(1), 12, 2);
  EXPECT_EQ(links_.stopped, 1);
  EXPECT_TRUE(links_.done.empty()) << "nothing posted while quitting";
  // A repeated completion for a task that has already finished must not report the stop again.
  mgr_.notify_download_complete(task(1), 12, 2);
  EXPECT_EQ(links_.stopped, 1);

  io_dl_task_mgr empty;
  empty.set_links(&links_);
  empty.start();
  // With no download to wait for, prepare_quit reports at once. The counter goes from 1 to 2
  // because both managers share the same links.
  empty.prepare_quit();
  EXPECT_EQ(links_.stopped, 2);
}

}  // namespace
}  // namespace engine
