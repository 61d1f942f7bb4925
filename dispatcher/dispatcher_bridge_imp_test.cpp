/*
 * Drives one dispatcher_bridge_imp through its interface and its timer sink, with fakes in place
 * of the task, the resources, the pipes, the frame and the clock. The makers that SetUp installs
 * hand the bridge recorders instead of real range dispatchers, and those write their passes,
 * releases and deletions into one log, so a test reads back what the bridge asked for and in which
 * order. Time moves when a test advances the fake clock, and due timers run when it calls
 * fire_due(). The bridge also registers with the process-wide global dispatcher, whose limits and
 * cycle some tests use directly.
 */
#include "dispatcher/dispatcher_bridge_imp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/global_dispatcher.h"
#include "dispatcher/plugin_state.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "dispatcher/wrapper_manager.h"
#include "tests/kit/fake_clock.h"

namespace dispatcher {

namespace {

using dispatch_test::dispatch_env;
using dispatch_test::fake_pipe;
using dispatch_test::fake_resource;
using dispatch_test::fake_task;
using platform::com_ptr;
using platform::make_com_object;

// What the bridge did with its range dispatchers, in order.
struct range_log {
  // Entries are a verb, a space and the kind, such as "pass older": passes() counts by the verb,
  // other checks compare the whole string.
  std::vector<std::string> calls;
  int made_newer = 0;
  int made_older = 0;
  // Runs inside the next recorded pass, which lets a test call the bridge while a pass is under
  // way.
  std::function<void()> during_pass;
  range_queue last_excluded;
};
// The makers are plain functions without state, so they and the recorders reach the current test's
// log through this pointer. It must be set for as long as a recorder exists.
range_log* g_log = nullptr;

// Plays both the newer and the older range dispatcher; kind_ tells them apart in the log.
class recording_range_dispatcher : public dispatch_dispatcher {
 public:
  explicit recording_range_dispatcher(const char* kind) : kind_(kind) {}
  ~recording_range_dispatcher() override {
    // Writes through g_log even during teardown, so the pointer may be cleared only after the
    // bridge is gone.
    g_log->calls.push_back(std::string("delete ") + kind_);
  }
  void dispatch_ranges(const range_queue& excluded) override {
    g_log->calls.push_back(std::string("pass ") + kind_);
    g_log->last_excluded = excluded;
    if (g_log->during_pass) {
      // The hook is taken out of the log before it runs, so it serves one pass. The passes it asks
      // for come back through this method and would otherwise ask for more without end.
      auto during = std::move(g_log->during_pass);
      during();
    }
  }
  void hook_before_release() override {
    g_log->calls.push_back(std::string("release ") + kind_);
  }

 private:
  const char* kind_;
};

// The inputs are ignored: the tests look at which maker ran and how often, not at what it was
// given.
dispatch_dispatcher* make_newer(const range_dispatcher_inputs&) {
  ++g_log->made_newer;
  return new recording_range_dispatcher("newer");
}

dispatch_dispatcher* make_older(const range_dispatcher_inputs&) {
  ++g_log->made_older;
  return new recording_range_dispatcher("older");
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and the makers come before the bridge, so that whatever range dispatcher the bridge
    // makes is a recorder with a log to write to.
    g_log = &log_;
    set_range_dispatcher_makers(&make_newer, &make_older);
    env_.make();
    task_ = make_com_object<fake_task>();
    bridge_ = make_bridge(task_.get());
  }
  void TearDown() override {
    // The bridge goes first: freeing it deletes its recorder, which still needs g_log.
    bridge_.reset();
    set_range_dispatcher_makers(nullptr, nullptr);
    g_log = nullptr;
  }
  com_ptr<dispatcher_bridge_imp> make_bridge(fake_task* task) {
    // adopt() takes over the reference the new object starts with, so the returned pointer is the
    // sole owner. The one fake task fills all four constructor arguments.
    return com_ptr<dispatcher_bridge_imp>::adopt(
        new dispatcher_bridge_imp(task, task, task, task));
  }
  int passes() const {
    int n = 0;
    // rfind with position 0 can match at the start alone, so this is a prefix test; the bool it
    // yields adds 0 or 1.
    for (const std::string& c : log_.calls)
      n += c.rfind("pass", 0) == 0;
    return n;
  }

