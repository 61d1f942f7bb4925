// Whole downloads through a task's bridge: the bridge refreshes the task's
// ranges, its connection dispatch opens pipes on three server sources, the
// global dispatcher connects them and the range dispatcher (the older one, or
// the newer one the task's mode and link rank select) hands them their
// ranges. The pipes are simulated: each source has a rate in bytes per second
// that its working pipes share, a pipe connects in 100 ms, reads its ranges in
// order (a server pipe pays 100 ms for a request that does not start where it
// reads) and reports what it read. Time is the fake clock, moved 100 ms at a
// step; the frame's timers fire as it passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dispatcher/dispatcher_bridge_imp.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "dispatcher/test/range_text.h"
#include "tests/kit/fake_clock.h"

namespace dispatcher {

namespace {

using dispatch_test::dispatch_env;
using dispatch_test::fake_pipe;
using dispatch_test::fake_resource;
using dispatch_test::fake_task;
using dispatch_test::ranges_text;
using platform::com_ptr;
using platform::make_com_object;

constexpr uint64_t kSimMiB = 1024 * 1024;
constexpr uint32_t kBlock = 4194304;
constexpr uint64_t kFileSize = 100 * kSimMiB + 12345;

struct sim_source {
  com_ptr<fake_resource> resource;
  std::string text;  // what the error correction names it by
  uint64_t rate;     // bytes per second, shared by its working pipes
  // After this many bytes the source delivers nothing more and refuses
  // every connect.
  uint64_t dies_after = UINT64_MAX;
  uint64_t delivered = 0;
  bool dead() const { return delivered >= dies_after; }
};

// The task's side: what has arrived, from whom, and one verification round
// that fails a block.
struct sim_download {
  explicit sim_download(fake_task* t) : task(t) {
    task->file_size = kFileSize;
    task->undownloaded.assign(byte_range(0, kFileSize));
  }

  void deliver(const sim_source& source, const byte_range& piece) {
    range_queue fresh;
    task->undownloaded.intersection_with_range(piece, &fresh);
    for (const byte_range& part : fresh.ranges()) {
      auto allowed = may_refetch.find(source.text);
      if (error_active && part.overlaps(bad) && allowed != may_refetch.end()) {
        range_queue outside;
        range_queue(part).intersection_with_range(bad, &outside);
        outside.subtract(allowed->second);
        if (!outside.empty())
          violations.push_back(source.text + " fetched its own " +
                               ranges_text(outside) + " again");
      }
      writers.emplace_back(part, source.text);
      task->undownloaded.remove_range(part);
    }
    duplicates += piece.length - fresh.total_length();
  }

  // Fails the first block that two or more sources wrote: it is to be
  // fetched again, and the error correction reports who wrote what. A
  // source that wrote part of it is sent to what the others wrote; a server
  // pipe fetches one range, so it may fetch again what it wrote between
  // those parts, but nothing outside their bounds.
  bool fail_a_block() {
    for (uint64_t at = 0; at < kFileSize; at += kBlock) {
      const byte_range block(at, std::min<uint64_t>(kBlock, kFileSize - at));
      std::map<std::string, range_queue> by_source;
      for (const auto& [r, text] : writers) {
        range_queue part;
        range_queue(r).intersection_with_range(block, &part);
        by_source[text].add_queue(part);
      }
      for (auto it = by_source.begin(); it != by_source.end();)
        it = it->second.empty() ? by_source.erase(it) : std::next(it);
      if (by_source.size() < 2)
        continue;
      bad = block;
      for (const auto& [text, q] : by_source) {
        task->writers.emplace_back(text, q.ranges());
        range_queue others(block);
        others.subtract(q);
        may_refetch[text] =
            others.empty() ? range_queue() : range_queue(others.bounds());
      }
      task->errors = {block};
      task->undownloaded.add_range(block);
      duplicates_before_error = duplicates;
      error_active = true;
      return true;
    }
    return false;
  }

  // Once the failed block has arrived again its error is cleared.
  void check_error() {
    if (error_active && !task->undownloaded.intersects(bad)) {
      task->errors.clear();
      task->writers.clear();
      error_active = false;
      error_cleared = true;
    }
  }

