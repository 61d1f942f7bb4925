// The tray's icon refresh queue (FlashIconHandler) against the plainest
// thing that could stand in its place:
//
//   RefreshQueue  100,000 AddIcon calls from four threads (the engine's
//                 threads), then the drain: 200 ms ticks of 100 paths on the
//                 UI loop, each path's notice and its walk up to the root
//                 (two notices a path here), until the queue stops
//   LockedVector  the same paths pushed into a std::vector under a
//                 std::mutex from four threads, then taken 100 at a time
//                 under the lock with the same walk
//
// Items per second compare the two: the queue's one lock for its list and
// its running flag, and the one posted start, should cost little beside a
// bare locked vector. The UI loop runs on the benchmark's thread on a
// manual clock, so the 200 ms ticks cost no waiting.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/common/zembra_thread.h"
#include "client/coresync/flash_icon_handler.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"

namespace {

constexpr int kThreads = 4;
constexpr int kPaths = 100000;
// An existing folder, as the queue's root must be.
const char16_t kRoot[] = u"/tmp";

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

std::vector<std::u16string> MakePaths() {
  std::vector<std::u16string> paths;
  paths.reserve(kPaths);
  for (int i = 0; i < kPaths; ++i) {
    std::u16string name;
    for (int n = i; n; n /= 10)
      name.insert(name.begin(), static_cast<char16_t>(u'0' + n % 10));
    paths.push_back(std::u16string(kRoot) + u"/photos/IMG_" + name + u".jpg");
  }
  return paths;
}

template <class Work>
void OnFourThreads(Work work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&work, t] {
      for (int i = t; i < kPaths; i += kThreads)
        work(i);
    });
  for (auto& t : threads)
    t.join();
}

void RefreshQueue(benchmark::State& state) {
  UiThread ui;
  const std::vector<std::u16string> paths = MakePaths();
  FlashIconHandler* queue = FlashIconHandler::GetInstance();
  size_t notices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FlashIconHandler::ResetForTesting();
    queue->SetRoot(kRoot);
    queue->SetNotifierForTesting([&](const std::u16string&) { ++notices; });
    state.ResumeTiming();
    OnFourThreads([&](int i) { queue->AddIcon(paths[i]); });
    ui.loop->run_until_idle();  // the one posted start
    while (queue->timer_running()) {
      ui.clock.advance(FlashIconHandler::kTickMs);
      ui.loop->run_until_idle();
    }
  }
  benchmark::DoNotOptimize(notices);
  state.SetItemsProcessed(state.iterations() * kPaths);
  FlashIconHandler::ResetForTesting();
}
BENCHMARK(RefreshQueue)->UseRealTime()->Unit(benchmark::kMillisecond);

void LockedVector(benchmark::State& state) {
  const std::vector<std::u16string> paths = MakePaths();
  size_t notices = 0;
  for (auto _ : state) {
    std::mutex lock;
    std::vector<std::u16string> pending;
    OnFourThreads([&](int i) {
      std::lock_guard<std::mutex> hold(lock);
      pending.push_back(paths[i]);
    });
    size_t taken = 0;
    while (true) {
      std::vector<std::u16string> batch;
      {
        std::lock_guard<std::mutex> hold(lock);
        const size_t n = std::min<size_t>(100, pending.size() - taken);
        if (n == 0)
          break;
        batch.assign(pending.begin() + taken, pending.begin() + taken + n);
        taken += n;
      }
      for (const auto& p : batch)
        notices += FlashIconHandler::NoticePaths(kRoot, p).size();
    }
  }
  benchmark::DoNotOptimize(notices);
  state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(LockedVector)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
