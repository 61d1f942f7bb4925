// The engine sink's overlay-icon path against the UI loop it feeds:
//
//   IconChanges  100,000 OnIconChanged calls from four threads (1,000
//                distinct paths, as a burst of a scan repeats them), then
//                the flush that hands the gathered set on: the sink's cost
//                per change (the tray's refresh queue, the batch's lock and
//                set), all on the calling threads but one task
//   PlainPosts   100,000 empty tasks posted to the UI loop from four
//                threads and run there: what one posted task per change
//                would cost
//
// Items per second compare the two; the batch should reach at least half
// the rate of plain posts. The UI loop runs on the benchmark's thread on a
// manual clock, so the flush delay costs no waiting.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/common/zembra_thread.h"
#include "client/coresync/event_sinks.h"
#include "client/coresync/flash_icon_handler.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "platform/com/bstr.h"

namespace {

constexpr int kThreads = 4;
constexpr int kChanges = 100000;
constexpr int kPaths = 1000;

struct UiThread {
  UiThread() {
    platform::set_current_clock_for_testing(&clock);
    loop = std::make_unique<platform::message_loop>(clock);
    ui = std::make_unique<ZembraThread>(ZembraThread::UI, loop.get());
  }
  ~UiThread() {
    ui.reset();
    loop.reset();
    platform::set_current_clock_for_testing(nullptr);
  }
  platform::manual_clock clock{1000};
  std::unique_ptr<platform::message_loop> loop;
  std::unique_ptr<ZembraThread> ui;
};

template <class Work>
void OnFourThreads(Work work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&work, t] {
      for (int i = t; i < kChanges; i += kThreads)
        work(i);
    });
  for (auto& t : threads)
    t.join();
}

void IconChanges(benchmark::State& state) {
  UiThread ui;
  SyncEventsNotify* sink = nullptr;
  SyncEventsNotify::Create(&sink);
  std::vector<BSTR> paths;
  for (int i = 0; i < kPaths; ++i) {
    const std::u16string p = u"/home/ann/Zembra/photos/IMG_" +
                             std::u16string(1, u'0' + i % 10) +
                             std::u16string(1, u'0' + i / 10 % 10) +
                             std::u16string(1, u'0' + i / 100) + u".jpg";
    paths.push_back(SysAllocString(p.c_str()));
  }
  for (auto _ : state) {
    OnFourThreads([&](int i) { sink->OnIconChanged(paths[i % kPaths]); });
    // The flush, then the empty one that ends the cycle.
    for (int n = 0; n < 2; ++n) {
      ui.clock.advance(SyncEventsNotify::kIconFlushDelayMs);
      ui.loop->run_until_idle();
    }
    // The tray's refresh queue drains 100 paths per 200 ms of its own
    // (tray_queue_bench measures it): emptied here so that it does not
    // grow from one iteration to the next.
    state.PauseTiming();
    FlashIconHandler::ResetForTesting();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
  for (BSTR p : paths)
    SysFreeString(p);
  sink->Release();
}
BENCHMARK(IconChanges)->UseRealTime()->Unit(benchmark::kMillisecond);

void PlainPosts(benchmark::State& state) {
  UiThread ui;
  for (auto _ : state) {
    OnFourThreads([](int) {
      ZembraThread::PostTask(ZembraThread::UI, FROM_HERE, [] {});
    });
    ui.loop->run_until_idle();
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(PlainPosts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