  range_queue written() const {
    range_queue all;
    for (const auto& [r, text] : writers)
      all.add_range(r);
    return all;
  }

  fake_task* task;
  std::vector<std::pair<byte_range, std::string>> writers;
  uint64_t duplicates = 0;
  uint64_t duplicates_before_error = 0;
  bool error_active = false;
  bool error_cleared = false;
  byte_range bad;
  // By writer: what of the failed block it may fetch again.
  std::map<std::string, range_queue> may_refetch;
  std::vector<std::string> violations;
};

class sim_pipe : public fake_pipe {
 public:
  sim_pipe(fake_resource* resource, sim_source* source, sim_download* download)
      : fake_pipe(resource), source_(source), download_(download) {
    requesting.assign(byte_range(0, kFileSize));
  }

  HRESULT Start() override {
    ++starts;
    phase_ = phase::connecting;
    connect_step_ = 0;
    return S_OK;
  }
  HRESULT Stop() override {
    ++stops;
    phase_ = phase::idle;
    assigned.clear();
    position = UINT64_MAX;
    return S_OK;
  }
  HRESULT AssignRanges(const byte_range* ranges, uint32_t count) override {
    fake_pipe::AssignRanges(ranges, count);
    if (phase_ == phase::open && !assigned.empty() &&
        assigned.ranges().front().position != position) {
      position = assigned.ranges().front().position;
      pause_ = 1;  // a new request
    }
    return S_OK;
  }

  // Reading this tick (the source's rate is shared by these).
  bool reads() const {
    return phase_ == phase::open && !assigned.empty() && pause_ == 0 &&
           !source_->dead() && sink_count() > 0;
  }

  void tick(uint64_t budget) {
    if (sink_count() == 0)
      return;  // handed back
    switch (phase_) {
      case phase::idle:
        return;
      case phase::connecting:
        if (connect_step_++ == 0) {
          raise_connect_begin();
        } else if (source_->dead()) {
          phase_ = phase::idle;
          raise_error(1025);
        } else {
          phase_ = phase::open;
          position = assigned.empty() ? UINT64_MAX
                                      : assigned.ranges().front().position;
          raise_connected();
          raise_open_begin();
          raise_opened();
        }
        return;
      case phase::open:
        if (pause_ > 0) {
          --pause_;
          return;
        }
        if (!reads() || budget == 0)
          return;
        const byte_range first = assigned.ranges().front();
        const byte_range piece(first.position,
                               std::min<uint64_t>(budget, first.length));
        assigned.remove_range(piece);
        finished.add_range(piece);
        position = piece.end();
        source_->delivered += piece.length;
        download_->deliver(*source_, piece);
        raise_data(piece.position, piece.length);
        if (phase_ == phase::open && assigned.empty())
          raise_ranges_done();
        return;
    }
  }

 private:
  enum class phase { idle, connecting, open };
  sim_source* source_;
  sim_download* download_;
  phase phase_ = phase::idle;
  int connect_step_ = 0;
  int pause_ = 0;
};

enum class which { older, newer };

class RangeDispatchSim : public ::testing::TestWithParam<which> {
 protected:
  void SetUp() override {
    env_.make();
    task_ = make_com_object<fake_task>();
    download_ = std::make_unique<sim_download>(task_.get());
    bridge_ = com_ptr<dispatcher_bridge_imp>::adopt(new dispatcher_bridge_imp(
        task_.get(), task_.get(), task_.get(), task_.get()));
    bridge_->SetBlockSize(kBlock);
    if (GetParam() == which::newer) {
      bridge_->SetTaskMode(1, 1);
      bridge_->SetLinkRank(51);
    }
  }
  void TearDown() override { bridge_.reset(); }

