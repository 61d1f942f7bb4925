// The statistics service's two costs a user could feel:
// - AddCtData from four threads at once (records per second): the copy of
//   the record's fields and the post to the frame thread, beside the
//   least a shared queue costs (a mutex-guarded vector append of the same
//   record). The frame is the tests' manual frame, so posted records wait
//   in its queue and are not sent.
// - Starting with a 10 MB store file: reading it and taking its lines as
//   records, beside reading its lines alone, in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/dll_factory/frame_env_test_util.h"
#include "host/CCtData.h"
#include "platform/fs/whole_file.h"
#include "stat/CCtStatistic.h"
#include "stat/store_file.h"

namespace {

using namespace stat_service;

class null_reporters : public reporters {
 public:
  void start_track() override {}
  void send_batch(const GUID&, const stat_batch&, delivery_center*) override {}
  void send_batch_now(const GUID&, const stat_batch&,
                      delivery_center*) override {}
  void report(IStatObject*, const GUID&, const std::string&,
              const std::string&, const std::string&,
              delivery_center*) override {}
  void cancel(IStatObject*) override {}
  void close() override {}
};

struct service_ground {
  service_ground() {
    service = new CCtStatistic(
        (std::filesystem::temp_directory_path() / "stat_bench.st.dat").string(),
        std::make_unique<null_reporters>());
  }
  dll_factory::frame_env env;
  CCtStatistic* service = nullptr;  // kept to the end of the process
};

service_ground& ground() {
  static service_ground* g = new service_ground;
  return *g;
}

platform::com_ptr<ICtData> sample_record() {
  platform::com_ptr<ICtData> r;
  host::CCtData::CreateInstance(ICtData::iid, r.put_void());
  r->SetEvent(5, "E1001");
  r->SetProperty(4, "page", 2, "P3");
  r->SetString(6, "userid", 6, "100001");
  return r;
}

void BM_AddCtData(benchmark::State& state) {
  CCtStatistic* service = ground().service;
  platform::com_ptr<ICtData> record = sample_record();
  for (auto _ : state)
    service->AddCtData(0, nullptr, record.get());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddCtData)->Threads(4)->UseRealTime();

void BM_MutexVectorAppend(benchmark::State& state) {
  static std::mutex lock;
  static std::vector<stat_record> queue;
  const stat_record r{"100001", "E1001", "{\n\t\"page\" : \"P3\"\n}", 1};
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(lock);
    queue.push_back(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexVectorAppend)->Threads(4)->UseRealTime();

const std::string& store_path() {
  static const std::string path = [] {
    const std::string p =
        (std::filesystem::temp_directory_path() / "stat_bench_10mb.st.dat")
            .string();
    stat_batch batch;
    std::string text;
    for (int i = 0; text.size() < 10u * 1024 * 1024; ++i) {
      batch.assign(1, stat_record{"100001", "E1001",
                                  "{\n\t\"n\" : \"" + std::to_string(i) +
                                      "\"\n}",
                                  1700000000000 + i});
      text += store_lines(batch);
    }
    platform::write_file_atomic(p, text, 0600);
    return p;
  }();
  return path;
}

void BM_LoadStoreFile(benchmark::State& state) {
  const std::string& path = store_path();
  size_t records = 0;
  for (auto _ : state) {
    std::string text;
    platform::read_whole_file(path, &text);
    records = parse_store_lines(text, nullptr).size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["records"] = static_cast<double>(records);
  state.SetBytesProcessed(state.iterations() *
                          std::filesystem::file_size(path));
}
BENCHMARK(BM_LoadStoreFile)->Unit(benchmark::kMillisecond);

void BM_ReadStoreLines(benchmark::State& state) {
  const std::string& path = store_path();
  size_t lines = 0;
  for (auto _ : state) {
    std::ifstream in(path);
    std::string line;
    lines = 0;
    while (std::getline(in, line))
      ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.counters["records"] = static_cast<double>(lines);
  state.SetBytesProcessed(state.iterations() *
                          std::filesystem::file_size(path));
}
BENCHMARK(BM_ReadStoreLines)->Unit(benchmark::kMillisecond);

}  // namespace