  // Declared first, so it is built before the environment and destroyed after the bridge: both see
  // fake time for their whole life.
  test_kit::fake_clock clock_{100000};
  range_log log_;
  dispatch_env env_;
  com_ptr<fake_task> task_;
  com_ptr<dispatcher_bridge_imp> bridge_;
};

// The low byte of the rank decides: 51 and 254 take the newer dispatcher, 50 and 255 the older.
// The rows sit on both sides of each bound.
TEST_F(BridgeTest, LinkRankChoosesTheRangeDispatcher) {
  struct row {
    uint32_t rank;
    const char* expected;
  } rows[] = {{255, "pass older"}, {51, "pass newer"},    {254, "pass newer"},
              {50, "pass older"},  {0x133, "pass newer"},  // low byte 0x33
              {255, "pass older"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.rank);
    bridge_->SetLinkRank(r.rank);
    bridge_->dispatch();
    EXPECT_EQ(log_.calls.back(), r.expected);
  }
  // At most one exists: each switch deleted the other.
  EXPECT_EQ(log_.made_newer, 2);
  // Rows 1, 4 and 6 make an older one, rows 2 and 5 a newer one; row 3 keeps the newer one of row
  // 2. The older one of row 6 is still alive, hence three made but two deleted.
  EXPECT_EQ(log_.made_older, 3);
  EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "delete older"),
            2);
  EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "delete newer"),
            2);
}

TEST_F(BridgeTest, TaskModeCases) {
  // Rank 51 selects the newer dispatcher, so the mode changes below have one to keep, remake or
  // leave.
  bridge_->SetLinkRank(51);
  bridge_->dispatch();
  ASSERT_EQ(log_.made_newer, 1);
  // The same mode: nothing happens.
  bridge_->SetTaskMode(0, 1);
  EXPECT_EQ(log_.made_newer, 1);
  // A new mode drops the dispatcher (told first) and makes it afresh.
  bridge_->SetTaskMode(1, 1);
  EXPECT_EQ(log_.made_newer, 2);
  EXPECT_NE(std::find(log_.calls.begin(), log_.calls.end(), "release newer"),
            log_.calls.end());
  // Disabled: only the flag changes; the next pass takes the older one.
  bridge_->SetTaskMode(2, 0);
  EXPECT_EQ(log_.made_newer, 2);
  EXPECT_EQ(log_.made_older, 0);
  // The rank is still 51, so it is the cleared flag alone that sends this pass to the older
  // dispatcher.
  bridge_->dispatch();
  EXPECT_EQ(log_.calls.back(), "pass older");
}

// A request made inside a pass does not nest. One request gives one more pass, while three give
// two more, so the totals are 1, 2 and 3 passes.
TEST_F(BridgeTest, RequestsDuringAPassAreFolded) {
  struct row {
    int requests;
    int more_passes;
  } rows[] = {{0, 0}, {1, 1}, {3, 2}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.requests);
    log_.calls.clear();
    // Capturing r by reference is fine because the pass below uses the hook up before the row
    // ends.
    log_.during_pass = [&] {
      for (int i = 0; i < r.requests; ++i)
        bridge_->dispatch();
    };
    bridge_->dispatch();
    EXPECT_EQ(passes(), 1 + r.more_passes);
  }
}

// Weight 30 goes to kind 0 with a size from 1 to 10485760 bytes. One byte more, an unknown size of
// 0, or kind 1 gives 20.
TEST_F(BridgeTest, TaskWeight) {
  struct row {
    int32_t kind;
    uint64_t size;
    uint32_t weight;
  } rows[] = {{0, 10485760, 30},
              {0, 10485761, 20},
              {0, 0, 20},
              {0, 1, 30},
              {1, 1000, 20}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.size);
    // The row's values are set before its bridge exists, so no pass has seen other ones.
    auto task = make_com_object<fake_task>();
    task->kind = r.kind;
    task->file_size = r.size;
    // With size 0 the queue stays empty instead of getting a range of no length.
    if (r.size)
      task->undownloaded.add_range(byte_range(0, r.size));
    auto bridge = make_bridge(task.get());
    bridge->dispatch();
    EXPECT_EQ(bridge->get_task_weight(), r.weight);
  }
}

TEST_F(BridgeTest, OpenEndClosedAtTheFileSize) {
  task_->file_size = 5000;
  task_->undownloaded.add_range(byte_range(1000, byte_range::open_length));
  bridge_->dispatch();
  const auto& ranges = bridge_->get_undownloaded_ranges().ranges();
  ASSERT_EQ(ranges.size(), 1u);
  // The range starts at 1000 and the file ends at 5000, so the open length becomes 4000. The
  // cached total must follow, or it would still count the open length.
  EXPECT_EQ(ranges[0], byte_range(1000, 4000));
  EXPECT_EQ(bridge_->get_undownloaded_ranges().cached_total(), 4000u);
  // Not for another kind of task.
  auto other = make_com_object<fake_task>();
  other->kind = 1;
  other->file_size = 5000;
  other->undownloaded.add_range(byte_range(1000, byte_range::open_length));
  auto bridge = make_bridge(other.get());
  bridge->dispatch();
  // Kind 1 keeps its open end although its file size is known too.
  EXPECT_EQ(bridge->get_undownloaded_ranges().ranges()[0].end(), UINT64_MAX);
}

