// One pass of each range dispatcher over a 10 GiB file with 1000 ranges still
// to download (5 MiB every 10 MiB), at 5 and at 50 pipes: half of them server
// pipes, half peer pipes that keep their requests, each measured at its own
// speed. Every iteration takes the pipes' work away, reads their ranges as
// the task's bridge does and runs one pass: the heaviest pass, in which every
// pipe is idle and is placed anew. Besides the time per pass it reports the
// pass's share of the 2000 ms dispatch period ("share_of_period").
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/down_speed_calculator.h"
#include "dispatcher/normal_dispatcher_imp.h"
#include "dispatcher/normal_dispatcher_imp2.h"
#include "dispatcher/pipe_speed_sampler.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "dispatcher/wrapper_manager.h"
#include "tests/kit/fake_clock.h"

namespace {

using dispatcher::data_pipe_wrapper;
using dispatcher::dispatch_test::dispatch_env;
using dispatcher::dispatch_test::fake_pipe;
using dispatcher::dispatch_test::fake_resource;
using dispatcher::dispatch_test::fake_task;
using dispatcher::dispatch_test::recording_owner;
using platform::com_ptr;
using platform::make_com_object;

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t kFileSize = 10240 * MiB;
constexpr uint64_t kRanges = 1000;
constexpr double kPeriodSeconds = 2.0;

// A task with `pipes` connected, measured pipes over the file.
class bench_task {
 public:
  explicit bench_task(int pipes) {
    env_.make();
    task_ = make_com_object<fake_task>();
    task_->file_size = kFileSize;
    for (uint64_t i = 0; i < kRanges; ++i)
      task_->undownloaded.add_range(byte_range(i * 10 * MiB, 5 * MiB));
    left_.assign(task_->undownloaded);
    left_.recompute_total();
    file_size_ = kFileSize;
    for (int i = 0; i < pipes; ++i) {
      const bool peer = i % 2 == 1;
      std::string host = "h";
      host += std::to_string(i);
      host += ".example";
      auto source = make_com_object<fake_resource>(peer ? 600 : 1, host);
      source->make_pipes = false;
      sources_.push_back(source);
      manager_.add_resource(source.get());
      com_ptr<fake_pipe> pipe = source->make_pipe();
      pipe->requesting.assign(byte_range(0, kFileSize));
      pipe->reusable = peer;
      pipes_.push_back(pipe);
      manager_.add_pipe(pipe.get(), false);
      data_pipe_wrapper* w = manager_.find_pipe(pipe.get());
      w->connect();
      pipe->raise_open_sequence();
      clock_.advance(50);
    }
    // Ten seconds of data, each pipe at 100 KiB/s times its number.
    std::vector<data_pipe_wrapper*> wrappers;
    manager_.collect_pipes(&wrappers);
    for (data_pipe_wrapper* w : wrappers) {
      w->_assigned_ranges.assign(byte_range(0, kFileSize));
      w->update_speed();
    }
    for (int slot = 0; slot < 100; ++slot) {
      clock_.advance(100);
      int n = 1;
      for (data_pipe_wrapper* w : wrappers) {
        static_cast<fake_pipe*>(w->get_pipe())->raise_data(0, 10240 * n++);
        w->update_speed();
      }
    }
    std::vector<dispatcher::resource_wrapper*> resources;
    manager_.collect_resources(&resources);
    for (dispatcher::resource_wrapper* r : resources)
      r->refresh_pipe_speeds();
    for (data_pipe_wrapper* w : wrappers)
      w->_assigned_ranges.clear();
  }

  // Every pipe idle, read as the bridge does before a pass.
  void refresh() {
    for (const com_ptr<fake_pipe>& pipe : pipes_) {
      pipe->assigned.clear();
      pipe->assignments.clear();
    }
    std::vector<data_pipe_wrapper*> wrappers;
    manager_.collect_pipes(&wrappers);
    for (data_pipe_wrapper* w : wrappers)
      w->refresh_ranges(kFileSize, true, !newer_);
  }

  std::unique_ptr<dispatcher::dispatch_dispatcher> make(bool newer) {
    newer_ = newer;
    if (newer)
      return std::make_unique<dispatcher::normal_dispatcher_imp>(
          task_.get(), &priority_, &left_, &file_size_, &manager_, &owner_,
          &meter_, 0, true);
    return std::make_unique<dispatcher::normal_dispatcher_imp2>(
        task_.get(), task_.get(), task_.get(), &manager_, &owner_, &meter_, 0,
        true);
  }

 private:
  test_kit::fake_clock clock_{100000};
  dispatch_env env_;
  recording_owner owner_;
  com_ptr<fake_task> task_;
  dispatcher::stable_range_queue left_;
  dispatcher::stable_range_queue priority_;
  uint64_t file_size_ = 0;
  dispatcher::down_speed_calculator meter_;
  std::vector<com_ptr<fake_resource>> sources_;
  std::vector<com_ptr<fake_pipe>> pipes_;
  dispatcher::wrapper_manager manager_{&owner_};
  bool newer_ = false;
};

void run_passes(benchmark::State& state, bool newer) {
  bench_task task(static_cast<int>(state.range(0)));
  auto d = task.make(newer);
  double seconds = 0;
  for (auto _ : state) {
    task.refresh();
    const auto start = std::chrono::steady_clock::now();
    d->dispatch_ranges(range_queue());
    seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
  }
  state.counters["share_of_period"] =
      seconds / static_cast<double>(state.iterations()) / kPeriodSeconds;
}

void BM_OlderPass(benchmark::State& state) {
  run_passes(state, false);
}
BENCHMARK(BM_OlderPass)->Arg(5)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_NewerPass(benchmark::State& state) {
  run_passes(state, true);
}
BENCHMARK(BM_NewerPass)->Arg(5)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
