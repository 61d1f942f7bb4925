// The dispatcher behind a real engine object: the engine's calls reach it
// through its share of the engine's links.
#include "engine/dispatcher/dispatcher_plexa_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "engine/core/worker_threads.h"
#include "engine/dispatcher/dispatcher_test_util.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/facade/test/recording_sink.h"
#include "engine/test/frame_env.h"
#include "engine/test/neutral_plexa_links.h"
#include "platform/base/at_exit.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// Has no work of its own: waiting for it is the point. The test relies on the sync thread having
// finished earlier queued tasks by the time this one has run.
class barrier_task : public WaitableTask {
 public:
  void Run() override {}
};

class DispatcherPlexaLinksTest : public ::testing::Test {
 protected:
  // The at-exit list comes first, so it is in place when the dispatcher singleton is fetched. Both
  // sets of links are installed before the engine object is created.
  DispatcherPlexaLinksTest() {
    exits_.emplace();
    d_ = sync_dispatcher::GetInstance();
    d_->set_links(&links_);
    set_plexa_links(&plexa_links_);
    plexa_ = new CPlexa();
    sink_ = new engine_test::recording_sink();
    EXPECT_EQ(plexa_->AddEventSink(sink_.get()), S_OK);
    plexa_links_.attach_engine(plexa_.get());  // as the plugin's Init does
  }
  // Uninitialize runs while the links are still installed, because the engine stops the dispatcher
  // through them; after the test below this is a second call. The engine pointer is cleared before
  // the object is released, so the dispatcher is not left with a dangling one.
  ~DispatcherPlexaLinksTest() override {
    plexa_->RemoveEventSink(sink_.get());
    plexa_->Uninitialize();
    plexa_links_.attach_engine(nullptr);
    plexa_.reset();
    set_plexa_links(nullptr);
    d_->set_links(nullptr);
    exits_.reset();
  }
  static void sync_barrier() {
    sync_thread::RunWaitableTask(FROM_HERE, std::make_unique<barrier_task>());
  }

  engine_test::frame_env env_;
  std::optional<platform::at_exit_list> exits_;
  dispatcher_test::recording_links links_;
  engine_test::neutral_plexa_links_beyond_dispatcher<dispatcher_plexa_links>
      plexa_links_;
  platform::com_ptr<CPlexa> plexa_;
  platform::com_ptr<engine_test::recording_sink> sink_;
  sync_dispatcher* d_ = nullptr;
};

TEST_F(DispatcherPlexaLinksTest, EngineObjectDrivesTheDispatcher) {
  ASSERT_EQ(plexa_->Initialize(), S_OK);
  EXPECT_TRUE(d_->is_started()) << "Initialize returns once it has started";
  EXPECT_EQ(links_.calls_named("record_start_facts").size(), 1u);

  const std::filesystem::path dir = fresh_test_folder();
  const std::u16string folder = platform::utf8_to_utf16(dir.string());
  // Makes the open fail on the sync thread, which must surface as OnDBCorrupt. The barrier is
  // needed before the events are read.
  links_.sync_db_opens = false;
  plexa_->SetSyncDBPath(folder.c_str());
  sync_barrier();
  const auto ev = sink_->events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "OnDBCorrupt()");

  plexa_->PauseSync();
  sync_barrier();
  bool paused = false;
  // Reads the flag on the sync thread, where the pause was handled. The task may point at a local
  // variable because the call returns only after the task has run.
  sync_thread::RunWaitableTask(FROM_HERE, [&] {
    struct read_task : WaitableTask {
      explicit read_task(bool* out) : out(out) {}
      void Run() override { *out = sync_dispatcher::GetInstance()->paused; }
      bool* out;
    };
    return std::make_unique<read_task>(&paused);
  }());
  EXPECT_TRUE(paused);

  plexa_->Uninitialize();
  EXPECT_FALSE(d_->is_started());
  EXPECT_EQ(links_.calls_named("delete_icon_queue").size(), 1u);
}

}  // namespace

}  // namespace engine