TEST_F(BridgeTest, TimerRunsAPassEvery2000Ms) {
  IAsynTimerEvents* sink = bridge_->timer_sink();
  // Id 0 is the periodic timer; id 1, used further down, is the early one-shot pass.
  ASSERT_TRUE(env_.frame->has_timer(sink, 0));
  EXPECT_EQ(env_.frame->period_of(sink, 0), 2000u);
  clock_.advance(1999);
  env_.frame->fire_due();
  // Counted after firing at 1999 ms: a timer that ran too early would raise this count and then
  // miss the expected step at 2000 ms.
  const int before = passes();
  clock_.advance(1);
  env_.frame->fire_due();
  EXPECT_EQ(passes(), before + 1);
  sink->OnTimer(1);  // another id: nothing
  EXPECT_EQ(passes(), before + 1);
}

// A download's first connection opens before its source has shown whether
// it answers ranges, and no pass can add another until it has. The pass
// that adds them runs once that connection's data comes with range support
// known: on a one-shot timer (not inside the pipe's own event, not on the
// 2000 ms period), once, and it opens within the origin's own limit.
TEST_F(BridgeTest, FirstDataOfARangedAnswerOpensTheOtherConnections) {
  task_->file_size = 100ull << 20;
  task_->undownloaded = range_queue(byte_range(0, task_->file_size));
  // Four connections in total, so three remain to be opened after the first.
  ASSERT_EQ(bridge_->SetOriginThreadCount(4), S_OK);
  auto origin = make_com_object<fake_resource>(1, "cloud");
  origin->origin = true;
  // Counts the pipes made, so that the first alone starts with range support unknown.
  int made = 0;
  origin->pipe_factory = [&made](fake_resource* r) {
    auto pipe = make_com_object<fake_pipe>(r);
    pipe->range_supported = made++ != 0;  // the first answer is not read yet
    return pipe;
  };
  IResource* list[] = {origin.get()};
  ASSERT_EQ(bridge_->AddResources(1, list), S_OK);
  ASSERT_EQ(origin->created.size(), 1u);
  fake_pipe* first = origin->created[0].get();
  IAsynTimerEvents* sink = bridge_->timer_sink();

  first->raise_data(0, 65536);  // range support not known yet: nothing
  EXPECT_FALSE(env_.frame->has_timer(sink, 1));
  first->range_supported = true;
  first->raise_data(65536, 65536);
  ASSERT_TRUE(env_.frame->has_timer(sink, 1));
  EXPECT_EQ(origin->created.size(), 1u) << "nothing inside the pipe's event";
  const int before = passes();
  // The clock has not moved, so the periodic timer is not due and the one pass counted below is
  // the early one.
  env_.frame->fire_due();  // its 0 ms are due at once
  EXPECT_EQ(origin->created.size(), 4u) << "up to the origin's thread count";
  EXPECT_EQ(passes(), before + 1) << "the new pipes' ranges at once";

  // Once per task: later data sets no second early pass.
  first->raise_data(131072, 65536);
  EXPECT_FALSE(env_.frame->has_timer(sink, 1));
}

