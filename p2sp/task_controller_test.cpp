// The task controller over the plugin's real entry on a manual frame and
// clock: the states a run goes through by message, the stall watchdog on
// the manual clock, the dispatcher's 118-byte record, and the error
// correction's verdicts. The block dispatcher is a recording stand-in
// published on the test host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/com_utility/setter.h"
#include "interfaces/blockdispatch.h"
#include "p2sp/CP2sSubTask.h"
#include "p2sp/CP2spTask.h"
#include "p2sp/correct_error_manager.h"
#include "p2sp/data_file_handler.h"
#include "p2sp/data_file_manager.h"
#include "p2sp/dispatcher_bridge.h"
#include "p2sp/p2sp_task_event_handler.h"
#include "p2sp/plugin_test_util.h"
#include "p2sp/server_res_store.h"
#include "p2sp/server_resource.h"
#include "p2sp/sources_test_util.h"
#include "p2sp/task_status.h"

namespace p2sp {

namespace {

using plugin_test::plugin_fixture;

// The dispatcher's per-task channel: keeps its sources and the ranges it
// was told about.
class recording_channel : public platform::com_object_root<IDispatcherBridge> {
 public:
  HRESULT AddResource(IResource* r) override {
    sources.push_back(r);
    return S_OK;
  }
  HRESULT AddResources(uint32_t count, IResource** r) override {
    sources.insert(sources.end(), r, r + count);
    return S_OK;
  }
  HRESULT DiscardResource(IResource* r) override {
    r->Invalidate();
    ++discarded;
    return S_OK;
  }
  HRESULT RemoveResource(IResource*) override { return S_OK; }
  HRESULT KeepOnlyResource(IResource*) override { return S_OK; }
  HRESULT ResetResources(IResource*) override { return S_OK; }
  HRESULT NeedsResources() override { return S_FALSE; }
  HRESULT SetOriginRetry(uint32_t, uint32_t) override { return S_OK; }
  HRESULT SetOriginThreadCount(uint32_t) override { return S_OK; }
  HRESULT SetTaskMode(uint32_t, uint32_t) override { return S_OK; }
  HRESULT AddPipe(IDataPipe*) override { return S_OK; }
  HRESULT AddConnectedPipe(IDataPipe*) override { return S_OK; }
  HRESULT RemovePipe(IDataPipe*) override { return S_OK; }
  HRESULT DetachPipe(IDataPipe*) override { return S_OK; }
  HRESULT GetDownloadSpeed(uint32_t* s) override {
    *s = 0;
    return S_OK;
  }
  HRESULT GetResourceCount(uint32_t* c) override {
    *c = static_cast<uint32_t>(sources.size());
    return S_OK;
  }
  HRESULT GetResources(IResourcesSetter* setter) override {
    return setter->Set(static_cast<uint32_t>(sources.size()),
                       sources.empty() ? nullptr : sources.data());
  }
  HRESULT GetPipeCount(uint32_t* c) override {
    *c = 0;
    return S_OK;
  }
  HRESULT GetPipes(IDataPipesSetter*) override { return S_OK; }
  HRESULT GetResourcePipeCount(IResource*, uint32_t* c) override {
    *c = 0;
    return S_OK;
  }
  HRESULT SetOptionFlag(uint32_t) override { return S_OK; }
  HRESULT SetBlockSize(uint32_t) override { return S_OK; }
  HRESULT SetLinkRank(uint32_t) override { return S_OK; }
  HRESULT DispatchRanges(uint32_t count, const byte_range* r) override {
    for (uint32_t i = 0; i < count; ++i)
      correcting.add_range(r[i]);
    return S_OK;
  }
  std::vector<IResource*> sources;
  range_queue correcting;
  int discarded = 0;
};

class recording_dispatcher
    : public platform::com_object_root<IDownloadDispatcher> {
 public:
  HRESULT CreateBridge(IErrorCorrect*,
                       IPriorityRangesGetter*,
                       IUndownloadRangesGetter*,
                       ITaskInfoForDispatcher* task,
                       IDispatcherBridge** bridge) override {
    last_task = task;
    channel = platform::make_com_object<recording_channel>();
    return channel->QueryInterface(IDispatcherBridge::iid,
                                   reinterpret_cast<void**>(bridge));
  }
  HRESULT GetTotalDownloadSpeed(uint32_t* s) override {
    *s = 0;
    return S_OK;
  }
  HRESULT SetGlobalConnectionLimit(uint32_t) override { return S_OK; }
  HRESULT SetSynConnectionLimit(uint32_t) override { return S_OK; }
  HRESULT SetTcpConnectionLimit(uint32_t) override { return S_OK; }
  HRESULT SetUdtConnectionLimit(uint32_t) override { return S_OK; }
  platform::com_ptr<recording_channel> channel;
  ITaskInfoForDispatcher* last_task = nullptr;
};

class ended_sink : public platform::com_object_root<IP2spEvents> {
 public:
  HRESULT OnTaskStarted(IP2spTask*) override { return S_OK; }
  HRESULT OnTaskEnded(IP2spTask*, int32_t code) override {
    codes.push_back(code);
    return S_OK;
  }
  std::vector<int32_t> codes;
};

class sub_task_events : public platform::com_object_root<IP2spTaskEvents> {
 public:
  HRESULT OnPipeAdded(IServerDataPipe*) override { return S_OK; }
  HRESULT OnPipeRemoved(IServerDataPipe*) override { return S_OK; }
  HRESULT OnSubTaskCreated(ISubTask* sub_task) override {
    ++created;
    last = sub_task;
    return S_OK;
  }
  HRESULT OnSubTaskRemoved(ISubTask* sub_task) override {
    ++removed;
    EXPECT_EQ(sub_task, last);
    return S_OK;
  }
  HRESULT OnFileCreated(int32_t, const char16_t*, uint64_t) override {
    return S_OK;
  }
  HRESULT OnFileSize(uint64_t) override { return S_OK; }
  HRESULT OnReset() override { return S_OK; }
  int created = 0;
  int removed = 0;
  ISubTask* last = nullptr;
};

uint64_t read_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher_ = platform::make_com_object<recording_dispatcher>();
    env_.host->publish(SID_DownloadDispatcher, dispatcher_.get(),
                       IDownloadDispatcher::iid);
    service_ = env_.service();
    ASSERT_TRUE(service_);
    ended_ = platform::make_com_object<ended_sink>();
    service_->Advise(ended_.get());
  }
  void TearDown() override {
    task_.reset();
    env_.frame->run_until_idle();
    service_->Unadvise(ended_.get());
  }

