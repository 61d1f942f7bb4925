/*
 * Exercises the life cycle of the process-wide scan worker: made on demand, started and stopped by
 * hand, and replaced after Shutdown. The worker outlives a single test body, so the fixture shuts
 * it down after each one and the next test begins without any. A helper posts a task and waits for
 * its answer, which shows both that the loop runs and on which thread.
 */
#include "engine/usb_import/advance_usbimport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace engine {
namespace {

class AdvanceUsbimportTest : public ::testing::Test {
 protected:
  void TearDown() override { advance_usbimport::Shutdown(); }

  // Runs a task on the worker and answers the thread it ran on.
  static std::thread::id run_on_worker(advance_usbimport* worker) {
    // Shared because a promise cannot be copied; the lambda holding the pointer can.
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    auto got = ran->get_future();
    worker->PostTask(FROM_HERE,
                     [ran] { ran->set_value(std::this_thread::get_id()); });
    // Call only on a started worker. A dropped task would leave this waiting forever, since the
    // local `ran` keeps the promise alive and unfulfilled.
    return got.get();
  }
};

TEST_F(AdvanceUsbimportTest, MadeOnFirstUseAndStartedOnce) {
  advance_usbimport* worker = get_advance_usbimport();
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(get_advance_usbimport(), worker);
  EXPECT_FALSE(worker->is_running());
  EXPECT_FALSE(advance_usbimport::scan_worker_running());

  worker->Start();
  const uint32_t first_id = worker->thread_id();
  worker->Start();  // a second Start keeps the same thread
  EXPECT_TRUE(advance_usbimport::scan_worker_running());
  EXPECT_EQ(worker->thread_id(), first_id);
  EXPECT_NE(run_on_worker(worker), std::this_thread::get_id());
  EXPECT_EQ(worker->thread_name(), "advance_usbimport");
}

TEST_F(AdvanceUsbimportTest, TasksWithoutARunningLoopAreDropped) {
  advance_usbimport* worker = get_advance_usbimport();
  bool ran = false;
  worker->PostTask(FROM_HERE, [&ran] { ran = true; });  // not started
  worker->Start();
  worker->Stop();
  EXPECT_FALSE(advance_usbimport::scan_worker_running());
  worker->PostTask(FROM_HERE, [&ran] { ran = true; });  // stopped
  worker->Start();  // restarts: only tasks posted now run
  // Waiting on a task posted last gives any earlier task that was wrongly kept its chance to run
  // before `ran` is read.
  run_on_worker(worker);
  EXPECT_FALSE(ran);
}

TEST_F(AdvanceUsbimportTest, ShutdownEndsTheWorkerAndTheNextUseMakesANewOne) {
  advance_usbimport* worker = get_advance_usbimport();
  worker->Start();
  advance_usbimport::Shutdown();
  EXPECT_FALSE(advance_usbimport::scan_worker_running());
  advance_usbimport::Shutdown();  // none left: nothing

  // The new worker may land at the old address, so its state is checked and the pointers are not
  // compared.
  advance_usbimport* next = get_advance_usbimport();
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(next->is_running());
  next->Start();
  EXPECT_NE(run_on_worker(next), std::this_thread::get_id());
}

}  // namespace
}  // namespace engine