// The early pass is not waited for when the periodic pass came first, and a
// bridge freed with the early pass's timer set kills it.
TEST_F(BridgeTest, EarlyPassOnlyBeforeTheSecondPeriodicPass) {
  task_->file_size = 100ull << 20;
  task_->undownloaded = range_queue(byte_range(0, task_->file_size));
  auto origin = make_com_object<fake_resource>(1, "cloud");
  origin->origin = true;
  int made = 0;
  origin->pipe_factory = [&made](fake_resource* r) {
    auto pipe = make_com_object<fake_pipe>(r);
    pipe->range_supported = made++ != 0;
    return pipe;
  };
  IResource* list[] = {origin.get()};
  ASSERT_EQ(bridge_->AddResources(1, list), S_OK);
  ASSERT_EQ(origin->created.size(), 1u);
  fake_pipe* first = origin->created[0].get();
  IAsynTimerEvents* sink = bridge_->timer_sink();
  // Range support is known now but no data has arrived, so nothing has set the early timer when
  // the period ends.
  first->range_supported = true;
  clock_.advance(2000);
  env_.frame->fire_due();  // the periodic pass opens the others itself
  const size_t after_period = origin->created.size();
  EXPECT_GT(after_period, 1u);
  // The first data comes after the periodic pass has opened the others, so there is nothing left
  // for an early pass to do.
  first->raise_data(0, 65536);
  EXPECT_FALSE(env_.frame->has_timer(sink, 1));
  EXPECT_EQ(origin->created.size(), after_period);

  // A second bridge whose early timer is set when it goes.
  auto task = make_com_object<fake_task>();
  task->file_size = 100ull << 20;
  task->undownloaded = range_queue(byte_range(0, task->file_size));
  auto other = make_com_object<fake_resource>(1, "cloud2");
  other->origin = true;
  int other_made = 0;
  other->pipe_factory = [&other_made](fake_resource* r) {
    auto pipe = make_com_object<fake_pipe>(r);
    pipe->range_supported = other_made++ != 0;
    return pipe;
  };
  auto bridge = make_bridge(task.get());
  IResource* others[] = {other.get()};
  ASSERT_EQ(bridge->AddResources(1, others), S_OK);
  ASSERT_EQ(other->created.size(), 1u);
  // This extra reference keeps the sink alive after the bridge, so the frame can still be asked
  // about it.
  com_ptr<IAsynTimerEvents> other_sink(bridge->timer_sink());
  other->created[0]->range_supported = true;
  other->created[0]->raise_data(0, 65536);
  ASSERT_TRUE(env_.frame->has_timer(other_sink.get(), 1));
  bridge.reset();
  EXPECT_FALSE(env_.frame->has_timer(other_sink.get(), 1));
}

// Before it is freed the bridge kills its timer and leaves the global
// dispatcher: neither reaches it afterwards.
TEST_F(BridgeTest, AFreedBridgeIsReachedByNoTimerOrCycle) {
  global_dispatcher* global = global_dispatcher::instance();
  // The one task is the bridge from SetUp, which is listed from its construction on.
  EXPECT_EQ(global->task_count(), 1u);
  com_ptr<IAsynTimerEvents> sink(bridge_->timer_sink());
  bridge_.reset();
  EXPECT_EQ(global->task_count(), 0u);
  EXPECT_FALSE(env_.frame->has_timer(sink.get(), 0));
  // The cycle calls the tasks in its list through raw pointers, so a bridge still listed here
  // would be used after it was freed.
  global->run_cycle();
  EXPECT_EQ(sink->OnTimer(0), S_OK);  // calls nobody
  EXPECT_EQ(passes(), 0);
  EXPECT_EQ(live_bridge_count(), 0);
}

TEST_F(BridgeTest, ResourcesAndPipesThroughTheInterface) {
  // A start value other than 0 shows that the call really writes its result.
  uint32_t speed = 7;
  EXPECT_EQ(bridge_->GetDownloadSpeed(&speed), S_OK);
  EXPECT_EQ(speed, 0u);
  // No sources: neither a refresh nor a cycle.
  const int calls = task_->undownloaded_calls;
  EXPECT_EQ(bridge_->AddResources(0, nullptr), S_OK);
  EXPECT_EQ(task_->undownloaded_calls, calls);

  auto a = make_com_object<fake_resource>(150, "a");
  auto b = make_com_object<fake_resource>(150, "b");
  a->make_pipes = b->make_pipes = false;  // no pipes of their own
  IResource* both[] = {a.get(), b.get()};
  EXPECT_EQ(bridge_->AddResources(2, both), S_OK);
  EXPECT_GT(task_->undownloaded_calls, calls);
  uint32_t count = 0;
  bridge_->GetResourceCount(&count);
  EXPECT_EQ(count, 2u);
  std::vector<IResource*> listed;
  // Lists are handed out through a callback object. The copied pointers hold no reference; the
  // test's own com_ptrs keep the objects alive.
  struct resources_setter : platform::com_object_root<IResourcesSetter> {
    std::vector<IResource*>* out;
    HRESULT Set(uint32_t n, IResource** list) override {
      out->assign(list, list + n);
      return S_OK;
    }
  };
  auto setter = make_com_object<resources_setter>();
  setter->out = &listed;
  bridge_->GetResources(setter.get());
  EXPECT_EQ(listed.size(), 2u);

  auto pipe = a->make_pipe();
  EXPECT_EQ(bridge_->AddPipe(pipe.get()), S_OK);
  // A pipe is accepted only if its resource was added before; this one's never was, so the count
  // for the first resource stays 1.
  auto unknown = make_com_object<fake_resource>(150, "c");
  auto stranger = unknown->make_pipe();
  EXPECT_EQ(bridge_->AddPipe(stranger.get()), E_FAIL);
  bridge_->GetResourcePipeCount(a.get(), &count);
  EXPECT_EQ(count, 1u);
  std::vector<IDataPipe*> pipes;
  struct pipes_setter : platform::com_object_root<IDataPipesSetter> {
    std::vector<IDataPipe*>* out;
    HRESULT Set(uint32_t n, IDataPipe** list) override {
      out->assign(list, list + n);
      return S_OK;
    }
  };
  auto pipe_list = make_com_object<pipes_setter>();
  pipe_list->out = &pipes;
  bridge_->GetPipes(pipe_list.get());
  ASSERT_EQ(pipes.size(), 1u);
  EXPECT_EQ(pipes[0], pipe.get());
  EXPECT_EQ(bridge_->RemovePipe(pipe.get()), S_OK);
  bridge_->GetPipeCount(&count);
  EXPECT_EQ(count, 0u);
  // Removing a pipe also gives it back to the resource that made it.
  EXPECT_EQ(a->released.size(), 1u);

  EXPECT_EQ(bridge_->DiscardResource(b.get()), S_OK);
  EXPECT_EQ(b->invalidations, 1);
  bridge_->GetResourceCount(&count);
  EXPECT_EQ(count, 1u);

  // A range is start and length: bytes 100 to 149. It must reach the recorder's pass unchanged.
  const byte_range excluded[] = {{100, 50}};
  EXPECT_EQ(bridge_->DispatchRanges(1, excluded), S_OK);
  EXPECT_EQ(log_.last_excluded.ranges(),
            std::vector<byte_range>{byte_range(100, 50)});
}