  void make(uint64_t size = 10u << 20) {
    const std::string url = "http://files.example/f.bin";
    const std::u16string folder = u"/nonexistent-folder/";
    ASSERT_EQ(service_->CreateTask(
                  static_cast<uint32_t>(url.size()), url.data(), 0, nullptr, 0,
                  nullptr, static_cast<uint32_t>(folder.size()), folder.data(),
                  0, nullptr, 0, nullptr, static_cast<uint32_t>(size), 0,
                  task_.put()),
              S_OK);
    object_ = static_cast<CP2spTask*>(task_.get());
    controller_ = dynamic_cast<p2sp_task_event_handler*>(object_->controller());
    ASSERT_NE(controller_, nullptr);
  }
  void post(uint32_t message, uintptr_t first = 0, uintptr_t second = 0) {
    env_.frame->PostMessage(controller_->message_sink(), message, first,
                            second);
    env_.frame->run_until_idle();
  }
  void start() {
    ASSERT_EQ(task_->Start(), S_OK);
    env_.frame->run_until_idle();
  }
  task_status& status() { return object_->status(); }

  plugin_fixture env_;
  platform::com_ptr<recording_dispatcher> dispatcher_;
  platform::com_ptr<IP2sp> service_;
  platform::com_ptr<ended_sink> ended_;
  platform::com_ptr<IP2spTask> task_;
  CP2spTask* object_ = nullptr;
  p2sp_task_event_handler* controller_ = nullptr;
};

