// Frame-thread figures: how many posted completions the frame thread takes per
// second, how long one takes from post to delivery, and how late a periodic
// timer fires while the thread is flooded with completions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "framework/core/asyn_io_handler.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "platform/sync/event.h"

namespace framework {

namespace {

// Counts completions; sets `done` when `target` have arrived.
class counter : public asyn_io_handler {
 public:
  explicit counter(singleton_instance* s) : asyn_io_handler(s) {}
  void on_complete(asyn_io_operation*) override {
    // Equality sets the event once per target. The count is not reset between rounds, so callers
    // raise the target: with batches of 1,000 it is 1000, then 2000.
    if (++count == target)
      done.set();
  }
  void on_stop_request() override {}
  uint64_t count = 0;  // frame thread
  // Written by the benchmark thread before it posts, while no completion is outstanding.
  uint64_t target = 0;
  platform::event done{platform::event::auto_reset};
};

// The registry is declared first because the manager is built with its address, and so it is also
// destroyed last. io_manager is set before the start because handlers reach the manager through
// it.
struct running_frame {
  running_frame() : manager(&registry, false) {
    registry.io_manager = &manager;
    manager.start();
  }
  ~running_frame() { manager.stop(); }
  singleton_instance registry;
  asyn_io_manager manager;
};

void BM_PostedCompletions(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  running_frame frame;
  counter h(&frame.registry);
  std::vector<asyn_io_operation*> ops;
  // The same operations are posted in every round; waiting for the whole batch means none is
  // posted again before its last delivery.
  for (int i = 0; i < batch; ++i)
    ops.push_back(h.new_operation(0));
  uint64_t total = 0;
  for (auto _ : state) {
    total += batch;
    h.target = total;
    for (auto* op : ops)
      frame.manager.post_completion(op);
    h.done.wait();
  }
  state.SetItemsProcessed(static_cast<int64_t>(total));
  // The frame thread must be stopped before the operations are released and before h, declared
  // after frame, is destroyed.
  frame.manager.stop();
  h.release_all_operations();
}
BENCHMARK(BM_PostedCompletions)->Arg(1000)->UseRealTime();

// One operation is in flight at a time, so a round also includes waking the benchmark thread.
void BM_PostToDelivery(benchmark::State& state) {
  running_frame frame;
  counter h(&frame.registry);
  asyn_io_operation* op = h.new_operation(0);
  for (auto _ : state) {
    h.target = h.count + 1;
    frame.manager.post_completion(op);
    h.done.wait();
  }
  frame.manager.stop();
  h.release_all_operations();
}
BENCHMARK(BM_PostToDelivery)->UseRealTime();

// A 10 ms repeating timer while another thread keeps the queue full.
class periodic : public timeout_handler {
 public:
  using clock = std::chrono::steady_clock;
  void on_timer(uintptr_t) override {
    auto now = clock::now();
    // The first firing has no predecessor and only sets the starting point, so 51 firings give 50
    // gaps.
    if (fired > 0) {
      double gap =
          std::chrono::duration<double, std::milli>(now - last).count();
      // Lateness is measured from the previous firing: a gap of 12.5 ms counts as 2.5, and one of
      // 9 ms as 0.
      late.push_back(std::max(0.0, gap - 10.0));
    }
    last = now;
    if (++fired == wanted)
      done.set();
  }
  clock::time_point last;
  int fired = 0;
  int wanted = 0;
  std::vector<double> late;
  platform::event done{platform::event::manual_reset};
};

class arm : public asyn_io_handler {
 public:
  arm(singleton_instance* s, periodic* t) : asyn_io_handler(s), t_(t) {}
  // Sets the timer from the frame thread, when this completion's turn comes in the queue.
  void on_complete(asyn_io_operation*) override {
    singleton()->io_manager->set_timer(t_, 10, 1, true);
  }
  void on_stop_request() override {}

 private:
  periodic* t_;
};

// Keeps the queue full: each completion posts its record again.
class flooder : public asyn_io_handler {
 public:
  explicit flooder(singleton_instance* s) : asyn_io_handler(s) {}
  void on_complete(asyn_io_operation* op) override {
    ++count;
    // Once stop is set, each record ends its trip here and the flood runs dry.
    if (!stop)
      singleton()->io_manager->post_completion(op);
  }
  void on_stop_request() override {}
  uint64_t count = 0;
  // Atomic because the benchmark thread sets it while the frame thread reads it.
  std::atomic<bool> stop{false};
};

void BM_TimerLatenessUnderLoad(benchmark::State& state) {
  for (auto _ : state) {
    running_frame frame;
    periodic timer;
    timer.wanted = 51;
    flooder flood(&frame.registry);
    arm a(&frame.registry, &timer);
    // These 256 records keep circulating, and they are queued ahead of the one that sets the
    // timer.
    for (int i = 0; i < 256; ++i)
      frame.manager.post_completion(flood.new_operation(0));
    frame.manager.post_completion(a.new_operation(0));
    timer.done.wait();
    flood.stop = true;
    // The timer goes on repeating after done is set, so late and flood.count are read only after
    // the stop.
    frame.manager.stop();
    flood.release_all_operations();
    a.release_all_operations();
    double sum = 0, worst = 0;
    for (double l : timer.late) {
      sum += l;
      worst = std::max(worst, l);
    }
    state.counters["late_mean_ms"] = sum / timer.late.size();
    state.counters["late_max_ms"] = worst;
    state.counters["flood_completions"] = static_cast<double>(flood.count);
  }
}
BENCHMARK(BM_TimerLatenessUnderLoad)->Iterations(1)->UseRealTime();

}  // namespace

}  // namespace framework
