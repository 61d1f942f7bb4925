// range_queue with 100,000 fragmented ranges: single-range updates and
// lookups (operations per second) and whole-queue set algebra.
#include "common/values/range_queue.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr uint64_t kRanges = 100000;
constexpr uint64_t kStride = 4096;  // one 1 KiB range per 4 KiB

range_queue fragmented(uint64_t offset) {
  range_queue q;
  for (uint64_t i = 0; i < kRanges; ++i)
    q.add_range(byte_range(i * kStride + offset, 1024));
  return q;
}

// Adds a random range and removes it again, so the queue stays at 100,000
// ranges; two operations per iteration.
void BM_AddRemove(benchmark::State& state) {
  range_queue q = fragmented(0);
  std::mt19937_64 gen(1);
  for (auto _ : state) {
    byte_range r(gen() % (kRanges * kStride), 1 + gen() % 8192);
    range_queue saved;
    q.intersection_with_range(r, &saved);
    q.add_range(r);
    q.remove_range(r);
    q.add_queue(saved);
    benchmark::DoNotOptimize(q.size());
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_AddRemove);

void BM_Covers(benchmark::State& state) {
  range_queue q = fragmented(0);
  std::mt19937_64 gen(2);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        q.covers(byte_range(gen() % (kRanges * kStride), 512)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Covers);

void BM_Intersects(benchmark::State& state) {
  range_queue q = fragmented(0);
  std::mt19937_64 gen(3);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        q.intersects(byte_range(gen() % (kRanges * kStride), 512)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Intersects);

// Union, difference and intersection of two 100,000-range queues that half
// overlap; items are input ranges walked.
void BM_SetAlgebra(benchmark::State& state) {
  range_queue a = fragmented(0), b = fragmented(512);
  for (auto _ : state) {
    range_queue u, d, i;
    a.union_into(b, &u);
    a.difference_into(b, &d);
    a.intersection(b, &i);
    benchmark::DoNotOptimize(u.size() + d.size() + i.size());
  }
  state.SetItemsProcessed(state.iterations() * 3 * 2 * kRanges);
}
BENCHMARK(BM_SetAlgebra);

// Building a 100,000-range queue range by range, in ascending order.
void BM_BuildFragmented(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(fragmented(0).size());
  state.SetItemsProcessed(state.iterations() * kRanges);
}
BENCHMARK(BM_BuildFragmented);

}  // namespace