// A run's course by message, from the start to its end code.
TEST_F(ControllerTest, StatesByMessage) {
  struct row {
    const char* what;
    uint32_t message;
    uintptr_t first, second;
    int32_t end_code;
    int32_t error_code;
  };
  const row rows[] = {
      // The stop waits for the data file to close (105, at once here).
      {"stop", task_msg_stop, 0, 0, 10, 0},
      {"data file failure", kFileMessage, 1, 10004, 12, 10004},
      {"end of the task", 11, 0, 0, 12, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ended_->codes.clear();
    ASSERT_NO_FATAL_FAILURE(make());
    start();
    ASSERT_EQ(controller_->state(),
              p2sp_task_event_handler::INTERNAL_STATE_RUNNING);
    EXPECT_TRUE(task_->IsActive() == 1);
    EXPECT_NE(controller_->bridge(), nullptr);
    post(r.message, r.first, r.second);
    EXPECT_EQ(controller_->state(),
              p2sp_task_event_handler::INTERNAL_STATE_IDLE);
    EXPECT_EQ(controller_->end_code(), r.end_code);
    EXPECT_EQ(status().state, r.end_code);
    EXPECT_EQ(status().error.code, r.error_code);
    EXPECT_EQ(controller_->bridge(), nullptr) << "the bridge goes at the end";
    EXPECT_TRUE(status().finished_event.wait(0));
    // A message after the end signals again but notifies once.
    post(11);
    EXPECT_EQ(ended_->codes, std::vector<int32_t>{r.end_code});
    task_.reset();
    env_.frame->run_until_idle();
  }
}

// A message sent from inside a pipe's call (the byte count) after the end
// does not wind the task down inside that call: a message of its own does.
TEST_F(ControllerTest, NoWindDownInsideASentMessage) {
  ASSERT_NO_FATAL_FAILURE(make());
  start();
  post(11);
  ASSERT_EQ(controller_->end_code(), 12);
  status().finished_event.reset();
  env_.frame->SendMessage(controller_->message_sink(), 17, 0, 100);
  EXPECT_FALSE(status().finished_event.wait(0))
      << "wound down inside the sender's call";
  env_.frame->run_until_idle();
  EXPECT_TRUE(status().finished_event.wait(0));
  EXPECT_EQ(ended_->codes, std::vector<int32_t>{12});
}

// Outside a run a stop changes nothing and signals nothing; a second start
// of a running task is ignored.
TEST_F(ControllerTest, StopOutsideARunDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(make());
  post(task_msg_stop);
  EXPECT_EQ(controller_->state(), p2sp_task_event_handler::INTERNAL_STATE_IDLE);
  EXPECT_EQ(controller_->end_code(), -1);
  EXPECT_FALSE(status().finished_event.wait(0));
  start();
  post(task_msg_start);
  EXPECT_EQ(controller_->state(),
            p2sp_task_event_handler::INTERNAL_STATE_RUNNING);
}

// Without the block dispatcher nothing can fetch the file: the start ends
// the task with 12 instead of stopping the process.
TEST_F(ControllerTest, WithoutTheDispatcherTheStartFails) {
  env_.host->withdraw(SID_DownloadDispatcher);
  ASSERT_NO_FATAL_FAILURE(make());
  start();
  EXPECT_EQ(controller_->end_code(), 12);
  EXPECT_EQ(status().state, 12);
  EXPECT_EQ(ended_->codes, std::vector<int32_t>{12});
}

// 99 ticks without a received byte leave the task running; a byte resets
// the count; 100 ticks in a row fail it.
TEST_F(ControllerTest, StallWatchdogOnTheClock) {
  ASSERT_NO_FATAL_FAILURE(make());
  start();
  env_.frame->advance(99 * 1000);
  EXPECT_EQ(controller_->stall_count(), 99);
  EXPECT_EQ(controller_->state(),
            p2sp_task_event_handler::INTERNAL_STATE_RUNNING);
  controller_->store()->origin()->add_received_bytes(10);
  env_.frame->advance(1000);
  EXPECT_EQ(controller_->stall_count(), 0);
  env_.frame->advance(99 * 1000);
  EXPECT_EQ(controller_->state(),
            p2sp_task_event_handler::INTERNAL_STATE_RUNNING);
  env_.frame->advance(1000);
  env_.frame->run_until_idle();
  EXPECT_EQ(controller_->end_code(), 12);
  EXPECT_EQ(status().state, 12);
  EXPECT_EQ(status().error.kind, 5) << "the origin had delivered bytes";
}

// The dispatcher's record: 118 bytes, all zero without a sub-task, filled
// only on the frame thread.
TEST_F(ControllerTest, DispatchRecordOfOneHundredEighteenBytes) {
  ASSERT_NO_FATAL_FAILURE(make());
  start();
  ASSERT_NE(dispatcher_->last_task, nullptr);
  static_assert(kTaskDispatchInfoSize == 118);
  uint8_t record[kTaskDispatchInfoSize + 2];
  std::memset(record, 0xAB, sizeof record);
  EXPECT_EQ(dispatcher_->last_task->GetDispatchInfo(record), S_OK);
  for (uint32_t i = 0; i < kTaskDispatchInfoSize; ++i)
    EXPECT_EQ(record[i], 0) << i;
  EXPECT_EQ(record[kTaskDispatchInfoSize], 0xAB) << "written past the record";
  std::memset(record, 0xAB, sizeof record);
  HRESULT off = S_OK;
  std::thread([&] { off = dispatcher_->last_task->GetDispatchInfo(record); })
      .join();
  EXPECT_EQ(off, E_FAIL);
  EXPECT_EQ(record[0], 0xAB);
  std::string url;
  CStringSetter setter(url);
  EXPECT_EQ(dispatcher_->last_task->GetUrlText(&setter), S_OK);
  EXPECT_EQ(url, "http://files.example/f.bin");
}

// The corrector's verdicts for a failed block, by who wrote it and by the
// block id mode: pinned to the origin (-1), no source left to repair it
// (-4), fetched again (1), and a block that passes leaving correction.
TEST_F(ControllerTest, CorrectionVerdicts) {
  ASSERT_NO_FATAL_FAILURE(make());
  start();
  server_resource* origin = controller_->store()->origin();
  const std::string writer = origin->url_text();
  // A second server that wrote nothing: the one that could repair a block.
  ASSERT_EQ(controller_->add_server_source("http://mirror.example/f.bin", 0),
            0);
  ASSERT_EQ(dispatcher_->channel->sources.size(), 2u);
  struct row {
    const char* what;
    uint64_t origin_bytes;
    int32_t mode;
    int verdict;
  };
  const row rows[] = {
      {"given block ids: fetched again", 100, 100, 1},
      {"servers only, origin delivered nothing, no other server", 0, 0, -4},
      // Last: pinning drops every other source.
      {"servers only, origin delivered: pin to the origin", 100, 0, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    origin->received_bytes = r.origin_bytes;
    auto* corrector = new correct_error_manager(
        controller_, controller_->file_manager(), controller_->store());
    dispatcher_bridge bridge(dispatcher_->channel.get());
    corrector->set_bridge(&bridge);
    std::vector<block_check_result> batch{
        block_check_result(1, false, {writer})};
    EXPECT_EQ(corrector->process_check_results(batch, r.mode), r.verdict);
    if (r.verdict == 1) {
      ASSERT_EQ(corrector->entries().size(), 1u);
      EXPECT_EQ(corrector->entries()[0].attempts, 1u);
      EXPECT_EQ(corrector->entries()[0].range.position, 4194304u);
      EXPECT_TRUE(dispatcher_->channel->correcting.covers(
          byte_range(4194304, 4194304)));
      std::vector<block_check_result> passed{block_check_result(1, true)};
      EXPECT_EQ(corrector->process_check_results(passed, r.mode), 0);
      EXPECT_TRUE(corrector->entries().empty());
    }
    corrector->set_bridge(nullptr);
    corrector->Release();
  }
  EXPECT_EQ(dispatcher_->channel->discarded, 1) << "the mirror, when pinned";
}

// A pipe of a given source that asks for given ranges: what the dispatcher
// shows the corrector when it asks whether the pipe may fetch a block.
class source_pipe : public sources_test::idle_data_pipe {
 public:
  HRESULT GetRequestingRanges(IRangesSetter* setter) override {
    return setter->Set(static_cast<uint32_t>(requesting.size()),
                       requesting.empty() ? nullptr : requesting.data());
  }
  HRESULT GetResource(void** out) override {
    *out = resource;
    if (resource)
      resource->AddRef();
    return resource ? S_OK : E_FAIL;
  }
  IResource* resource = nullptr;
  std::vector<byte_range> requesting;
};

// With the block ids given and the origin as the only source, a bad block
// the origin wrote is left to the origin: the origin's pipe may fetch that
// block again (and no other block), the download goes on (1), a pass ends
// the correction; only once the origin has written as many bad blocks as a
// server may is the download given up (-4).
TEST_F(ControllerTest, ABadBlockFromTheOnlySourceIsFetchedAgainFromIt) {
  ASSERT_NO_FATAL_FAILURE(make());
  start();
  server_resource* origin = controller_->store()->origin();
  origin->received_bytes = 100;
  ASSERT_EQ(dispatcher_->channel->sources.size(), 1u);
  IResource* origin_source = dispatcher_->channel->sources[0];
  const std::string writer = origin->url_text();
  auto* corrector = new correct_error_manager(
      controller_, controller_->file_manager(), controller_->store());
  dispatcher_bridge bridge(dispatcher_->channel.get());
  corrector->set_bridge(&bridge);
  auto pipe = platform::make_com_object<source_pipe>();
  pipe->resource = origin_source;
  const byte_range block(4194304, 4194304);
  auto may_fetch = [&](const byte_range& r) {
    pipe->requesting = {r};
    int32_t allowed = -1;
    const HRESULT hr =
        corrector->CanFetchCorrection(r.position, r.length, pipe.get(),
                                      &allowed);
    EXPECT_EQ(hr == S_OK, allowed == 1);
    return allowed == 1;
  };
  auto fail_block = [&](uint32_t index) {
    std::vector<block_check_result> batch{
        block_check_result(index, false, {writer})};
    return corrector->process_check_results(batch, 100);
  };

  EXPECT_EQ(fail_block(1), 1);
  ASSERT_EQ(corrector->entries().size(), 1u);
  EXPECT_EQ(corrector->entries()[0].state, 2u) << "the origin's alone";
  EXPECT_TRUE(dispatcher_->channel->correcting.covers(block));
  EXPECT_TRUE(may_fetch(block));
  EXPECT_FALSE(may_fetch(byte_range(0, 4194304))) << "not under correction";
  pipe->resource = nullptr;
  EXPECT_FALSE(may_fetch(block)) << "a pipe without a source";
  pipe->resource = origin_source;
  // It failed again: fetched again again; then it passes.
  EXPECT_EQ(fail_block(1), 1);
  EXPECT_TRUE(may_fetch(block));
  std::vector<block_check_result> passed{block_check_result(1, true)};
  EXPECT_EQ(corrector->process_check_results(passed, 100), 0);
  EXPECT_TRUE(corrector->entries().empty());
  EXPECT_FALSE(may_fetch(block));
  EXPECT_EQ(dispatcher_->channel->discarded, 0);

  // Three more bad blocks are still repaired from the origin; the fifth
  // reaches the limit of a server: the origin is dropped and nobody is
  // left to repair the block.
  EXPECT_EQ(fail_block(0), 1);
  EXPECT_EQ(fail_block(2), 1);
  EXPECT_EQ(fail_block(0), -4);
  EXPECT_EQ(dispatcher_->channel->discarded, 1) << "the origin";
  corrector->set_bridge(nullptr);
  corrector->Release();
}

// Server sources added to a task: the first makes the sub-task (once,
// told to the task's sinks), their pipes report to it, the dispatcher gets
// the sources (those added before the start when the run begins), the
// dispatch record counts the sub-task's sources, and the end of the run
// lets the sub-task go.
TEST_F(ControllerTest, AddedSourcesGoToTheSubTask) {
  ASSERT_NO_FATAL_FAILURE(make());
  auto events = platform::make_com_object<sub_task_events>();
  ASSERT_EQ(task_->Advise(events.get()), S_OK);
  const std::string early = "http://early.example/f.bin";
  EXPECT_EQ(task_->AddSourceUrl(static_cast<int32_t>(early.size()),
                                early.data(), 0),
            S_OK);
  env_.frame->run_until_idle();
  EXPECT_EQ(events->created, 1);
  CP2sSubTask* sub = controller_->sub_task();
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->running());
  start();
  ASSERT_EQ(dispatcher_->channel->sources.size(), 2u)
      << "the source added before the start reaches the dispatcher";
  EXPECT_EQ(controller_->add_server_source("http://late.example/f.bin", 0), 0);
  EXPECT_EQ(controller_->add_server_source("", 0), 1);
  EXPECT_EQ(controller_->add_server_source("not a url", 0), 1);
  EXPECT_EQ(events->created, 1) << "one sub-task per run";
  EXPECT_EQ(controller_->sub_task(), sub);
  ASSERT_EQ(dispatcher_->channel->sources.size(), 3u);
  EXPECT_EQ(sub->file_size(), 10u << 20) << "the size the task knows";

  platform::com_ptr<IP2sSubTask> face;
  ASSERT_EQ(task_->GetSubTask(face.put()), S_OK);
  EXPECT_EQ(face.get(), static_cast<IP2sSubTask*>(sub));
  EXPECT_EQ(static_cast<ISubTask*>(face.get()), events->last);

  std::vector<server_resource*> all;
  controller_->store()->list_all(&all);
  ASSERT_EQ(all.size(), 3u);
  server_resource* mirror = nullptr;
  for (server_resource* source : all) {
    if (source->is_origin()) {
      EXPECT_EQ(source->sub_task, controller_) << "the origin's pipes";
      source->add_received_bytes(10);
    } else {
      EXPECT_EQ(source->sub_task, sub);
      mirror = source;
    }
  }
  ASSERT_NE(mirror, nullptr);
  mirror->add_received_bytes(5);
  uint8_t record[kTaskDispatchInfoSize];
  ASSERT_EQ(dispatcher_->last_task->GetDispatchInfo(record), S_OK);
  EXPECT_EQ(record[0], 3);
  EXPECT_EQ(record[1], 2);
  for (int i = 2; i < 102; ++i)
    EXPECT_EQ(record[i], 0) << i;
  EXPECT_EQ(read_u64(record + 102), 15u);
  EXPECT_EQ(read_u64(record + 110), 15u);

  post(task_msg_stop);
  EXPECT_EQ(controller_->end_code(), 10);
  EXPECT_EQ(events->removed, 1);
  // Once the task has failed or completed, an added source is taken and
  // ignored.
  post(11);
  ASSERT_EQ(status().state, 12);
  EXPECT_EQ(controller_->add_server_source("http://after.example/f.bin", 0),
            0);
  EXPECT_EQ(controller_->store()->count(), 3);
  face.reset();
  task_->Unadvise(events.get());
}

// A task pinned to another server (type 10, as a state file can say) starts
// with the origin discarded and the pinned server under the sub-task; a
// pinned address that names no server leaves the download with the origin.
TEST_F(ControllerTest, PinnedServerRunsUnderTheSubTask) {
  struct row {
    const char* what;
    const char* pinned;
    bool sub_task;
  };
  const row rows[] = {
      {"a pinned server", "http://mirror.example/f.bin", true},
      {"no pinned address", "", false},
      {"an address that does not parse", "mirror.example", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(make());
    object_->parameters().task_type = 10;
    controller_->file_manager()->record().origin_url2 = r.pinned;
    start();
    ASSERT_EQ(controller_->state(),
              p2sp_task_event_handler::INTERNAL_STATE_RUNNING);
    EXPECT_EQ(controller_->sub_task() != nullptr, r.sub_task);
    server_resource* origin = controller_->store()->origin();
    EXPECT_EQ(origin->get_dispatch_state() == 4, r.sub_task);
    EXPECT_EQ(controller_->store()->count(), r.sub_task ? 2 : 1);
    if (r.sub_task) {
      server_resource* pinned =
          controller_->store()->find("http://mirror.example/f.bin");
      ASSERT_NE(pinned, nullptr);
      EXPECT_EQ(pinned->sub_task, controller_->sub_task());
      const auto& given = dispatcher_->channel->sources;
      EXPECT_NE(std::find(given.begin(), given.end(),
                          static_cast<IResource*>(
                              static_cast<IResource2*>(pinned))),
                given.end());
    }
    task_.reset();
    env_.frame->run_until_idle();
  }
}

}  // namespace

}  // namespace p2sp