  sim_source* add_source(const std::string& host, uint64_t rate) {
    auto source = std::make_unique<sim_source>();
    source->resource = make_com_object<fake_resource>(1, host);
    source->text = source->resource->url;
    source->rate = rate;
    sim_source* raw = source.get();
    sim_download* download = download_.get();
    source->resource->pipe_factory = [raw, download](fake_resource* r) {
      com_ptr<sim_pipe> made = make_com_object<sim_pipe>(r, raw, download);
      return com_ptr<fake_pipe>(made.get());
    };
    sources_.push_back(std::move(source));
    return raw;
  }
  void start() {
    std::vector<IResource*> list;
    for (const auto& s : sources_)
      list.push_back(s->resource.get());
    bridge_->AddResources(static_cast<uint32_t>(list.size()), list.data());
  }
  // 100 ms: every pipe reads its share, then the timers due fire.
  void step() {
    clock_.advance(100);
    for (const auto& source : sources_) {
      std::vector<com_ptr<fake_pipe>> pipes = source->resource->created;
      uint64_t reading = 0;
      for (const auto& p : pipes)
        reading += static_cast<sim_pipe*>(p.get())->reads();
      const uint64_t share = reading ? source->rate / 10 / reading : 0;
      for (const auto& p : pipes)
        static_cast<sim_pipe*>(p.get())->tick(share);
    }
    env_.frame->fire_due();
  }
  // Steps until nothing is left and no error is open; false when
  // `max_seconds` pass first.
  bool run(uint32_t max_seconds, bool fail_a_block) {
    bool failed = false;
    for (uint32_t i = 0; i < max_seconds * 10; ++i) {
      step();
      download_->check_error();
      if (!task_->undownloaded.empty())
        continue;
      if (fail_a_block && !failed) {
        EXPECT_TRUE(download_->fail_a_block());
        failed = true;
        continue;
      }
      return true;
    }
    return false;
  }
  void expect_whole_file() {
    EXPECT_EQ(ranges_text(download_->written()),
              ranges_text(range_queue(byte_range(0, kFileSize))));
  }

  test_kit::fake_clock clock_{100000};
  dispatch_env env_;
  com_ptr<fake_task> task_;
  std::unique_ptr<sim_download> download_;
  std::vector<std::unique_ptr<sim_source>> sources_;
  com_ptr<dispatcher_bridge_imp> bridge_;
};

TEST_P(RangeDispatchSim, ThreeServersAndAFailedBlock) {
  add_source("slow.example", 1 * kSimMiB);
  add_source("mid.example", 5 * kSimMiB);
  add_source("fast.example", 20 * kSimMiB);
  start();
  ASSERT_TRUE(run(600, true)) << ranges_text(task_->undownloaded);
  expect_whole_file();
  // Every source took part.
  for (const auto& s : sources_)
    EXPECT_GT(s->delivered, 0u) << s->text;
  // Work handed twice stays a small share of the file. (The error round
  // sends several sources over the block, each to what the others wrote and
  // more as overlap allows, until all of it came again; only the download
  // itself is held to a share.)
  EXPECT_LE(download_->duplicates_before_error, kFileSize / 10);
  // The failed block came again, its writers sent to what the others wrote
  // (within the bounds of those parts), and its error was cleared.
  EXPECT_TRUE(download_->error_cleared);
  EXPECT_TRUE(download_->violations.empty()) << download_->violations.front();
}

TEST_P(RangeDispatchSim, ASourceThatDiesHalfWay) {
  add_source("slow.example", 1 * kSimMiB);
  add_source("mid.example", 5 * kSimMiB);
  sim_source* fast = add_source("fast.example", 20 * kSimMiB);
  // It stalls after 30 kSimMiB and refuses to connect again.
  fast->dies_after = 30 * kSimMiB;
  start();
  ASSERT_TRUE(run(600, false)) << ranges_text(task_->undownloaded);
  expect_whole_file();
  EXPECT_GE(fast->delivered, 30 * kSimMiB);
  EXPECT_LE(download_->duplicates, kFileSize / 10);
}

INSTANTIATE_TEST_SUITE_P(BothDispatchers,
                         RangeDispatchSim,
                         ::testing::Values(which::older, which::newer),
                         [](const ::testing::TestParamInfo<which>& info) {
                           return info.param == which::older ? "Older"
                                                             : "Newer";
                         });

}  // namespace

}  // namespace dispatcher