// A connected pipe is refused while the connected UDT peer pipes of all
// tasks reach the UDT limit.
TEST_F(BridgeTest, ConnectedPipesWithinTheUdtBudget) {
  global_dispatcher::set_udt_connection_limit(1);
  auto peer = make_com_object<fake_resource>(600, "p");
  peer->make_pipes = false;
  bridge_->AddResource(peer.get());
  auto udt = peer->make_pipe();
  // This makes the pipe count as UDT once a cycle has classified it.
  udt->transport = 1;
  EXPECT_EQ(bridge_->AddConnectedPipe(udt.get()), S_OK);
  global_dispatcher::instance()->run_cycle();  // classifies the pipes
  EXPECT_EQ(bridge_->count_udt_pipes(), 1u);
  auto another = peer->make_pipe();
  // S_FALSE is a success code, so a caller that tests with FAILED() would take the refused pipe
  // for an added one.
  EXPECT_EQ(bridge_->AddConnectedPipe(another.get()), S_FALSE);
  uint32_t count = 0;
  bridge_->GetPipeCount(&count);
  EXPECT_EQ(count, 1u);
  // The limit is process-wide and outlives this fixture's bridge, so it is put back to unlimited
  // for the tests that follow.
  global_dispatcher::set_udt_connection_limit(0xFFFFFFFF);
}

TEST_F(BridgeTest, SettingsItHandsOut) {
  uint32_t count = 0, wait = 0;
  bridge_->get_origin_retry(&count, &wait);
  EXPECT_EQ(count, 35u);
  EXPECT_EQ(wait, 5u);
  bridge_->SetOriginRetry(3, 9);
  bridge_->get_origin_retry(&count, &wait);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(wait, 9u);
  bridge_->get_origin_thread_count(&count);
  EXPECT_EQ(count, 5u);
  bridge_->SetBlockSize(4194304);
  bridge_->get_block_size(&count);
  EXPECT_EQ(count, 4194304u);
  uint8_t byte = 0;
  bridge_->SetLinkRank(0x164);
  bridge_->get_link_rank(&byte);
  // Just the low byte of the rank is kept: 0x164 gives 0x64.
  EXPECT_EQ(byte, 0x64);
  bridge_->SetOptionFlag(7);
  bridge_->get_option_flag(&byte);
  // The flag is stored as yes or no, so 7 comes back as 1.
  EXPECT_EQ(byte, 1);
  uint32_t limit = 0;
  bridge_->get_speed_limit(&limit);
  EXPECT_EQ(limit, 0xFFFFFFFFu);
  global_dispatcher::instance()->set_download_speed_limit(0);
  bridge_->get_speed_limit(&limit);
  // A limit of 0 is raised to 1 by the global dispatcher, which then passes it to its registered
  // tasks.
  EXPECT_EQ(limit, 1u);
}

}  // namespace

}  // namespace dispatcher
